#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// AMR narrow-band speech: the frames walked from the magic on.
class ContentRecognizerAMR : public ContentRecognizer {
public:
    explicit ContentRecognizerAMR(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
