/*
 * Reads a TIFF through libtiff's RGBA interface and repacks the result as RGB. The size is checked
 * before any pixel memory is allocated, and each path after a successful open closes the file.
 */
#include "TiffReader.h"

#include <tiffio.h>

#include <vector>

namespace Pelwick {

bool readTiff(const std::string& path, RgbPicture& picture, std::string& reason)
{
    // These handlers are global to the process; null silences libtiff, and failures are told
    // through reason instead.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        reason = "not a TIFF file libtiff can open";
        return false;
    }
    // A missing tag leaves its zero, which the size check refuses. 16384 x 16384 x 4 is exactly
    // 2^30 and is refused too.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    const std::uint64_t raster = std::uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || raster >= (std::uint64_t{1} << 30)) {
        TIFFClose(tiff);
        reason = "TIFF size refused";
        return false;
    }
    bool ok = false;
    // Catching here lets a failed allocation still reach TIFFClose.
    try {
        std::vector<std::uint32_t> pixels(std::size_t{width} * height);
        // The orientation argument puts the top row first, as RgbPicture expects. The final 0
        // tells libtiff not to stop at a read error.
        if (TIFFReadRGBAImageOriented(tiff, width, height, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
            picture.width = width;
            picture.height = height;
            picture.pixels.resize(std::size_t{width} * height * 3);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                picture.pixels[i * 3] = static_cast<std::uint8_t>(TIFFGetR(pixels[i]));
                picture.pixels[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(pixels[i]));
                picture.pixels[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(pixels[i]));
            }
            ok = true;
        } else {
            reason = "libtiff could not read the picture";
        }
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    TIFFClose(tiff);
    return ok;
}

} // namespace Pelwick
