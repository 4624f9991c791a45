#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Standard MIDI files: the header chunk, then the declared number of track chunks.
class ContentRecognizerMusicalInstrumentDigitalInterface : public ContentRecognizer {
public:
    explicit ContentRecognizerMusicalInstrumentDigitalInterface(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
