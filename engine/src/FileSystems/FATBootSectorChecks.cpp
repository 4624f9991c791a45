/*
 * Stateless tests that accept only listed sector sizes and power-of-two cluster factors.
 */
#include "engine/src/FileSystems/FATBootSectorChecks.h"

namespace FileSystems {

bool isFATSectorSize(std::uint32_t bytesPerSector)
{
    return bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096;
}

bool isFATClusterFactor(std::uint32_t sectorsPerCluster)
{
    // Zero would pass the mask test, so it is excluded separately; 6 & 5 gives 4, so 6 fails.
    return sectorsPerCluster != 0 && sectorsPerCluster <= 128 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

} // namespace FileSystems
