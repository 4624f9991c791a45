/*
 * Converts a boot-sector component of any FAT kind into one common layout. The component's kind
 * selects the branch and the class it is cast to. Sizes counted in the volume's own sectors are
 * scaled to 512-byte ones, and relative positions are moved by the volume's start.
 */
#include "engine/src/FileSystems/FAT/BootSectorGeometry.h"

#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFATBootSector.h"
#include "engine/src/FileSystems/SectorSize.h"

namespace FileSystems {

std::optional<BootSectorGeometry> BootSectorGeometry::of(const Component& component)
{
    BootSectorGeometry geometry;
    const EComponentType type = component.getKind();
    if (type == ctFAT12BootSector || type == ctFAT16BootSector) {
        // The cast is unchecked, so components of these two kinds must be ComponentFATBootSector
        // objects.
        const auto& boot = static_cast<const ComponentFATBootSector&>(component);
        geometry.kind = type == ctFAT12BootSector ? fsFAT12 : fsFAT16;
        geometry.volumeStart = boot.getExtent().offset;
        // Multiplying before dividing scales to 512-byte sectors: 1000 sectors of 2048 bytes
        // become 4000.
        geometry.end = geometry.volumeStart + boot.totalSectors * boot.bytesPerSector / kSectorBytes;
        geometry.firstFAT = geometry.volumeStart + boot.firstFATSector();
        geometry.sectorsPerFAT = std::uint64_t{boot.sectorsPerFAT} * boot.bytesPerSector / kSectorBytes;
        geometry.numberOfFATs = boot.numberOfFATs;
        geometry.rootDirectory = geometry.volumeStart + boot.rootDirectorySector();
        geometry.dataStart = geometry.volumeStart + boot.firstDataSector();
        // The root region fills the gap up to the data area, so both positions have to be set
        // first.
        geometry.rootDirectorySectors = geometry.dataStart - geometry.rootDirectory;
        geometry.clusterSize = boot.clusterSize;
        geometry.clusterCount = boot.clusterCount;
        return geometry;
    }
    if (type == ctFAT32BootSector) {
        const auto& boot = static_cast<const ComponentFAT32BootSector&>(component);
        geometry.kind = fsFAT32;
        // Unlike the branch above, the component's own offset will not do here: a sector that
        // could be the backup lies behind the start of its volume.
        geometry.volumeStart = boot.volumeStart();
        geometry.end = geometry.volumeStart + boot.totalSectors * boot.bytesPerSector / kSectorBytes;
        geometry.firstFAT = geometry.volumeStart + boot.firstFATSector();
        geometry.sectorsPerFAT = std::uint64_t{boot.sectorsPerFAT} * boot.bytesPerSector / kSectorBytes;
        geometry.numberOfFATs = boot.numberOfFATs;
        geometry.dataStart = geometry.volumeStart + boot.firstDataSector();
        // FAT32 has no fixed root region: the sector count stays 0, and the root directory's real
        // place follows from rootCluster, which need not be the first cluster.
        geometry.rootDirectory = geometry.dataStart;
        geometry.clusterSize = boot.clusterSize;
        geometry.clusterCount = boot.clusterCount;
        geometry.rootCluster = boot.rootCluster;
        return geometry;
    }
    return std::nullopt;
}

} // namespace FileSystems
