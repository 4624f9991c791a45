#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// JPEG files: the marker stream gives size, dimensions and flavour (Exif, JFIF, MPO or
// generic); the Exif block gives the camera properties.
class FileTypeJPEG : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
