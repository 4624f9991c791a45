#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Enhanced metafiles and placeable Windows metafiles: type, length and picture size.
class FileTypeWMF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
