#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Kodak DC20 and DCS200 pictures: the length the header states.
class ContentRecognizerKodakDC2 : public ContentRecognizer {
public:
    explicit ContentRecognizerKodakDC2(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
