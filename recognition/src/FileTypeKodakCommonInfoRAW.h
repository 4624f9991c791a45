#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Kodak raw images that begin "KodakCommonInfo": the picture size from fixed fields.
class FileTypeKodakCommonInfoRAW : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
