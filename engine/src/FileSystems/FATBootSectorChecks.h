#pragma once

#include <cstdint>

namespace FileSystems {

// The BIOS parameter block checks shared by the FAT boot-sector analyzers.
bool isFATSectorSize(std::uint32_t bytesPerSector);
bool isFATClusterFactor(std::uint32_t sectorsPerCluster);

} // namespace FileSystems
