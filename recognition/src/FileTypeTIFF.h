#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Any file that starts with a TIFF header: the camera-raw classification decides its type and
// length, the TIFF property reader its camera properties.
class FileTypeTIFF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
