#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Nikon NDF: an Exif block at 6 followed by a JPEG stream without its SOI marker.
class FileTypeNikonNDF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
