#pragma once

#include "recognition/src/ContentRecognizers/ContentRecognizerJPEG.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// JPEG files of any flavour: past the application segments, the first end-of-image
// marker ends the file, unless another picture begins before it or the segments lead to
// no marker (the file is then in doubt, cut where another picture begins). A phone's photo
// ends with the last image its multi-picture index names.
class ContentRecognizerGenericJPEG : public ContentRecognizerJPEG {
public:
    explicit ContentRecognizerGenericJPEG(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

private:
    static bool isTableOrFrameMarker(std::uint8_t marker);
    static bool isMarkerAfterSegments(std::uint8_t marker);
    std::uint64_t endOfBrokenSegments(std::uint64_t end);
    std::uint64_t findImageStart(std::uint64_t from, std::uint64_t to);
    bool beginsImageAt(std::uint64_t at);
    std::uint64_t findImageStartAtBorder(std::uint64_t to);
    std::uint64_t endBeforeSecondStart(std::uint64_t from, std::uint64_t end);
    std::uint64_t endOfNamedImages(std::uint64_t end);
};

} // namespace ContentRecognition
