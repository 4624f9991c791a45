#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <vector>

namespace FileInf {

// The images a multi-picture JPEG's index names: an APP2 segment "MPF\0" followed by a TIFF
// structure whose MP Entry tag (B002) lists each image's attributes, size and offset, the
// offsets counted from the structure's byte-order mark, the first image (the file's own
// primary picture) at offset 0. Phones write one in every photo that carries a preview
// behind the primary's end of image.
//
// The index is read from the medium: every count, offset and size in it is taken only as
// far as it stays inside its segment and a bounded number of images.
class MpfIndex {
public:
    struct Image {
        std::uint64_t offset; // from the view's offset 0
        std::uint64_t size;
    };

    // Images named at most, and segments walked before the first frame at most.
    static constexpr std::uint32_t kMaxImages = 64;
    static constexpr std::uint32_t kMaxSegments = 256;

    // The APP2 "MPF" segment among the header segments of the picture that starts (SOI) at
    // `start`, up to its first start of scan or `limit`; 0 when it has none.
    static std::uint64_t findSegment(Utils::DataView& view, std::uint64_t start, std::uint64_t limit);

    // The images the index in the segment whose marker stands at `segment` names behind the
    // primary picture (offset 0 of the index is left out), ordered by offset; none when the
    // segment holds no index that can be read whole.
    static std::vector<Image> imagesAfterPrimary(Utils::DataView& view, std::uint64_t segment);

    // What the images the index names behind the primary (whose end of image lies at
    // `primaryEnd`) are: whole when each one is there (its marker stream parses to an end of
    // image within its named size, none before the previous one's end) and the last one ends
    // within `limit`, the largest file of the kind; begun when the first one's start of image
    // stands at its place.
    struct Named {
        bool whole = false;
        bool begun = false;
        std::uint64_t end = 0; // past the last named image, when whole
    };
    static Named namedImages(Utils::DataView& view, std::uint64_t segment, std::uint64_t primaryEnd,
                             std::uint64_t limit);
};

} // namespace FileInf
