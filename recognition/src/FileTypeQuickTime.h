#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// QuickTime movies and the ISO media files built like them (MP4, M4A, M4V, 3GP, 3G2,
// SKM): type from the brands and tracks, movie time, duration, frame size and audio
// format. No size property is set.
class FileTypeQuickTime : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
