#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Image {

// The image pipeline's bitmap: rows one after another with the bottom row first, each
// pixel's bytes blue, green, red (and at 32 bits per pixel a fourth byte nobody reads).
// Rows are (bitsPerPixel * width + 7) >> 3 bytes with no padding between them. The caches
// count memory by getDataSize().
class ImageData {
public:
    ImageData() = default;

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getBitsPerPixel() const { return m_bitsPerPixel; }
    std::size_t getRowSize() const;
    std::size_t getDataSize() const;
    // Row i counted from the bottom; null when i >= height.
    std::uint8_t* getRow(std::uint32_t i);
    const std::uint8_t* getRow(std::uint32_t i) const;
    const std::uint8_t* getPixels() const { return m_pixels.empty() ? nullptr : m_pixels.data(); }
    bool hasPixels() const { return !m_pixels.empty(); }

    // Frees the pixels; width 0, height 0, 24 bits per pixel.
    void clear();
    // A depth other than 24 or 32 becomes 32. The buffer is reallocated only when the data
    // size changes; the caller fills the pixels afterwards. Throws std::bad_alloc.
    void setSize(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);
    // 24 -> 32 bits per pixel, the fourth byte 0.
    void convertTo32();
    // Exchanges the first and third byte of every pixel.
    void swapRedBlue();
    // Row i becomes row height - 1 - i.
    void flipVertical();

    // The mean colour of a source rectangle with fractional edges into out[0..3]
    // (out[3] = 0).
    void sampleArea(std::uint8_t* out, float x0, float y0, float x1, float y1) const;
    // Area-averaging resize to w x h at the same depth. False without pixels or for a zero
    // size; true without change for the present size.
    bool resample(std::uint32_t w, std::uint32_t h);
    // Shrinks (never enlarges) to fit the box, keeping the aspect ratio: the scale is a
    // 32-bit float and the new sizes are truncated, so 4000 x 3000 into 160 x 120 gives
    // 159 x 119. False when a side would become 0.
    bool fitInto(std::uint32_t maxWidth, std::uint32_t maxHeight);

private:
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_bitsPerPixel = 0;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace Image
