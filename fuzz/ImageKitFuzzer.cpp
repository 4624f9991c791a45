// libFuzzer target: the image kit adapter over arbitrary bytes: the size reader, the
// toolkit's PNG, GIF, BMP and TIFF decoders behind it, and the JPEG decoder at the scales a
// thumbnail box and a preview box choose.
#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDimensions.h"
#include "gui/src/WXImageKit.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = [] {
        Image::WXImageKit::registerHandlers();
        return true;
    }();
    (void)registered;
    Image::readPictureDimensions(data, size);
    Image::WXImageKit kit;
    std::atomic<bool> cancel{false};
    Image::ImageData thumbnail;
    kit.loadMemory(data, size, thumbnail, cancel, 160, 120);
    Image::ImageData preview;
    if (kit.loadMemory(data, size, preview, cancel, 0, 0) == Image::Success)
        preview.fitInto(160, 120);
    return 0;
}
