#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// JPEG files of any flavour: past the application segments, the first end-of-image
// marker ends the file, unless another picture begins before it (the file is then cut
// there and is in doubt).
class ContentRecognizerGenericJPEG : public ContentRecognizer {
public:
    explicit ContentRecognizerGenericJPEG(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    static bool isTableOrFrameMarker(std::uint8_t marker);
    std::uint64_t findImageStart(std::uint64_t from, std::uint64_t to);
    std::uint64_t endBeforeSecondStart(std::uint64_t from, std::uint64_t end);
};

} // namespace ContentRecognition
