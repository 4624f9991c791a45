#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// GIF87a and GIF89a images: a walk over the blocks to the trailer.
class ContentRecognizerGraphicsInterchangeFormat : public ContentRecognizer {
public:
    explicit ContentRecognizerGraphicsInterchangeFormat(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
