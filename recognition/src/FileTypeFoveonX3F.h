#pragma once

#include "recognition/src/FileTypeHandler.h"

#include <optional>
#include <string>

namespace FileInf {

// Sigma/Foveon X3F: image size from the header, camera properties from the Exif block of
// an embedded JPEG and from the container's own property list (UTF-16 name/value pairs).
class FileTypeFoveonX3F : public FileTypeHandler {
public:
    using FileTypeHandler::FileTypeHandler;

    static std::unique_ptr<FileTypeHandler> create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info);

    bool analyze() override;

    // The zero-ended UTF-16LE text at offset as UTF-8; none when the view ends first or
    // no terminator comes within the limit.
    std::optional<std::string> readUtf16String(std::uint64_t offset);

    // Longest property text read, in UTF-16 units.
    static constexpr std::uint32_t kMaxStringUnits = 4096;

private:
    void readEmbeddedExif(std::uint64_t offset, std::uint64_t length);
    void readPropertySection(std::uint64_t offset);
    void applyProperty(const std::string& name, const std::string& value);
};

} // namespace FileInf
