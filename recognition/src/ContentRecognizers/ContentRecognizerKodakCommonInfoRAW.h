#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Kodak raw images that begin "KodakCommonInfo ": a header and the picture's pixels.
class ContentRecognizerKodakCommonInfoRAW : public ContentRecognizer {
public:
    explicit ContentRecognizerKodakCommonInfoRAW(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
