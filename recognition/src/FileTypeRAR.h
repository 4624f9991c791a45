#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// RAR archives of the format with the seven-byte signature block: member counts, sizes and
// encryption, and the measured length.
class FileTypeRAR : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
