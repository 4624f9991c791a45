/*
 * Copies a decoded image into a wxImage pixel by pixel, flipping the rows and swapping red and
 * blue, and wraps the resulting wxBitmap; input that fails the checks gives null.
 */
#include "gui/src/WXScanBitmapMaker.h"

#include <wx/image.h>

#include <limits>

KVApp::ScanBitmapRef WXScanBitmapMaker::toBitmap(const KVApp::ScanImageView& image)
{
    const std::size_t step = image.bitsPerPixel == 32 ? 4 : 3;
    // A row must hold at least its pixels: at 24 bits, a width of 10 needs a rowSize of 30 or
    // more. Larger values are row padding, which the loop steps over.
    if (!image.pixels || image.width == 0 || image.height == 0 || image.bitsPerPixel < 24 ||
        image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) / 4 ||
        image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) / 4 ||
        image.rowSize < std::size_t{image.width} * step)
        return nullptr;
    wxImage converted(static_cast<int>(image.width), static_cast<int>(image.height), false);
    if (!converted.IsOk())
        return nullptr;
    unsigned char* out = converted.GetData();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels + std::size_t{image.height - 1 - y} * image.rowSize;
        for (std::uint32_t x = 0; x < image.width; ++x, out += 3) {
            const std::uint8_t* pixel = row + x * step;
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
        }
    }
    wxBitmap bitmap(converted);
    if (!bitmap.IsOk())
        return nullptr;
    return std::make_shared<WXScanBitmap>(bitmap);
}
