#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Windows icons and cursors: the icon parser's length (the end of the furthest image) and
// type.
class ContentRecognizerIconCursor : public ContentRecognizer {
public:
    explicit ContentRecognizerIconCursor(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;

private:
    bool imagesAreProven(std::uint32_t count);
};

} // namespace ContentRecognition
