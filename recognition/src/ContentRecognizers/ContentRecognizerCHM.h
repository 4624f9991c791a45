#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Compiled HTML Help files: the file length from the first header section.
class ContentRecognizerCHM : public ContentRecognizer {
public:
    explicit ContentRecognizerCHM(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
