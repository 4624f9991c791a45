#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Rich Text Format: the length of the outermost group, measured by a brace scan.
class FileTypeRTF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
