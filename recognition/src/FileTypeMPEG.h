#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// MPEG-1 system and MPEG-2 program streams (MPEG1, MPEG2, Canon MOD): frame size, frame
// rate, bit rates and stream counts from the first packs. The length is not measured, so
// a long stream costs at most 500 packs.
class FileTypeMPEG : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
