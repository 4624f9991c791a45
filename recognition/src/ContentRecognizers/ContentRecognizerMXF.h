#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Material Exchange Format: the key-length-value chain walked by the MXF parser.
class ContentRecognizerMXF : public ContentRecognizer {
public:
    explicit ContentRecognizerMXF(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
