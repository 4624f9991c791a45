#pragma once

#include "recognition/src/ContentRecognizer.h"
#include "recognition/src/TiffAnalyzer.h"
#include "recognition/src/TiffParser.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Olympus ORF raws: a TIFF structure that the camera-raw classification takes for ORF.
class ContentRecognizerOlympusORF : public ContentRecognizer {
public:
    explicit ContentRecognizerOlympusORF(Utils::DataView& view);
    ~ContentRecognizerOlympusORF() override;
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    std::unique_ptr<FileInf::TiffParser> m_tiffParser;
    std::unique_ptr<FileInf::TiffAnalyzer> m_tiffAnalyzer;
};

} // namespace ContentRecognition
