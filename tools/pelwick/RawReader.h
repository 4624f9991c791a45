#pragma once

#include "RgbPicture.h"

#include <string>

namespace Pelwick {

// What LibRaw makes of a camera raw file.
class RawReader {
public:
    // The embedded thumbnail: JPEG bytes (jpeg true) or a picture. False with a reason.
    static bool readThumbnail(const std::string& path, std::string& jpeg, RgbPicture& picture, std::string& reason);
    // The developed picture (at half size when half); when the raw data cannot be
    // developed (cut short, unknown layout) the embedded thumbnail, decoded, instead.
    static bool readPicture(const std::string& path, bool half, RgbPicture& picture, std::string& reason);
};

} // namespace Pelwick
