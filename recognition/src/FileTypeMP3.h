#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// MPEG audio files: length, rates and channels from the frames, texts from the ID3 tags.
class FileTypeMP3 : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
