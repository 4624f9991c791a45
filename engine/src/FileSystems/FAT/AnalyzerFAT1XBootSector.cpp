#include "engine/src/FileSystems/FAT/AnalyzerFAT1XBootSector.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/FAT/ComponentFATBootSector.h"
#include "engine/src/FileSystems/FAT/FATBootSectorChecks.h"

#include <cstring>

namespace FileSystems {

std::unique_ptr<Component> AnalyzerFAT1XBootSector::analyze(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                                            Utils::DataView& view)
{
    if (Utils::readLittleEndian16(sector + 510) != 0xAA55 || std::memcmp(sector + 54, "FAT", 3) != 0)
        return nullptr;
    const bool fat12 = std::memcmp(sector + 54, "FAT12   ", 8) == 0;
    if (!fat12 && std::memcmp(sector + 54, "FAT16   ", 8) != 0)
        return nullptr;
    const std::uint32_t bytesPerSector = Utils::readLittleEndian16(sector + 11);
    const std::uint32_t sectorsPerCluster = sector[13];
    const std::uint32_t reserved = Utils::readLittleEndian16(sector + 14);
    if (!isFATSectorSize(bytesPerSector) || !isFATClusterFactor(sectorsPerCluster) || reserved < 1 || reserved > 128)
        return nullptr;
    // FAT12 takes the same cluster sizes as FAT16: mkfs.vfat makes FAT12 volumes with clusters
    // of up to 64 KiB.
    if (bytesPerSector * sectorsPerCluster > 65536u)
        return nullptr;
    // A volume without a FAT cannot be used, whatever else the sector says.
    if (sector[16] == 0 || Utils::readLittleEndian16(sector + 22) == 0)
        return nullptr;
    std::unique_ptr<ComponentFATBootSector> boot;
    if (fat12)
        boot = std::make_unique<ComponentFAT12BootSector>(sector, sectorNumber);
    else
        boot = std::make_unique<ComponentFAT16BootSector>(sector, sectorNumber);
    // The copies are counted on the medium too (after the sector's bytes are taken: reading
    // may move the view's buffer).
    const std::uint64_t copyLength = std::uint64_t{boot->sectorsPerFAT} * bytesPerSector / kSectorSize;
    boot->setNumberOfFATs(countFATCopies(view, sectorNumber + boot->firstFATSector(), copyLength, boot->numberOfFATs));
    if (boot->clusterCount == 0)
        boot->setTotalSectors(totalSectorsShown(view, sectorNumber, bytesPerSector, boot->metadataSectors(),
                                                boot->sectorsPerFAT, sectorsPerCluster, fat12 ? 12 : 16));
    return boot;
}

} // namespace FileSystems
