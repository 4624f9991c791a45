#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Minolta MRW: a block header followed by a TIFF structure within the first 512 bytes.
class FileTypeMinoltaMRW : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
