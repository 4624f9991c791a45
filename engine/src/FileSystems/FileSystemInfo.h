#pragma once

#include "engine/src/FileSystems/EFileSystemKind.h"
#include "engine/src/FileSystems/ExtentSet.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace FileSystems {

// A finished FAT layout: where the volume lies (absolute 512-byte sectors) and how it is
// built. Byte offsets are relative to start.
struct FileSystemInfo {
    struct FATFields {
        std::uint32_t lengthOfFAT = 0;
        std::uint32_t offsetOfFirstFAT = 0;
        std::uint32_t offsetOfRootDirectory = 0;
        std::uint32_t lengthOfRootDirectory = 0;
    };
    struct FAT32Fields {
        std::uint64_t lengthOfFAT = 0;
        std::uint64_t offsetOfFirstFAT = 0;
        std::uint32_t rootDirectoryCluster = 0;
    };

    EFileSystemKind kind = fsUnknown;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    float score = 0.0f;
    // First data sector counted from start, in the volume's own sectors; 0 from the solver.
    std::uint64_t relativeDataSector = 0;
    std::uint32_t blockSize = 0;
    std::uint64_t blockCount = 0;
    // Directory sectors known to belong to the volume, relative to start.
    ExtentSet SR;
    std::uint32_t numberOfFATs = 0;
    // Read for FAT12 and FAT16 volumes.
    FATFields fat;
    // Read for FAT32 volumes.
    FAT32Fields fat32;
    // A layout rebuilt without boot sector whose data start and cluster size no directory of
    // the volume confirms: its names may be right, but the bytes read through it cannot be
    // vouched for.
    bool unconfirmed = false;
    // A layout rebuilt without boot sector over the sectors of a volume that its boot sector
    // and directories prove: the two cannot both be real, so nothing read through it can be
    // vouched for.
    bool overlapsProvenVolume = false;
    // The geometry is a boot sector's (one found at start, or the one a candidate was built
    // from); otherwise the layout was rebuilt from FAT tables and directories alone.
    bool fromBootSector = false;

    void describe(std::ostream& stream) const;
    std::string description() const;
};

} // namespace FileSystems
