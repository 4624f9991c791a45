#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Sinar IA raw images: the META block of the directory gives size and camera.
class FileTypeSinarIA : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
