#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Microsoft Cabinet archives: the cabinet size from the header.
class ContentRecognizerCabinet : public ContentRecognizer {
public:
    explicit ContentRecognizerCabinet(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
