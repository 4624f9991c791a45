#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Advanced Systems Format (ASF, WMA, WMV): the objects walked by the ASF parser, the type
// from the streams it declares.
class ContentRecognizerAdvancedSystemsFormat : public ContentRecognizer {
public:
    explicit ContentRecognizerAdvancedSystemsFormat(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
