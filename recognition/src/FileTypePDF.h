#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// PDF documents and Adobe PostScript files (Illustrator artwork, Encapsulated PostScript):
// the exact type and the measured length.
class FileTypePDF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
