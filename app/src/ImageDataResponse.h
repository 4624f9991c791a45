#pragma once

#include "app/src/ImageData.h"
#include "app/src/ImageDataRequest.h"
#include "app/src/ImageParseResult.h"

#include <memory>

namespace Image {

// One finished job: the request it answers (owned) and what became of each wanted image.
// Images are present only with the result Success.
struct ImageDataResponse {
    std::unique_ptr<ImageDataRequest> request;
    std::unique_ptr<ImageData> thumbnail;
    std::unique_ptr<ImageData> preview;
    EImageParseResult thumbnailResult = Canceled;
    EImageParseResult previewResult = Canceled;
};

} // namespace Image
