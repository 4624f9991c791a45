#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pelwick {

// The thumbnail a JPEG file carries in its Exif block (IFD1's JPEGInterchangeFormat and
// JPEGInterchangeFormatLength), byte for byte. Empty when there is none or it does not lie
// inside the block or does not start like a JPEG. Every offset is checked against the
// block; the walk over segments is bounded.
std::string findExifThumbnail(const std::vector<std::uint8_t>& file);

} // namespace Pelwick
