#pragma once

#include "recognition/src/FileTypeHandler.h"

namespace FileInf {

// Photoshop documents, and Sinar CS1 images (Photoshop documents of three known lengths).
class FileTypePhotoshop : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;
};

} // namespace FileInf
