#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// JPEG images that begin with a JFIF (or CJFX) segment and are not Exif pictures: the
// JPEG parser's walk to the end-of-image marker.
class ContentRecognizerJFIFJPEG : public ContentRecognizer {
public:
    explicit ContentRecognizerJFIFJPEG(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
