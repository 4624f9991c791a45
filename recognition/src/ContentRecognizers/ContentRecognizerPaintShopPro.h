#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Paint Shop Pro images: the parser's walk over the chain of blocks.
class ContentRecognizerPaintShopPro : public ContentRecognizer {
public:
    explicit ContentRecognizerPaintShopPro(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
