#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Apple QuickTake pictures: camera model and picture size.
class FileTypeQTK : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
