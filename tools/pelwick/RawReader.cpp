/*
 * Gets a picture out of a camera raw file through LibRaw. Both public methods open the file with a
 * LibRaw object of their own; readThumbnail goes straight to the embedded thumbnail, while
 * readPicture develops the raw data first and falls back to the thumbnail. LibRaw bitmaps pass
 * through fromProcessed, and JPEG thumbnails are handed out as bytes or decoded by readJpeg.
 */
#include "RawReader.h"

#include "JpegReader.h"

#include <libraw/libraw.h>

#include <memory>

namespace Pelwick {

namespace {

// Writes to picture only after the layout has passed, so a refused image leaves it as it was for
// the fallback in readPicture.
bool fromProcessed(const libraw_processed_image_t& image, RgbPicture& picture, std::string& reason)
{
    const std::uint32_t width = image.width, height = image.height;
    const std::uint32_t colors = image.colors, bits = image.bits;
    const std::uint64_t samples = std::uint64_t{width} * height * colors;
    const std::uint64_t bytes = samples * (bits == 16 ? 2 : 1);
    // The 64-bit byte count is compared with data_size so that the loop below cannot read past
    // LibRaw's buffer.
    if (width == 0 || height == 0 || (colors != 1 && colors != 3) || (bits != 8 && bits != 16) ||
        bytes > image.data_size || std::uint64_t{width} * height * 3 >= (std::uint64_t{1} << 31)) {
        reason = "unusable picture layout";
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(std::size_t{width} * height * 3);
    const std::size_t pixels = std::size_t{width} * height;
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Grey images repeat their one sample in red, green and blue. Of a 16-bit sample the
            // second byte is kept, the high one on a little-endian host: 0xABCD lies as CD AB and
            // gives 0xAB.
            const std::size_t sample = i * colors + (colors == 3 ? k : 0);
            picture.pixels[i * 3 + k] = bits == 16 ? image.data[sample * 2 + 1] : image.data[sample];
        }
    return true;
}

// Images from the dcraw_make_mem calls belong to the caller and must go back through LibRaw's own
// release function.
struct ProcessedImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageDeleter>;

// Needs a file already opened in raw. Success fills either jpeg or picture; callers tell which by
// whether jpeg is still empty, so it must be empty on entry.
bool thumbnail(LibRaw& raw, std::string& jpeg, RgbPicture& picture, std::string& reason)
{
    int error = raw.unpack_thumb();
    if (error != LIBRAW_SUCCESS) {
        reason = libraw_strerror(error);
        return false;
    }
    ProcessedImage image(raw.dcraw_make_mem_thumb(&error));
    if (!image) {
        reason = libraw_strerror(error);
        return false;
    }
    if (image->type == LIBRAW_IMAGE_JPEG) {
        // FF D8 is the marker that starts every JPEG stream.
        if (image->data_size < 4 || image->data[0] != 0xFF || image->data[1] != 0xD8) {
            reason = "thumbnail is no JPEG";
            return false;
        }
        jpeg.assign(reinterpret_cast<const char*>(image->data), image->data_size);
        return true;
    }
    return fromProcessed(*image, picture, reason);
}

} // namespace

bool RawReader::readThumbnail(const std::string& path, std::string& jpeg, RgbPicture& picture, std::string& reason)
{
    auto raw = std::make_unique<LibRaw>();
    const int error = raw->open_file(path.c_str());
    if (error != LIBRAW_SUCCESS) {
        reason = libraw_strerror(error);
        return false;
    }
    return thumbnail(*raw, jpeg, picture, reason);
}

bool RawReader::readPicture(const std::string& path, bool half, RgbPicture& picture, std::string& reason)
{
    auto raw = std::make_unique<LibRaw>();
    // Set before the file is opened, because the later unpacking and processing steps work from
    // these parameters.
    raw->imgdata.params.half_size = half ? 1 : 0;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    int error = raw->open_file(path.c_str());
    if (error != LIBRAW_SUCCESS) {
        reason = libraw_strerror(error);
        return false;
    }
    // LibRaw needs this order: unpack, process, then make the image. A failure at any step, or a
    // layout fromProcessed refuses, drops through to the thumbnail.
    error = raw->unpack();
    if (error == LIBRAW_SUCCESS)
        error = raw->dcraw_process();
    if (error == LIBRAW_SUCCESS) {
        ProcessedImage image(raw->dcraw_make_mem_image(&error));
        if (image && fromProcessed(*image, picture, reason))
            return true;
    }
    // The raw data cannot be developed: the embedded thumbnail serves as the picture.
    std::string jpeg;
    if (!thumbnail(*raw, jpeg, picture, reason))
        return false;
    if (jpeg.empty())
        return true;
    return readJpeg(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(), half ? 2 : 1, picture, reason);
}

} // namespace Pelwick
