#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// RealAudio versions 3 and 4: length, audio format and the content strings.
class FileTypeRA : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
