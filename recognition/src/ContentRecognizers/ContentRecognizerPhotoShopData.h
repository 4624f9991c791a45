#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Photoshop documents (and Sinar CS1 images, which are Photoshop documents of three
// known sizes): the sections, then the raw or run-length image data.
class ContentRecognizerPhotoShopData : public ContentRecognizer {
public:
    explicit ContentRecognizerPhotoShopData(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
