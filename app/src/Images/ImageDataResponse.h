#pragma once

#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDataRequest.h"
#include "app/src/Images/ImageParseResult.h"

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
