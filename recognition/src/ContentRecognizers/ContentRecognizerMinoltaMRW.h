#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Minolta MRW raw images: the header and the uncompressed raw data.
class ContentRecognizerMinoltaMRW : public ContentRecognizer {
public:
    explicit ContentRecognizerMinoltaMRW(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
