#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Material Exchange Format files: always MXF, with the size of the key-length-value
// chain when there is one.
class FileTypeMXF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
