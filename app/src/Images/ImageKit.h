#pragma once

#include "app/src/Images/ImageParseResult.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Image {

class ImageData;

// The imaging kit behind the loader: decodes BMP, PNG, GIF, JPEG and TIFF files, and JPEG
// data held in memory, into a 32-bit image (rows bottom-up, blue-green-red). Answers
// Success or Failed; a set cancel flag ends a decode with Failed. Implementations read
// the picture's size before decoding and refuse pictures whose decoded bitmap would reach
// kMaxDecodedBytes; boxWidth/boxHeight (0: unknown) is the box the picture will be fitted
// into, which lets a JPEG decode at a reduced scale. Called on producer threads, several
// at once.
class ImageKit {
public:
    // The converter's limit for a picture (width * height * 3), used for every decoder.
    static constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 28;

    virtual ~ImageKit() = default;
    virtual EImageParseResult loadFile(const std::string& path, ImageData& image, const std::atomic<bool>& cancel,
                                       std::uint32_t boxWidth, std::uint32_t boxHeight) = 0;
    virtual EImageParseResult loadJpegData(const std::uint8_t* data, std::size_t size, ImageData& image,
                                           const std::atomic<bool>& cancel, std::uint32_t boxWidth,
                                           std::uint32_t boxHeight) = 0;

    // The kit the program's loader uses. The GUI program installs the toolkit's kit on the
    // GUI thread before any cache exists; without one the loader's own JPEG decoder serves
    // JPEG and every other kit format fails.
    static void install(ImageKit* kit);
    static ImageKit* getInstalled();
};

} // namespace Image
