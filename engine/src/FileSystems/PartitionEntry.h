#pragma once

#include <cstdint>

namespace FileSystems {

// One accepted entry of a partition table; start is relative to the sector of the MBR.
struct PartitionEntry {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::uint32_t type = 0;
    bool active = false;

    bool operator==(const PartitionEntry&) const = default;
};

} // namespace FileSystems
