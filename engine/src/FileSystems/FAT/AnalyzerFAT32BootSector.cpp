/*
 * Turns a sector that passes the FAT32 signature, type text and parameter checks into a
 * boot-sector component, then corrects it from what the medium shows. The order matters:
 * couldBeBackup decides what volumeStart returns, and the searches for FAT copies and for the
 * volume's size both start from there. Last, the sector named by the backup field is compared with
 * this one and attached as a child if identical.
 */
#include "engine/src/FileSystems/FAT/AnalyzerFAT32BootSector.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/FATBootSectorChecks.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <array>
#include <cstring>

namespace FileSystems {

bool AnalyzerFAT32BootSector::couldBeBackup(const ComponentFAT32BootSector& boot, Utils::DataView& view)
{
    const std::uint64_t sector = boot.getExtent().offset;
    const std::uint64_t backup = boot.backupOffset();
    // A backup offset larger than the sector number would make sector - backup wrap below zero.
    if (backup == 0 || backup > sector)
        return false;
    // Either FAT copy may be damaged: the first one whose start is found decides.
    const std::uint64_t copyLength = std::uint64_t{boot.sectorsPerFAT} * boot.bytesPerSector / kSectorBytes;
    const std::uint32_t copies = boot.numberOfFATs < 2 ? boot.numberOfFATs : 2;
    const auto tableStartsAt = [&view](std::uint64_t at) {
        const std::uint8_t* bytes = readSector(view, at);
        return bytes && isFirstFAT32Sector(bytes);
    };
    // The place after the boot sector itself is tried first for each copy. With the sector at
    // 2054, a backup offset of 6 and 32 reserved sectors, 2086 is tested and then 2080; a table
    // found only at 2080 means the volume starts at 2048. An unreadable sector counts as no table.
    for (std::uint32_t copy = 0; copy < copies; ++copy) {
        const std::uint64_t offset = boot.firstFATSector() + copy * copyLength;
        if (tableStartsAt(sector + offset))
            return false;
        if (tableStartsAt(sector - backup + offset))
            return true;
    }
    return false;
}

std::unique_ptr<Component> AnalyzerFAT32BootSector::analyze(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                                            Utils::DataView& view)
{
    if (Utils::readLittleEndian16(sector + 510) != 0xAA55 || std::memcmp(sector + 82, "FAT32", 5) != 0)
        return nullptr;
    const std::uint32_t bytesPerSector = Utils::readLittleEndian16(sector + 11);
    const std::uint32_t sectorsPerCluster = sector[13];
    const std::uint32_t reserved = Utils::readLittleEndian16(sector + 14);
    if (!isFATSectorSize(bytesPerSector) || !isFATClusterFactor(sectorsPerCluster) || reserved < 1 || reserved > 8192)
        return nullptr;
    // Caps a cluster at 64 KiB: 512 bytes times 128 sectors just passes, 1024 times 128 does not.
    if (bytesPerSector * sectorsPerCluster > 65536u)
        return nullptr;
    // A volume without a FAT cannot be used, whatever else the sector says.
    if (sector[16] == 0 || Utils::readLittleEndian32(sector + 36) == 0)
        return nullptr;
    auto boot = std::make_unique<ComponentFAT32BootSector>(sector, sectorNumber);
    // Reading another sector may move the view's buffer: compare against a copy.
    std::array<std::uint8_t, kSectorSize> original{};
    std::memcpy(original.data(), sector, kSectorSize);
    boot->couldBeBackup = couldBeBackup(*boot, view);
    // The copies are counted on the medium too.
    const std::uint64_t copyLength = std::uint64_t{boot->sectorsPerFAT} * bytesPerSector / kSectorSize;
    // Must come before the size is estimated, since metadataSectors multiplies by the number of
    // FATs. The setter also recounts the clusters, which the next test reads.
    boot->setNumberOfFATs(
        countFATCopies(view, boot->volumeStart() + boot->firstFATSector(), copyLength, boot->numberOfFATs));
    if (boot->clusterCount == 0)
        boot->setTotalSectors(totalSectorsShown(view, boot->volumeStart(), bytesPerSector, boot->metadataSectors(),
                                                boot->sectorsPerFAT, sectorsPerCluster, 32));
    const std::uint64_t backup = boot->backupOffset();
    // With an offset of 0 the sector would be compared with itself and become its own child.
    if (backup != 0) {
        const std::uint8_t* copy = readSector(view, sectorNumber + backup);
        if (copy && std::memcmp(copy, original.data(), kSectorSize) == 0) {
            auto child = std::make_unique<ComponentFAT32BootSector>(copy, sectorNumber + backup, true);
            // Makes the child's volumeStart point back to this sector rather than to its own.
            child->couldBeBackup = true;
            boot->children.push_back(std::move(child));
        }
    }
    return boot;
}

} // namespace FileSystems
