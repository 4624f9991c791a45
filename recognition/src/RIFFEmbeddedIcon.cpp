/*
 * Runs the icon parser over a byte range and passes on the largest image size only if that parse
 * is complete.
 */
#include "recognition/src/RIFFEmbeddedIcon.h"

#include "recognition/src/ICOParser.h"

namespace FileInf {

std::optional<EmbeddedIconSize> readRIFFEmbeddedIcon(Utils::DataView& view, std::uint64_t begin, std::uint64_t end)
{
    ICOParser parser(view, begin, end);
    if (parser.parse(plMetadata | plFileType | plSize) != prComplete)
        return std::nullopt;
    return EmbeddedIconSize{parser.getLargestWidth(), parser.getLargestHeight()};
}

} // namespace FileInf
