#pragma once

#include "RgbPicture.h"

#include <string>

namespace Pelwick {

// The first page of a TIFF file through libtiff (any layout libtiff reads as RGBA). Pages
// whose raster would pass 1 GiB are refused. False with a reason.
bool readTiff(const std::string& path, RgbPicture& picture, std::string& reason);

} // namespace Pelwick
