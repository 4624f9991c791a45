#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Paint Shop Pro images: size, depth, texts and the creation or modification time.
class FileTypePSP : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
