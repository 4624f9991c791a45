#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Shockwave Flash, plain or compressed: the length the SWF parser confirms. A file whose
// length could not be confirmed whole is not taken.
class ContentRecognizerShockwaveFlash : public ContentRecognizer {
public:
    explicit ContentRecognizerShockwaveFlash(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;

private:
    std::uint64_t provenPlainEnd(std::uint64_t declared);
};

} // namespace ContentRecognition
