#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Compound files of the older Office formats: the document kind their streams name and the
// measured length.
class FileTypeOLEStream : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
