#pragma once

#include "app/src/Images/ImageParseResult.h"

#include <string>

namespace Image {

class ImageCache;
class ImageData;

// The listener of an image cache, called on the GUI thread from handleImageData.
class ImageCacheEventHandler {
public:
    virtual ~ImageCacheEventHandler() = default;
    // The result of a requested key (again, for every repeated request). The image, null
    // unless the result is Success, stays owned by the cache: copy what is needed during
    // the call.
    virtual void imageDataAvailable(ImageCache& cache, const std::string& key, EImageParseResult result,
                                    const ImageData* image) = 0;
    // The key's image was dropped to keep the cache within its budget; a later request
    // decodes it again.
    virtual void imageDataExpired(ImageCache& cache, const std::string& key) = 0;
};

} // namespace Image
