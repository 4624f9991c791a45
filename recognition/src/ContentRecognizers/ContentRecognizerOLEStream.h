#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Compound files of the older Office formats: length and type from the compound-file parser.
class ContentRecognizerOLEStream : public ContentRecognizer {
public:
    explicit ContentRecognizerOLEStream(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
