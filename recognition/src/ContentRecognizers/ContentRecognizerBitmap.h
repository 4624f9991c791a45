#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Windows bitmaps ("BM") and raw bitmap data ("BR"): the file header's declared size, or
// the size computed from the image header when none is declared.
class ContentRecognizerBitmap : public ContentRecognizer {
public:
    explicit ContentRecognizerBitmap(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
