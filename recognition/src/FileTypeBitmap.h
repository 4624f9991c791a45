#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Windows bitmaps (BM) and bitmap data (BR): dimensions and depth from the core header
// (12 bytes) or the information header (40 bytes, or its 108- and 124-byte successors).
class FileTypeBitmap : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
