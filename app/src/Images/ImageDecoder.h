#pragma once

#include "app/src/Images/ImageParseResult.h"

#include <cstdint>
#include <string>

namespace Image {

class ImageData;
struct ImageLoaderContext;

// What the producers decode through: one file of a file type into an image, for a
// thumbnail (kModeThumbnail) or a preview (kModePreview). ImageLoader is the program's
// decoder; tests put their own behind a cache or pool. Called on producer threads, several
// at once.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    virtual EImageParseResult load(ImageLoaderContext& context, std::uint32_t fileType, const std::string& filePath,
                                   ImageData& image, int mode) = 0;
};

} // namespace Image
