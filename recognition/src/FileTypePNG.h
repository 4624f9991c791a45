#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// PNG: dimensions and bit depth from the IHDR chunk, which must come first.
class FileTypePNG : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
