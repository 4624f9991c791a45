#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Compiled HTML help (ITSF): the file length stated by the first header section.
class FileTypeCHM : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
