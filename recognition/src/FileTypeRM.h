#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// RealMedia (RMV with a video stream, RMA without): length, duration, bit rate, frame size,
// audio format and the content strings.
class FileTypeRM : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
