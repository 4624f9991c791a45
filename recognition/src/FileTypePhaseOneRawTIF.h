#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Phase One raw images ("IIII"/"MMMM" headers): size and camera from the directory.
class FileTypePhaseOneRawTIF : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
