#pragma once

#include "engine/src/FileSystems/Component.h"

#include <cstdint>

namespace FileSystems {

// A FAT32 boot sector or its backup copy. Fields as read; derived positions in 512-byte
// sectors relative to the boot sector.
class ComponentFAT32BootSector : public Component {
public:
    ComponentFAT32BootSector(const std::uint8_t* sector, std::uint64_t sectorNumber, bool backup = false);

    void describe(std::ostream& stream) const override;

    std::uint32_t bytesPerSector = 0;
    std::uint64_t totalSectors = 0;
    std::uint32_t numberOfFATs = 0;
    std::uint32_t sectorsPerFAT = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t backupBootSector = 0;
    std::uint32_t fsInformationSector = 0;
    std::uint32_t clusterSize = 0;
    // 0 when the parameters describe no data area.
    std::uint32_t clusterCount = 0;
    // The sector looks like the backup copy: its FATs do not begin reserved sectors after
    // it but reserved sectors after the sector the backup field points back to.
    bool couldBeBackup = false;

    // The FAT copies the volume holds, where the boot sector counts them wrong; the clusters
    // its data area holds follow.
    void setNumberOfFATs(std::uint32_t copies);
    // The volume's size in its own sectors, where the boot sector's leaves no cluster.
    void setTotalSectors(std::uint64_t sectors);
    // The sectors in front of the data area, in the volume's own sectors.
    std::uint64_t metadataSectors() const;

    // The backup field in 512-byte sectors.
    std::uint64_t backupOffset() const;
    // The first sector of the volume: the component's sector, or for a sector that could be
    // the backup, the sector the backup field points back to.
    std::uint64_t volumeStart() const;

    // In 512-byte sectors, relative to the boot sector.
    std::uint64_t firstFATSector() const;
    std::uint64_t firstDataSector() const;

private:
    void countClusters();
};

} // namespace FileSystems
