#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Sinar IA raw images: the file ends with the furthest block of its directory.
class ContentRecognizerSinarIA : public ContentRecognizer {
public:
    explicit ContentRecognizerSinarIA(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
