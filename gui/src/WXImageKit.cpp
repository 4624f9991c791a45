/*
 * Turns a picture file or a block of memory into a 32-bit ImageData. Both general loaders read the
 * dimensions first and branch on the format found there: JPEG goes to JpegDecoder together with
 * the box, while the rest must pass acceptable before decodeStream lets wxImage decode them at
 * full size and copies the pixels over. The toolkit's handlers must be registered before the first
 * such load, or wxImage finds no decoder for the type. A raised cancel flag ends the copy as
 * Failed, the same answer as for a picture that cannot be decoded.
 */
#include "gui/src/WXImageKit.h"

#include "gui/src/UIResources.h"

#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDimensions.h"
#include "app/src/Images/JpegDecoder.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <new>

namespace Image {

namespace {

// The type comes from the format read out of the picture, so the stream goes to one handler
// instead of being tried against them all. wxBITMAP_TYPE_INVALID matches no handler, which makes
// the load fail.
wxBitmapType bitmapTypeOf(EPictureFormat format)
{
    switch (format) {
    case EPictureFormat::PNG:
        return wxBITMAP_TYPE_PNG;
    case EPictureFormat::GIF:
        return wxBITMAP_TYPE_GIF;
    case EPictureFormat::BMP:
        return wxBITMAP_TYPE_BMP;
    case EPictureFormat::TIFF:
        return wxBITMAP_TYPE_TIFF;
    case EPictureFormat::JPEG:
        return wxBITMAP_TYPE_JPEG;
    default:
        return wxBITMAP_TYPE_INVALID;
    }
}

// Refuses unknown formats and sizes before the toolkit allocates anything. The toolkit
// holds RGB and, for some pictures, an alpha plane: four bytes per pixel at most.
bool acceptable(const PictureDimensions& dimensions)
{
    if (!dimensions.known || dimensions.width == 0 || dimensions.height == 0)
        return false;
    // One operand is widened before the product: in 32 bits, 65536 by 65536 would wrap to 0.
    const std::uint64_t pixels = std::uint64_t{dimensions.width} * dimensions.height;
    return pixels * 3 < ImageKit::kMaxDecodedBytes;
}

EImageParseResult decodeStream(wxInputStream& stream, wxBitmapType type, ImageData& image,
                               const std::atomic<bool>& cancel)
{
    // Per thread: the toolkit's decoders report problems through its log.
    wxLogNull silence;
    wxImage picture;
    if (!picture.LoadFile(stream, type) || !picture.IsOk())
        return Failed;
    const int width = picture.GetWidth();
    const int height = picture.GetHeight();
    // Measured again on the decoded picture, because the check before decoding used dimensions
    // read separately, which need not match what the handler produced.
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) * 3 >= ImageKit::kMaxDecodedBytes)
        return Failed;
    const unsigned char* rgb = picture.GetData();
    image.setSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 32);
    // wxImage holds its top row first and red, green, blue, while the target is filled from its
    // last row back and blue first. With a height of 3, source row 0 lands in row 2. The fourth
    // byte is set to 0, so no transparency is carried over.
    for (int y = 0; y < height; ++y) {
        const unsigned char* source = rgb + std::size_t(y) * std::size_t(width) * 3;
        std::uint8_t* target = image.getRow(static_cast<std::uint32_t>(height - 1 - y));
        for (int x = 0; x < width; ++x, source += 3, target += 4) {
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
            target[3] = 0;
        }
        // Looked at once per row, so a cancel raised during LoadFile takes effect after the first
        // row is copied. The half-filled image is emptied before the return.
        if (cancel.load(std::memory_order_acquire)) {
            image.clear();
            return Failed;
        }
    }
    return Success;
}

} // namespace

void WXImageKit::registerHandlers()
{
    // The branding's picture formats, then what found files also come in.
    UIResources::registerImageHandlers();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP))
        wxImage::AddHandler(new wxBMPHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_TIFF))
        wxImage::AddHandler(new wxTIFFHandler);
}

void WXImageKit::installDefault()
{
    registerHandlers();
    // The kit is installed by pointer, so it has to outlive the loads; a function static does, and
    // a second call installs the same object.
    static WXImageKit kit;
    ImageKit::install(&kit);
}

EImageParseResult WXImageKit::loadFile(const std::string& path, ImageData& image, const std::atomic<bool>& cancel,
                                       std::uint32_t boxWidth, std::uint32_t boxHeight)
{
    try {
        const PictureDimensions dimensions = readPictureDimensions(path);
        if (dimensions.format == EPictureFormat::JPEG)
            return JpegDecoder::decodeFile(path, image, cancel, boxWidth, boxHeight, kMaxDecodedBytes);
        if (!acceptable(dimensions))
            return Failed;
        wxLogNull silence;
        wxFileInputStream stream(wxString::FromUTF8(path.c_str()));
        if (!stream.IsOk())
            return Failed;
        return decodeStream(stream, bitmapTypeOf(dimensions.format), image, cancel);
    } catch (const std::bad_alloc&) {
        // Memory can run out after setSize, so the partly built image is emptied before the
        // failure is reported.
        image.clear();
        return Failed;
    }
}

EImageParseResult WXImageKit::loadJpegData(const std::uint8_t* data, std::size_t size, ImageData& image,
                                           const std::atomic<bool>& cancel, std::uint32_t boxWidth,
                                           std::uint32_t boxHeight)
{
    return JpegDecoder::decodeMemory(data, size, image, cancel, boxWidth, boxHeight, kMaxDecodedBytes);
}

EImageParseResult WXImageKit::loadMemory(const std::uint8_t* data, std::size_t size, ImageData& image,
                                         const std::atomic<bool>& cancel, std::uint32_t boxWidth,
                                         std::uint32_t boxHeight)
{
    try {
        const PictureDimensions dimensions = readPictureDimensions(data, size);
        if (dimensions.format == EPictureFormat::JPEG)
            return JpegDecoder::decodeMemory(data, size, image, cancel, boxWidth, boxHeight, kMaxDecodedBytes);
        if (!acceptable(dimensions))
            return Failed;
        wxMemoryInputStream stream(data, size);
        return decodeStream(stream, bitmapTypeOf(dimensions.format), image, cancel);
    } catch (const std::bad_alloc&) {
        image.clear();
        return Failed;
    }
}

} // namespace Image
