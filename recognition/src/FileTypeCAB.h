#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Microsoft cabinets: the header, the names of the neighbouring cabinets, the folders and
// their data blocks; the length is the header's cabinet size.
class FileTypeCAB : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
