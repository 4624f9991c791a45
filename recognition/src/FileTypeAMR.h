#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// AMR narrow-band speech files: length, bit rate and duration from the frame walk.
class FileTypeAMR : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
