#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Fujifilm RAF: image size from the raw information records, camera properties from the Exif
// block of the embedded JPEG preview.
class FileTypeFujiRAF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
