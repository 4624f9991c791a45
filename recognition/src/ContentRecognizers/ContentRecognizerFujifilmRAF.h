#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Fujifilm RAF raw images: the end of the raw data, or of the block after it when the
// file has no embedded JPEG where it is expected.
class ContentRecognizerFujifilmRAF : public ContentRecognizer {
public:
    explicit ContentRecognizerFujifilmRAF(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
