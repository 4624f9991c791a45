#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// MPEG-1 system and MPEG-2 program streams (MPEG1, MPEG2, MOD): the packs walked by the
// program-stream parser.
class ContentRecognizerMPEG : public ContentRecognizer {
public:
    explicit ContentRecognizerMPEG(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
