#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// GIF87a and GIF89a: dimensions from the logical screen descriptor.
class FileTypeGIF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
