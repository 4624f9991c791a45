/*
 * Reads the parameter block of a FAT12 or FAT16 boot sector and derives from it the cluster count
 * and where the first FAT, the root directory and the data area begin. The constructor fills the
 * fields and then counts the clusters; each setter replaces one field and counts again. The
 * positions are not stored but worked out from the current fields on each call, so they follow a
 * changed FAT count too.
 */
#include "engine/src/FileSystems/FAT/ComponentFATBootSector.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/SectorSize.h"

namespace FileSystems {

ComponentFATBootSector::ComponentFATBootSector(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                               EComponentType kind)
    : Component(Extent{sectorNumber, 1}, kind)
{
    bytesPerSector = Utils::readLittleEndian16(sector + 11);
    totalSectors = Utils::readLittleEndian16(sector + 19);
    // A 16-bit total of 0 means that the size is in the 32-bit field.
    if (totalSectors == 0)
        totalSectors = Utils::readLittleEndian32(sector + 32);
    numberOfFATs = sector[16];
    sectorsPerFAT = Utils::readLittleEndian16(sector + 22);
    sectorsPerCluster = sector[13];
    reservedSectors = Utils::readLittleEndian16(sector + 14);
    const std::uint32_t rootEntries = Utils::readLittleEndian16(sector + 17);
    // Each entry takes 32 bytes, so 224 entries fill 14 sectors of 512 bytes; a sector size of 0
    // must not reach the division.
    rootDirectorySectors = bytesPerSector == 0 ? 0 : rootEntries * 32 / bytesPerSector;
    clusterSize = bytesPerSector * sectorsPerCluster;
    // Must come last, as it reads the fields set above.
    countClusters();
}

void ComponentFATBootSector::setNumberOfFATs(std::uint32_t copies)
{
    numberOfFATs = copies;
    countClusters();
}

void ComponentFATBootSector::setTotalSectors(std::uint64_t sectors)
{
    totalSectors = sectors;
    countClusters();
}

std::uint64_t ComponentFATBootSector::metadataSectors() const
{
    return std::uint64_t{reservedSectors} + std::uint64_t{numberOfFATs} * sectorsPerFAT + rootDirectorySectors;
}

void ComponentFATBootSector::countClusters()
{
    clusterCount = 0;
    const std::uint64_t metadata = metadataSectors();
    // A clusterSize other than 0 also rules out dividing by a sectorsPerCluster of 0. With 2880
    // sectors, 33 of them metadata, and one sector per cluster, 2847 clusters remain.
    if (clusterSize != 0 && totalSectors > metadata)
        clusterCount = static_cast<std::uint32_t>((totalSectors - metadata) / sectorsPerCluster);
}

std::uint64_t ComponentFATBootSector::toStandardSectors(std::uint64_t volumeSectors) const
{
    // Volume sector 3 of 2048 bytes becomes sector 12 of 512 bytes.
    return volumeSectors * bytesPerSector / kSectorBytes;
}

std::uint64_t ComponentFATBootSector::firstFATSector() const
{
    return toStandardSectors(reservedSectors);
}

std::uint64_t ComponentFATBootSector::rootDirectorySector() const
{
    return toStandardSectors(std::uint64_t{reservedSectors} + std::uint64_t{numberOfFATs} * sectorsPerFAT);
}

std::uint64_t ComponentFATBootSector::firstDataSector() const
{
    return toStandardSectors(std::uint64_t{reservedSectors} + std::uint64_t{numberOfFATs} * sectorsPerFAT +
                             rootDirectorySectors);
}

void ComponentFATBootSector::describe(std::ostream& stream) const
{
    stream << (getKind() == ctFAT12BootSector ? "FAT12BS " : "FAT16BS ") << m_extent << ": FAT " << firstFATSector()
           << " Root " << rootDirectorySector() << " Data " << firstDataSector() << " ClusterSize " << clusterSize
           << " ClusterCount " << clusterCount;
}

} // namespace FileSystems
