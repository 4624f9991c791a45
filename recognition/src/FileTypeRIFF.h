#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// RIFF files (AVI, WAVE, RMID, CDR, animated cursors, DLS, WebP and plain RIFF): type
// and size from the RIFF header, video and audio properties from the chunk tree. A walk
// that ended early still identifies the file.
class FileTypeRIFF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
