#pragma once

#include "engine/src/FileSystems/Component.h"

#include <cstdint>

namespace FileSystems {

// A FAT12 or FAT16 boot sector. The BIOS parameter block fields are kept as read (in the
// volume's own sectors); the derived positions are counted in 512-byte sectors from the
// boot sector, so volumes with larger sectors line up with the rest of the search.
class ComponentFATBootSector : public Component {
public:
    // sector: the 512 bytes of the boot sector at sectorNumber.
    ComponentFATBootSector(const std::uint8_t* sector, std::uint64_t sectorNumber, EComponentType kind);

    void describe(std::ostream& stream) const override;

    std::uint32_t bytesPerSector = 0;
    std::uint64_t totalSectors = 0;
    std::uint32_t numberOfFATs = 0;
    std::uint32_t sectorsPerFAT = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t rootDirectorySectors = 0;
    std::uint32_t clusterSize = 0;
    // 0 when the parameters describe no data area (too few sectors, a cluster size of 0).
    std::uint32_t clusterCount = 0;

    // The FAT copies the volume holds, where the boot sector counts them wrong; the clusters
    // its data area holds follow.
    void setNumberOfFATs(std::uint32_t copies);
    // The volume's size in its own sectors, where the boot sector's leaves no cluster.
    void setTotalSectors(std::uint64_t sectors);
    // The sectors in front of the data area, in the volume's own sectors.
    std::uint64_t metadataSectors() const;

    // In 512-byte sectors, relative to the boot sector.
    std::uint64_t firstFATSector() const;
    std::uint64_t rootDirectorySector() const;
    std::uint64_t firstDataSector() const;

private:
    std::uint64_t toStandardSectors(std::uint64_t volumeSectors) const;
    void countClusters();
};

class ComponentFAT12BootSector : public ComponentFATBootSector {
public:
    ComponentFAT12BootSector(const std::uint8_t* sector, std::uint64_t sectorNumber)
        : ComponentFATBootSector(sector, sectorNumber, ctFAT12BootSector)
    {
    }
};

class ComponentFAT16BootSector : public ComponentFATBootSector {
public:
    ComponentFAT16BootSector(const std::uint8_t* sector, std::uint64_t sectorNumber)
        : ComponentFATBootSector(sector, sectorNumber, ctFAT16BootSector)
    {
    }
};

} // namespace FileSystems
