#pragma once

#include "app/src/Images/ImageKit.h"

namespace Image {

// The imaging kit on the GUI toolkit: wxImage decodes PNG, GIF, BMP and TIFF files on the
// producer threads (the toolkit's log silenced on each call's thread), JPEG goes straight
// through libjpeg at a reduced scale where the box allows. The picture's size is read
// first and pictures whose bitmap would reach kMaxDecodedBytes are refused unread.
class WXImageKit : public ImageKit {
public:
    // Adds the toolkit's PNG, JPEG, GIF, BMP and TIFF handlers that are not there yet. Call
    // on the GUI thread before any producer starts.
    static void registerHandlers();
    // registerHandlers, then installs one process-wide kit (ImageKit::install).
    static void installDefault();

    EImageParseResult loadFile(const std::string& path, ImageData& image, const std::atomic<bool>& cancel,
                               std::uint32_t boxWidth, std::uint32_t boxHeight) override;
    EImageParseResult loadJpegData(const std::uint8_t* data, std::size_t size, ImageData& image,
                                   const std::atomic<bool>& cancel, std::uint32_t boxWidth,
                                   std::uint32_t boxHeight) override;
    // The same decode for a picture held in memory (the fuzz target's entry).
    EImageParseResult loadMemory(const std::uint8_t* data, std::size_t size, ImageData& image,
                                 const std::atomic<bool>& cancel, std::uint32_t boxWidth, std::uint32_t boxHeight);
};

} // namespace Image
