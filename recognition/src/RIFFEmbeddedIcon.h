#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <optional>

namespace FileInf {

// The largest image size of an icon file.
struct EmbeddedIconSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Reads the icon file held in [begin, end) of a view (an "icon" chunk of an animated
// cursor) with the icon parser at full level. Gives the icon's largest width and height
// when that parse is complete, and nothing when it is partial or fails.
std::optional<EmbeddedIconSize> readRIFFEmbeddedIcon(Utils::DataView& view, std::uint64_t begin, std::uint64_t end);

} // namespace FileInf
