#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Paintbrush PCX: dimensions from the window of the 128-byte header, depth from planes
// and bits per plane.
class FileTypePCX : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
