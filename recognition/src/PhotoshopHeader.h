#pragma once

#include <cstdint>

namespace Utils {
class DataView;
} // namespace Utils

namespace FileInf {

// The header of a Photoshop document and the way to its image data, walked once for both
// the content recognizer (which measures the document) and the identifier's handler
// (which describes it and tells a Sinar CS1 image by its length).
struct PhotoshopHeader {
    static constexpr std::uint16_t kRaw = 0;
    static constexpr std::uint16_t kPackBits = 1;

    // Reads the 26-byte header, steps over the colour mode data, image resources and
    // layer sections by their declared lengths and reads the compression word. Throws
    // Utils::DataAccessError where the view has no bytes.
    static PhotoshopHeader read(Utils::DataView& view);

    // Where raw (uncompressed) image data ends: the start plus depth/8 × columns × rows ×
    // channels, saturating rather than wrapping so that a hostile header cannot wrap to a
    // small size.
    std::uint64_t rawImageEnd() const;
    // How many PackBits row byte counts precede the data: one per row of every channel.
    std::uint64_t rowCountEntries() const { return std::uint64_t{channels} * rows; }

    std::uint16_t channels = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint16_t depth = 0;
    std::uint16_t compression = 0;
    // The offset just past the compression word: the row byte counts or the raw data.
    std::uint64_t imageData = 0;
};

// The sum of `entries` big-endian 16-bit row byte counts at `offset`, read in pieces so
// that a large count never becomes one large request. Throws Utils::DataAccessError where
// the view has no bytes.
std::uint64_t sumPhotoshopRowCounts(Utils::DataView& view, std::uint64_t offset, std::uint64_t entries);

// Sinar CS1 images are Photoshop documents of exactly three lengths.
bool isSinarCS1Length(std::uint64_t length);

} // namespace FileInf
