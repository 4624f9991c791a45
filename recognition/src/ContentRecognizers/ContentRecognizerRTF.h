#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Rich Text Format documents: the balanced braces of the outermost group.
class ContentRecognizerRTF : public ContentRecognizer {
public:
    explicit ContentRecognizerRTF(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
