#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Digital Speech Standard dictation recordings (DSS, DS2): length, duration, bit rate and
// the recording time.
class FileTypeDSS : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
