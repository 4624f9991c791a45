#pragma once

#include "core/src/DataView.h"

#include <cstdint>

namespace FileSystems {

// The BIOS parameter block checks shared by the FAT boot-sector analyzers.
bool isFATSectorSize(std::uint32_t bytesPerSector);
bool isFATClusterFactor(std::uint32_t sectorsPerCluster);

// How many FAT copies of copyLength sectors lie one after the other from the sector firstFAT
// (512-byte sectors of the view): the count the boot sector gives, and one more for each copy
// right behind the last counted one whose first sectors are those of the first copy, which
// begins as a table does (a media byte, then two bytes 0xFF). A count that lost a copy (one
// changed byte) would put the root directory and the data area on the copy it left out.
std::uint32_t countFATCopies(Utils::DataView& view, std::uint64_t firstFAT, std::uint64_t copyLength,
                             std::uint32_t counted);

// The volume's size in its own sectors where its boot sector's total leaves no cluster (0,
// as a tool that wrote only one of its two fields leaves it): the metadata and as many
// clusters as a FAT copy of sectorsPerFAT sectors counts (entries of fatBits bits, the first
// two reserved), but no more than the view holds from volumeStart (a 512-byte sector).
// 0 where that leaves no cluster either.
std::uint64_t totalSectorsShown(Utils::DataView& view, std::uint64_t volumeStart, std::uint32_t bytesPerSector,
                                std::uint64_t metadataSectors, std::uint64_t sectorsPerFAT,
                                std::uint32_t sectorsPerCluster, std::uint32_t fatBits);

} // namespace FileSystems
