#pragma once

#include "engine/src/FileSystems/Component.h"

#include <cstdint>
#include <vector>

namespace FileSystems {

// A run of FAT directory sectors followed by the all-zero sectors after them.
class ComponentFATDirectory : public Component {
public:
    struct Fields {
        std::uint32_t validCount = 0;
        std::uint32_t zeroCount = 0;
        std::uint32_t selfReference = 0;
        std::uint32_t highCluster = 0;
        std::uint32_t highClusterSize = 0;
        bool containsStart = false;
        bool root = false;
    };

    // entries: the 32-byte entries of the valid sectors, in order.
    ComponentFATDirectory(std::uint64_t firstSector, const Fields& fields, std::vector<std::uint8_t> entries);

    void describe(std::ostream& stream) const override;

    std::uint32_t validCount;
    std::uint32_t zeroCount;
    // First cluster named by the "." entry of the first sector, 0 when none.
    std::uint32_t selfReference;
    // Highest first cluster named by any entry, and the size field of that entry.
    std::uint32_t highCluster;
    std::uint32_t highClusterSize;
    bool containsStart;
    bool root;
    std::vector<std::uint8_t> entries;
};

} // namespace FileSystems
