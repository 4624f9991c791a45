#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Shockwave Flash, plain or compressed: length, frame size and whether the body is
// compressed ("Compressed" or "Uncompressed" in Misc1).
class FileTypeSWF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
