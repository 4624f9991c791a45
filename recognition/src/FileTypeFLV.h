#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Flash Video: length, audio format, encryption and the "onMetaData" values.
class FileTypeFLV : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
