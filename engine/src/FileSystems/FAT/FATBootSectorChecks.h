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

} // namespace FileSystems
