#pragma once

#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/TiffAnalyzer.h"
#include "recognition/src/TiffParser.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// TIFF images and the camera raws built on TIFF: the TIFF structure is read in verify, and
// the camera-raw classification decides the file type and the length.
class ContentRecognizerTaggedImageFileFormat : public ContentRecognizer {
public:
    explicit ContentRecognizerTaggedImageFileFormat(Utils::DataView& view);
    ~ContentRecognizerTaggedImageFileFormat() override;
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    std::unique_ptr<FileInf::TiffParser> m_tiffParser;
    std::unique_ptr<FileInf::TiffAnalyzer> m_tiffAnalyzer;
};

} // namespace ContentRecognition
