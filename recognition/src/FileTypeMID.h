#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Standard MIDI files: the track count, and the length measured over the track chunks.
class FileTypeMID : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
