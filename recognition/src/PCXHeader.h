#pragma once

#include <cstdint>

namespace Utils {
class DataView;
} // namespace Utils

namespace FileInf {

// The 128-byte header of a ZSoft PCX image, decoded once for both the content recognizer
// (which measures the image) and the identifier's handler (which describes it), so that
// the two accept the same headers.
struct PCXHeader {
    static constexpr std::uint32_t kSize = 128;

    // Reads the header at the start of the view; throws Utils::DataAccessError when the
    // view does not hold 128 bytes.
    static PCXHeader read(Utils::DataView& view);

    // Version 0 or 2 to 5, run-length encoding, 1, 2, 4 or 8 bits per plane and 1, 3 or 4
    // planes.
    bool plausible() const;
    // Whether the header's first four bytes (head) allow a plausible header: its version,
    // encoding and bits per plane pass the same tests as in plausible.
    static bool mayStartWith(const std::uint8_t* head);

    // The window is inclusive; a maximum below its minimum wraps around as stored.
    std::uint32_t width() const { return std::uint32_t{xMax} - xMin + 1u; }
    std::uint32_t height() const { return std::uint32_t{yMax} - yMin + 1u; }
    std::uint32_t bitsPerPixel() const { return std::uint32_t{planes} * bitsPerPlane; }
    // What the run-length data decodes to: bytes per line × lines × planes, wrapping at 32
    // bits like the header's own arithmetic.
    std::uint32_t decodedSize() const { return std::uint32_t{bytesPerLine} * height() * planes; }
    // A 256-colour palette may follow the image data.
    bool mayHavePalette() const { return planes == 1 && bitsPerPlane == 8; }

    std::uint8_t version = 0;
    std::uint8_t encoding = 0;
    std::uint8_t bitsPerPlane = 0;
    std::uint16_t xMin = 0;
    std::uint16_t yMin = 0;
    std::uint16_t xMax = 0;
    std::uint16_t yMax = 0;
    std::uint8_t planes = 0;
    std::uint16_t bytesPerLine = 0;
};

} // namespace FileInf
