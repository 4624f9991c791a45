#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Kodak DC20 and DCS200 pictures: the camera and picture size follow from the file length.
class FileTypeDC2 : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
