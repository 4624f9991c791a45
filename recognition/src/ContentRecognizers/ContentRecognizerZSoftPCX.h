#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// ZSoft PCX images: the 128-byte header, then a walk over the run-length data to the
// decoded size, plus the 256-colour palette when one follows.
class ContentRecognizerZSoftPCX : public ContentRecognizer {
public:
    explicit ContentRecognizerZSoftPCX(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);
    // The screen: the header's version, encoding and bits per plane are plausible.
    static bool mayStartWith(const std::uint8_t* head);

    bool verify() override;
    std::uint64_t getSize() override;
};

} // namespace ContentRecognition
