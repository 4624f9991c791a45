/*
 * Builds the end-of-data test, relative skipping and rewinding from the position, size and seek
 * operations that a concrete stream supplies.
 */
#include "core/src/RandomAccessStream.h"

namespace Utils {

bool RandomAccessStream::hasMoreData()
{
    const std::uint64_t position = getPosition();
    const std::uint64_t size = getSize();
    return position != kInvalidPosition && size != kInvalidPosition && position < size;
}

std::uint32_t RandomAccessStream::skip(std::uint32_t count)
{
    const std::uint64_t before = getPosition();
    // Checked before seeking, since the distance below has no meaning without a known start.
    if (before == kInvalidPosition)
        return 0;
    const std::uint64_t after = seek(static_cast<std::int64_t>(count), seekCurrent);
    if (after == kInvalidPosition)
        return 0;
    return static_cast<std::uint32_t>(after - before);
}

bool RandomAccessStream::rewind()
{
    return seek(0, seekBegin) == 0;
}

} // namespace Utils
