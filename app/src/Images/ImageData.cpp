/*
 * Holds a bitmap in one contiguous byte vector and changes its depth, channel order, row order and
 * size. A finished operation leaves the vector's length equal to row size times height, which the
 * row offsets and copies rely on. setSize lays out the buffer and the caller fills it.
 * convertTo32, flipVertical and resample build a second buffer and swap it in, so they need room
 * for both at once. fitInto picks a scale and hands over to resample, which asks sampleArea for
 * each target pixel.
 */
#include "app/src/Images/ImageData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Image {

std::size_t ImageData::getRowSize() const
{
    // The product is taken in 64 bits because 32 bits per pixel times a width of 2^27 would wrap.
    // Adding 7 rounds up to whole bytes: 5 pixels at 24 bits give 127 >> 3 = 15.
    return static_cast<std::size_t>((std::uint64_t{m_bitsPerPixel} * m_width + 7) >> 3);
}

std::size_t ImageData::getDataSize() const
{
    return getRowSize() * m_height;
}

std::uint8_t* ImageData::getRow(std::uint32_t i)
{
    if (i >= m_height || m_pixels.empty())
        return nullptr;
    return m_pixels.data() + getRowSize() * i;
}

const std::uint8_t* ImageData::getRow(std::uint32_t i) const
{
    if (i >= m_height || m_pixels.empty())
        return nullptr;
    return m_pixels.data() + getRowSize() * i;
}

void ImageData::clear()
{
    // Swapping with an empty temporary gives the memory back; vector::clear would keep the
    // capacity.
    std::vector<std::uint8_t>().swap(m_pixels);
    m_width = 0;
    m_height = 0;
    m_bitsPerPixel = 24;
}

void ImageData::setSize(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel)
{
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        bitsPerPixel = 32;
    // Taken before the members change, since getDataSize computes from them.
    const std::size_t oldSize = getDataSize();
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    const std::size_t newSize = getDataSize();
    // A 10 x 20 picture turned into 20 x 10 at the same depth keeps its buffer and its old bytes,
    // so the caller must overwrite all of them. Freeing first keeps the old and new buffers from
    // existing together.
    if (newSize != oldSize || m_pixels.size() != newSize) {
        std::vector<std::uint8_t>().swap(m_pixels);
        if (newSize != 0)
            m_pixels.resize(newSize);
    }
}

void ImageData::convertTo32()
{
    if (m_bitsPerPixel == 32 || m_pixels.empty() || m_width == 0 || m_height == 0)
        return;
    const std::size_t pixels = std::size_t{m_width} * m_height;
    std::vector<std::uint8_t> wider(pixels * 4);
    const std::uint8_t* source = m_pixels.data();
    std::uint8_t* target = wider.data();
    // Rows have no padding at either depth, so the picture is walked as one run of pixels.
    for (std::size_t i = 0; i < pixels; ++i, source += 3, target += 4) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
        target[3] = 0;
    }
    m_pixels.swap(wider);
    m_bitsPerPixel = 32;
}

void ImageData::swapRedBlue()
{
    const std::size_t step = m_bitsPerPixel / 8;
    if (step < 3)
        return;
    const std::size_t pixels = std::size_t{m_width} * m_height;
    std::uint8_t* p = m_pixels.data();
    for (std::size_t i = 0; i < pixels && (i + 1) * step <= m_pixels.size(); ++i, p += step)
        std::swap(p[0], p[2]);
}

void ImageData::flipVertical()
{
    if (m_pixels.empty())
        return;
    const std::size_t rowSize = getRowSize();
    std::vector<std::uint8_t> flipped(m_pixels.size());
    for (std::uint32_t i = 0; i < m_height; ++i)
        std::memcpy(flipped.data() + rowSize * (m_height - 1 - i), m_pixels.data() + rowSize * i, rowSize);
    m_pixels.swap(flipped);
}

