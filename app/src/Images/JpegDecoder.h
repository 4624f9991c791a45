#pragma once

#include "app/src/Images/ImageParseResult.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Image {

class ImageData;

// JPEG decoding through libjpeg straight into a 32-bit image (rows bottom-up,
// blue-green-red). When the box the picture will be fitted into is much smaller than the
// picture, the decoder works at a reduced DCT scale (1/2, 1/4 or 1/8) that still covers the
// box, so a 100-megapixel photo's thumbnail never holds the full bitmap. A picture whose
// decoded bitmap (width * height * 3) would still reach maxBytes is refused (Failed)
// before anything is allocated; libjpeg's own working memory is capped as well. Errors
// inside libjpeg end the decode with Failed; so does a set cancel flag (polled per row).
class JpegDecoder {
public:
    static EImageParseResult decodeFile(const std::string& path, ImageData& image, const std::atomic<bool>& cancel,
                                        std::uint32_t boxWidth, std::uint32_t boxHeight, std::uint64_t maxBytes);
    static EImageParseResult decodeMemory(const std::uint8_t* data, std::size_t size, ImageData& image,
                                          const std::atomic<bool>& cancel, std::uint32_t boxWidth,
                                          std::uint32_t boxHeight, std::uint64_t maxBytes);
    // The denominator (1, 2, 4 or 8) for a picture of width x height fitted into the box:
    // the largest one whose scaled size still covers the fitted size.
    static std::uint32_t chooseScale(std::uint32_t width, std::uint32_t height, std::uint32_t boxWidth,
                                     std::uint32_t boxHeight);
};

} // namespace Image
