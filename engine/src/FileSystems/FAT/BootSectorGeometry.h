#pragma once

#include "engine/src/FileSystems/Component.h"
#include "engine/src/FileSystems/EFileSystemKind.h"

#include <cstdint>
#include <optional>

namespace FileSystems {

// The layout a FAT12, FAT16 or FAT32 boot-sector component describes, with every position in
// absolute 512-byte sectors of the analysed view whatever the volume's own sector size.
struct BootSectorGeometry {
    EFileSystemKind kind = fsUnknown;
    // First sector of the volume (for a FAT32 sector that could be the backup, the sector its
    // backup field points back to).
    std::uint64_t volumeStart = 0;
    std::uint64_t end = 0;
    std::uint64_t firstFAT = 0;
    std::uint64_t sectorsPerFAT = 0;
    std::uint32_t numberOfFATs = 0;
    // FAT12 and FAT16: the fixed root region.
    std::uint64_t rootDirectory = 0;
    std::uint64_t rootDirectorySectors = 0;
    std::uint64_t dataStart = 0;
    std::uint32_t clusterSize = 0;
    std::uint32_t clusterCount = 0;
    // FAT32 only.
    std::uint32_t rootCluster = 0;

    // None for components that are not FAT12, FAT16 or FAT32 boot sectors (backup copies
    // included: they are never a volume of their own).
    static std::optional<BootSectorGeometry> of(const Component& component);
};

} // namespace FileSystems
