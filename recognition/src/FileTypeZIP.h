#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// ZIP archives and the document formats built on them (DOCX, PPTX, XLSX, OpenDocument,
// JAR): member counts and sizes, encryption and the measured length.
class FileTypeZIP : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
