#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Phase One raw images: the file ends with the directory that the header points to.
class ContentRecognizerPhaseOneRawTIF : public ContentRecognizer {
public:
    explicit ContentRecognizerPhaseOneRawTIF(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    // The end of the directory, or 0 when the header or the entry count does not fit.
    std::uint64_t measure(bool onlyCheck);
};

} // namespace ContentRecognition
