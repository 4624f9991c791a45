#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// AIFF and AIFF-C sound files: format, duration, author and copyright.
class FileTypeAIFF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
