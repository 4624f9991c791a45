#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// POSIX (ustar) tape archives: header after header while the numeric fields hold numbers,
// up to the end-of-archive marker and the zero blocks that fill up its last record.
class ContentRecognizerTapeArchive : public ContentRecognizer {
public:
    explicit ContentRecognizerTapeArchive(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    bool verify() override;
    std::uint64_t getSize() override;

    // The member size of the header at offset, or -1 when the header's numeric fields
    // are not numbers.
    std::int64_t readHeader(std::uint64_t offset);

private:
    bool isZeroBlockAt(std::uint64_t offset);
    // The end of the archive whose end-of-archive marker starts at marker.
    std::uint64_t endOfArchive(std::uint64_t marker);
};

} // namespace ContentRecognition
