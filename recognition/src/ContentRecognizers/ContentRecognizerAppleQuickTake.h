#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Apple QuickTake pictures: the length the QuickTake parser measures.
class ContentRecognizerAppleQuickTake : public ContentRecognizer {
public:
    explicit ContentRecognizerAppleQuickTake(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
