#include "recognition/src/RIFFEmbeddedIcon.h"

namespace FileInf {

std::optional<EmbeddedIconSize> readRIFFEmbeddedIcon(Utils::DataView&, std::uint64_t, std::uint64_t)
{
    // No icon parser in this build yet: no icon is read.
    return std::nullopt;
}

} // namespace FileInf
