/*
 * Reads the FAT32 parameters out of a boot sector and derives cluster count and layout from them.
 * Counts stay in the volume's own sectors, while the position methods convert to 512-byte ones.
 * clusterCount depends on the number of FATs and the total size, so a correction to either goes
 * through its setter, which counts again; assigning the public field directly would leave the
 * count stale.
 */
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <limits>

namespace FileSystems {

ComponentFAT32BootSector::ComponentFAT32BootSector(const std::uint8_t* sector, std::uint64_t sectorNumber, bool backup)
    : Component(Extent{sectorNumber, 1}, backup ? ctFAT32BackupBootSector : ctFAT32BootSector)
{
    bytesPerSector = Utils::readLittleEndian16(sector + 11);
    totalSectors = Utils::readLittleEndian16(sector + 19);
    // A zero 16-bit total means that the size is in the 32-bit field.
    if (totalSectors == 0)
        totalSectors = Utils::readLittleEndian32(sector + 32);
    numberOfFATs = sector[16];
    sectorsPerFAT = Utils::readLittleEndian32(sector + 36);
    sectorsPerCluster = sector[13];
    reservedSectors = Utils::readLittleEndian16(sector + 14);
    rootCluster = Utils::readLittleEndian32(sector + 44);
    backupBootSector = Utils::readLittleEndian16(sector + 50);
    fsInformationSector = Utils::readLittleEndian16(sector + 48);
    clusterSize = bytesPerSector * sectorsPerCluster;
    // Has to come last, as it uses the sizes and counts read above.
    countClusters();
}

void ComponentFAT32BootSector::setNumberOfFATs(std::uint32_t copies)
{
    numberOfFATs = copies;
    countClusters();
}

void ComponentFAT32BootSector::setTotalSectors(std::uint64_t sectors)
{
    totalSectors = sectors;
    countClusters();
}

std::uint64_t ComponentFAT32BootSector::metadataSectors() const
{
    // Widened to 64 bits first, since a 32-bit sectorsPerFAT times the number of FATs can
    // overflow.
    return std::uint64_t{sectorsPerFAT} * numberOfFATs + reservedSectors;
}

void ComponentFAT32BootSector::countClusters()
{
    clusterCount = 0;
    const std::uint64_t metadata = metadataSectors();
    // A non-zero clusterSize also rules out dividing by a zero sectorsPerCluster. Metadata that
    // fills or exceeds the volume leaves the count at 0 instead of wrapping.
    if (clusterSize != 0 && totalSectors > metadata) {
        // With 66032 sectors in total, two FATs of 1000, 32 reserved sectors and 8 sectors per
        // cluster, this is (66032 - 2032) / 8 = 8000. A partial cluster at the end is dropped.
        const std::uint64_t count = (totalSectors - metadata) / sectorsPerCluster;
        // Saturates, because a 64-bit total can give more clusters than the field holds.
        clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    }
}

std::uint64_t ComponentFAT32BootSector::backupOffset() const
{
    return std::uint64_t{backupBootSector} * bytesPerSector / kSectorBytes;
}

std::uint64_t ComponentFAT32BootSector::volumeStart() const
{
    const std::uint64_t offset = backupOffset();
    // couldBeBackup has to be settled before callers rely on this result. An offset beyond the
    // sector's own position is ignored, as the subtraction would wrap.
    if (couldBeBackup && offset <= m_extent.offset)
        return m_extent.offset - offset;
    return m_extent.offset;
}

std::uint64_t ComponentFAT32BootSector::firstFATSector() const
{
    // 32 reserved sectors of 2048 bytes put the first FAT at 128.
    return std::uint64_t{reservedSectors} * bytesPerSector / kSectorBytes;
}

std::uint64_t ComponentFAT32BootSector::firstDataSector() const
{
    // Follows numberOfFATs, so the data area moves when setNumberOfFATs corrects the copies.
    return (std::uint64_t{sectorsPerFAT} * numberOfFATs + reservedSectors) * bytesPerSector / kSectorBytes;
}

void ComponentFAT32BootSector::describe(std::ostream& stream) const
{
    stream << "FAT32BS " << m_extent << ": FAT " << firstFATSector() << " Data " << firstDataSector()
           << " ClusterSize " << clusterSize << " ClusterCount " << clusterCount << " RootCluster " << rootCluster;
}

} // namespace FileSystems
