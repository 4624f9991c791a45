#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Dictation recordings (DSS, DS2): header blocks and the audio blocks that share their
// block header.
class ContentRecognizerDigitalSpeechStandard : public ContentRecognizer {
public:
    explicit ContentRecognizerDigitalSpeechStandard(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
