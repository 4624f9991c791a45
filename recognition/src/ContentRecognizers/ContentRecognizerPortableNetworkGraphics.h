#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// PNG images: a walk over the chunks to IEND.
class ContentRecognizerPortableNetworkGraphics : public ContentRecognizer {
public:
    explicit ContentRecognizerPortableNetworkGraphics(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
