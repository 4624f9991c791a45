#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Advanced Systems Format files (ASF, WMA, WMV): type from the declared streams, size
// from the object chain, properties from the header objects. A header walk that stopped
// early still identifies the file.
class FileTypeASF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
