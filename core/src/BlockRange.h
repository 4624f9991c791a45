#pragma once

#include <cstdint>

namespace DeviceUtils {

// A byte range on a numbered disk: a volume's extent or a partition of a disk's layout.
struct BlockRange {
    std::uint32_t owner = 0;  // the number of the disk
    std::uint64_t offset = 0; // byte offset of the first byte on that disk
    std::uint64_t length = 0; // bytes

    // True when inner lies on the same disk and wholly inside this range. A range
    // contains itself; an empty range starting at this range's end is contained.
    bool contains(const BlockRange& inner) const;
};

} // namespace DeviceUtils
