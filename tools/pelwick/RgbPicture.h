#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Pelwick {

// A picture as the converter answers it: 8-bit red, green, blue, top row first.
struct RgbPicture {
    // A binary PPM (and anything the converter writes) stays below this many bytes.
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 28;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    // Halves the picture (2 x 2 averages) until width * height * 3 is below kMaxBytes.
    void shrinkBelowLimit();
    // One step of 2 x 2 averaging (nothing for a picture of one row or column).
    void halve();
    // "P6\n<W> <H>\n255\n" and the pixels.
    std::string toPpm() const;
};

} // namespace Pelwick