// Sums the covered pixels, each weighted by its share inside the rectangle, along a row and then
// over the rows, and divides by width and height. The buffer is read unchecked: there must be
// pixels, and the rectangle's width and height must be above 0.
void ImageData::sampleArea(std::uint8_t* out, float x0, float y0, float x1, float y1) const
{
    const std::size_t step = m_bitsPerPixel == 32 ? 4 : 3;
    const std::size_t rowSize = getRowSize();
    // The rectangle is clamped to the picture: rounding of the float edges must never
    // reach a pixel outside it.
    const std::int64_t ix0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(x0)));
    const std::int64_t ix1 = std::min<std::int64_t>(m_width, static_cast<std::int64_t>(std::ceil(x1)));
    const std::int64_t iy0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(y0)));
    const std::int64_t iy1 = std::min<std::int64_t>(m_height, static_cast<std::int64_t>(std::ceil(y1)));
    // For x0 = 1.25 and x1 = 3.5 the columns 1 to 3 get the weights 0.75, 1 and 0.5, which add up
    // to the width of 2.25.
    const float firstColumn = 1.0f - (x0 - static_cast<float>(ix0));
    const float lastColumn = 1.0f - (static_cast<float>(ix1) - x1);
    const float firstRow = 1.0f - (y0 - static_cast<float>(iy0));
    const float lastRow = 1.0f - (static_cast<float>(iy1) - y1);
    const float width = x1 - x0;
    const float height = y1 - y0;
    const float inverseWidth = 1.0f / width;
    const float unit = 0.003921569f;

    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (std::int64_t y = iy0; y < iy1; ++y) {
        float rowSum[3] = {0.0f, 0.0f, 0.0f};
        const std::uint8_t* row = m_pixels.data() + rowSize * static_cast<std::size_t>(y);
        for (std::int64_t x = ix0; x < ix1; ++x) {
            const float weight = x == ix0 ? firstColumn : (x + 1 == ix1 ? lastColumn : 1.0f);
            const std::uint8_t* pixel = row + step * static_cast<std::size_t>(x);
            for (int k = 0; k < 3; ++k)
                rowSum[k] += static_cast<float>(pixel[k]) * unit * weight;
        }
        const float weight = y == iy0 ? firstRow : (y + 1 == iy1 ? lastRow : 1.0f);
        for (int k = 0; k < 3; ++k)
            sum[k] += rowSum[k] * inverseWidth * weight;
    }
    for (int k = 0; k < 3; ++k) {
        // Adding 0.5 before floor rounds to the nearest value. The clamp catches float sums
        // slightly above 255, which would not fit a byte.
        const float value = std::floor(sum[k] / height * 255.0f + 0.5f);
        out[k] = value >= 255.0f ? 255 : (value <= 0.0f ? 0 : static_cast<std::uint8_t>(value));
    }
    out[3] = 0;
}

// Maps each target pixel back to its source rectangle: from 400 to 100 columns, target column 3
// covers the source from 12 to 16. The picture is replaced only when the target is complete, so a
// failed allocation leaves it unchanged.
bool ImageData::resample(std::uint32_t w, std::uint32_t h)
{
    if (m_pixels.empty())
        return false;
    if (w == m_width && h == m_height)
        return true;
    if (w == 0 || h == 0)
        return false;
    const std::size_t targetRowSize = static_cast<std::size_t>((std::uint64_t{m_bitsPerPixel} * w + 7) >> 3);
    std::vector<std::uint8_t> target(targetRowSize * h);
    const std::size_t step = m_bitsPerPixel == 32 ? 4 : 3;
    const double sourceWidth = m_width;
    const double sourceHeight = m_height;
    std::uint8_t colour[4];
    for (std::uint32_t y = 0; y < h; ++y) {
        // Both edges use the same formula, for y and y + 1, so one row's end is exactly the next
        // row's start.
        const float y0 = static_cast<float>(static_cast<double>(y) / h * sourceHeight);
        const float y1 = static_cast<float>(static_cast<double>(y + 1) / h * sourceHeight);
        std::uint8_t* row = target.data() + targetRowSize * y;
        for (std::uint32_t x = 0; x < w; ++x) {
            const float x0 = static_cast<float>(static_cast<double>(x) / w * sourceWidth);
            const float x1 = static_cast<float>(static_cast<double>(x + 1) / w * sourceWidth);
            sampleArea(colour, x0, y0, x1, y1);
            std::uint8_t* pixel = row + step * x;
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
            if (step == 4)
                pixel[3] = 0;
        }
    }
    m_width = w;
    m_height = h;
    m_pixels.swap(target);
    return true;
}

bool ImageData::fitInto(std::uint32_t maxWidth, std::uint32_t maxHeight)
{
    if (m_width == 0 || m_height == 0)
        return false;
    const float sx = static_cast<float>(static_cast<double>(maxWidth) / m_width);
    const float sy = static_cast<float>(static_cast<double>(maxHeight) / m_height);
    // The smaller factor makes both sides fit: 400 x 100 into 200 x 200 gives 0.5 and 2, so the
    // result is 200 x 50.
    const float s = sy < sx ? sy : sx;
    if (s >= 1.0f)
        return true;
    // The product is taken in double precision: 4000 * 0.04f is 159.99999..., which a
    // float product would round up to 160.
    const auto w = static_cast<std::uint32_t>(static_cast<double>(m_width) * s);
    const auto h = static_cast<std::uint32_t>(static_cast<double>(m_height) * s);
    // A thin picture can truncate to 0: 1000 x 2 into 100 x 100 becomes 100 x 0, which resample
    // refuses.
    return resample(w, h);
}

} // namespace Image
