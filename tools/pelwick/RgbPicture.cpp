/*
 * Shrinks a picture and writes it out as a PPM; both work on pixels holding exactly width * height
 * * 3 bytes.
 */
#include "RgbPicture.h"

namespace Pelwick {

void RgbPicture::shrinkBelowLimit()
{
    // The 64 bytes leave room for the PPM header, which takes 29 at most. The side checks end the
    // loop where halve would change nothing.
    while (std::uint64_t{width} * height * 3 + 64 >= kMaxBytes && width > 1 && height > 1)
        halve();
}

void RgbPicture::halve()
{
    if (width > 1 && height > 1) {
        // An odd last row or column is dropped: 5 x 5 becomes 2 x 2.
        const std::uint32_t w = width / 2;
        const std::uint32_t h = height / 2;
        std::vector<std::uint8_t> half(std::size_t{w} * h * 3);
        const std::size_t stride = std::size_t{width} * 3;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* top = pixels.data() + stride * (std::size_t{y} * 2);
            const std::uint8_t* bottom = top + stride;
            std::uint8_t* target = half.data() + std::size_t{y} * w * 3;
            for (std::uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    // Two source pixels are 6 bytes, so x = 2, k = 1 reads offsets 13 and 16.
                    // Adding 2 rounds to nearest: 10, 10, 11, 11 gives 44 / 4 = 11.
                    const std::size_t left = std::size_t{x} * 6 + k;
                    target[x * 3 + k] =
                        static_cast<std::uint8_t>((top[left] + top[left + 3] + bottom[left] + bottom[left + 3] + 2) / 4);
                }
        }
        pixels.swap(half);
        width = w;
        height = h;
    }
}

std::string RgbPicture::toPpm() const
{
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    return out;
}

} // namespace Pelwick
