#include "core/src/BlockRange.h"

namespace DeviceUtils {

bool BlockRange::contains(const BlockRange& inner) const
{
    if (inner.owner != owner || inner.offset < offset)
        return false;
    // Compared as distances from this range's start, so that no end needs computing
    // (offset + length may not fit 64 bits for values read from a disk).
    const std::uint64_t start = inner.offset - offset;
    return start <= length && inner.length <= length - start;
}

} // namespace DeviceUtils
