#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Windows icons and cursors: the type and the largest image's size from the directory,
// and the file's length as the end of its furthest image.
class FileTypeICO : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
