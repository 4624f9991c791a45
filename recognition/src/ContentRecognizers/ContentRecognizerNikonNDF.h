#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Nikon NDF images: from the first segment to the end-of-image marker.
class ContentRecognizerNikonNDF : public ContentRecognizer {
public:
    explicit ContentRecognizerNikonNDF(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
