#pragma once

#include "RgbPicture.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Pelwick {

// Decodes JPEG data with libjpeg at 1/denominator scale (1, 2, 4 or 8); the scale grows by
// itself while the picture would reach RgbPicture::kMaxBytes. False with a reason.
bool readJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t denominator, RgbPicture& picture,
              std::string& reason);

} // namespace Pelwick
