#pragma once

#include "recognition/src/ContentRecognizers/ContentRecognizerJPEG.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// JPEG files that begin with a JFIF (or CJFX) APP0 segment and carry no Exif block right
// behind it; those are left to the Exif recognizer. A phone's photo is measured to the last
// image its multi-picture index names.
class ContentRecognizerJFIFJPEG : public ContentRecognizerJPEG {
public:
    explicit ContentRecognizerJFIFJPEG(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
