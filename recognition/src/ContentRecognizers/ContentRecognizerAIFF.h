#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// AIFF and AIFF-C sound: the form header's size and type.
class ContentRecognizerAIFF : public ContentRecognizer {
public:
    explicit ContentRecognizerAIFF(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
