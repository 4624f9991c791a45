#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// AutoCAD drawings: the version string and the measured length.
class FileTypeDWG : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
