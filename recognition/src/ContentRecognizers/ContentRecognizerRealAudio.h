#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// RealAudio of versions 3 and 4: the length the RealAudio parser reads from the header,
// proven only as far as the header reaches.
class ContentRecognizerRealAudio : public ContentRecognizer {
public:
    explicit ContentRecognizerRealAudio(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;

private:
    std::uint64_t headerEnd();
};

} // namespace ContentRecognition
