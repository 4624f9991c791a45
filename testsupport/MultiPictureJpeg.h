#pragma once

#include <cstdint>
#include <vector>

namespace KvTest {

// A phone's photo as phones write it: the primary picture with a multi-picture index (an
// APP2 "MPF\0" segment: version, number of images, and the MP Entry list) placed after its
// application segments, and the preview picture right behind its end of image. The index
// names the primary at offset 0 and the preview at its offset from the index's byte-order
// mark, each with its size. Both pictures come from a real encoder (ImageMagick).
std::vector<std::uint8_t> multiPictureJpeg(const std::vector<std::uint8_t>& primary,
                                           const std::vector<std::uint8_t>& preview, bool bigEndian = true);

// Where the index's MP Entry list and the byte-order mark stand in such a file (for tests
// that bend the index).
struct MultiPictureLayout {
    std::size_t header = 0;   // the byte-order mark
    std::size_t entries = 0;  // the first 16-byte entry
    std::size_t entryTag = 0; // the 12-byte B002 tag
};
MultiPictureLayout multiPictureLayout(const std::vector<std::uint8_t>& primary);

} // namespace KvTest
