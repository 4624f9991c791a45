#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Flash Video: the tags walked by the FLV parser.
class ContentRecognizerFLV : public ContentRecognizer {
public:
    explicit ContentRecognizerFLV(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
