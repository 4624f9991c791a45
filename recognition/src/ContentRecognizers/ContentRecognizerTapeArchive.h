#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// POSIX (ustar) tape archives: header after header while the numeric fields hold numbers.
class ContentRecognizerTapeArchive : public ContentRecognizer {
public:
    explicit ContentRecognizerTapeArchive(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

    // The member size of the header at offset, or -1 when the header's numeric fields
    // are not numbers.
    std::int64_t readHeader(std::uint64_t offset);
};

} // namespace ContentRecognition
