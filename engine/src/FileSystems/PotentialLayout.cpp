#include "engine/src/FileSystems/PotentialLayout.h"

#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/FAT/BootSectorGeometry.h"
#include "engine/src/FileSystems/FAT/ChainSizeFit.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"
#include "engine/src/FileSystems/FAT/FATDirectoryEntry.h"
#include "engine/src/FileSystems/FAT/FATTableComponents.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <unordered_map>

namespace FileSystems {

namespace {

constexpr const char* kTag = "PotentialLayout";

EFileSystemKind tableKind(const Component& table)
{
    switch (table.getKind()) {
    case ctFAT12Table:
        return fsFAT12;
    case ctFAT16Table:
        return fsFAT16;
    case ctFAT32Table:
        return fsFAT32;
    default:
        return fsUnknown;
    }
}

// The clusters of the chain from first in one copy of a FAT12 or FAT16 table, up to its end
// mark; 0 when it runs into a free, reserved or bad entry, out of the table, round a loop, or
// past the steps the budget still allows (each step takes one).
std::uint64_t chainLength(const std::vector<std::uint16_t>& table, std::uint32_t first, std::uint32_t endMark,
                          std::uint64_t& budget)
{
    std::uint64_t clusters = 0;
    for (std::uint32_t cluster = first;;) {
        if (cluster < 2 || cluster >= table.size() || ++clusters > table.size() || budget == 0)
            return 0;
        --budget;
        const std::uint32_t next = table[cluster];
        if (next >= endMark)
            return clusters;
        cluster = next;
    }
}

} // namespace

void PotentialLayout::describe(std::ostream& stream) const
{
    stream << "FS " << fileSystemKindName(kind) << " DataStart " << dataStart << " ClusterSize " << clusterSize
           << " FATTable " << (fatTable ? "present" : "missing") << " BootSector "
           << (bootSector ? "present" : "missing") << " Directories " << directories.size() << " MinEOF " << minEOF
           << " MaxEOF " << maxEOF;
}

std::string PotentialLayout::description() const
{
    std::ostringstream text;
    describe(text);
    return text.str();
}

void PotentialLayout::logWithDirectories() const
{
    if (!Log::wouldLog(Log::kDebug))
        return;
    KV_LOG(kTag, Log::kDebug) << "  " << description();
    for (const ComponentFATDirectory* directory : directories)
        KV_LOG(kTag, Log::kDebug) << "    " << directory->description();
}

void PotentialLayout::computeScore()
{
    float value = bootSector ? 1.0f : 0.5f;
    if (!fatTable)
        value *= 0.8f;
    const std::size_t count = directories.size();
    if (count < 8)
        value *= static_cast<float>(9 - count) / 9.0f;
    score = value;
}

bool PotentialLayout::isRootSize(std::uint64_t sectors)
{
    for (std::uint32_t entries : kRootEntryCounts)
        if (sectors == entries / 16)
            return true;
    return false;
}

bool PotentialLayout::isConfirmed() const
{
    if (clusterSize == 0)
        return false;
    // The subdirectories whose "." entry names the cluster they lie in, by sector.
    std::vector<const ComponentFATDirectory*> all = directories;
    all.insert(all.end(), borrowed.begin(), borrowed.end());
    std::unordered_map<std::uint64_t, std::uint32_t> selfPlaced;
    for (const ComponentFATDirectory* directory : all) {
        const std::uint32_t self = directory->selfReference;
        const std::uint64_t sector = directory->getExtent().offset;
        if (self >= 2 && sector == clusterSector(self))
            selfPlaced.emplace(sector, self);
    }
    if (selfPlaced.empty())
        return false;
    for (const ComponentFATDirectory* directory : all) {
        const std::vector<std::uint8_t>& bytes = directory->entries;
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            FATDirectoryEntry entry;
            std::memcpy(entry.bytes.data(), bytes.data() + at, 32);
            const std::uint8_t attributes = entry.attributes();
            if (attributes == FATDirectoryEntry::kAttributeLongName ||
                (attributes & FATDirectoryEntry::kAttributeDirectory) == 0 || entry.nameByte(0) == 0)
                continue;
            // "." names the directory itself; ".." and every other entry name another one.
            if (entry.nameByte(0) == '.' && entry.nameByte(1) == ' ')
                continue;
            const std::uint32_t cluster = kind == fsFAT32 ? entry.firstCluster() : entry.clusterLow();
            if (cluster < 3)
                continue;
            const auto target = selfPlaced.find(clusterSector(cluster));
            if (target != selfPlaced.end() && target->second == cluster)
                return true;
        }
    }
    return false;
}

bool PotentialLayout::isProvenApart() const
{
    if (clusterSize == 0)
        return false;
    const bool dataStartPlaced = std::any_of(directories.begin(), directories.end(), [&](const ComponentFATDirectory* d) {
        return d->selfReference == 2 && d->getExtent().offset == dataStart;
    });
    // The room a candidate rebuilt from its table takes is what the table could count: its
    // own cluster size is not weighed against it.
    return dataStartPlaced && ChainSizeFit::bestSize(liveChains({}), kClusterSizes[0],
                                                     kClusterSizes[std::size(kClusterSizes) - 1]) == clusterSize;
}

std::uint32_t PotentialLayout::clusterSizeTheChainsFit(const std::vector<const ComponentFATDirectory*>& others) const
{
    const std::vector<ChainSizeFit::File> files = liveChains(others);
    if (files.empty())
        return 0;
    const std::size_t tableEntries = static_cast<const ComponentFATTable&>(*fatTable).getCopies().front().size();
    // The sizes whose clusters, over the room this candidate's clusters take, the table counts.
    const std::uint64_t roomBytes = (maxEOF > dataStart ? maxEOF - dataStart : 0) * kSectorBytes;
    std::uint32_t smallest = kClusterSizes[0];
    while (smallest < kClusterSizes[std::size(kClusterSizes) - 1] && roomBytes / smallest + 2 > tableEntries)
        smallest *= 2;
    return ChainSizeFit::bestSize(files, smallest, kClusterSizes[std::size(kClusterSizes) - 1]);
}

std::vector<ChainSizeFit::File> PotentialLayout::liveChains(const std::vector<const ComponentFATDirectory*>& others) const
{
    if (!fatTable || (fatTable->getKind() != ctFAT12Table && fatTable->getKind() != ctFAT16Table))
        return {};
    const auto& copies = static_cast<const ComponentFATTable&>(*fatTable).getCopies();
    if (copies.empty() || copies.front().size() <= 2)
        return {};
    const std::uint32_t endMark = fatTable->getKind() == ctFAT12Table ? 0xFF8 : 0xFFF8;
    std::vector<const ComponentFATDirectory*> all = directories;
    for (const ComponentFATDirectory* other : others) {
        const std::uint64_t sector = other->getExtent().offset;
        if (sector >= dataStart && sector < maxEOF && std::find(all.begin(), all.end(), other) == all.end())
            all.push_back(other);
    }
    // Entries from the medium may all lead into one long chain: the walks of every copy
    // together take a few steps per entry of the table at most.
    std::uint64_t budget = copies.size() * copies.front().size() * 4 + 65536;
    std::vector<ChainSizeFit::File> files;
    for (const ComponentFATDirectory* directory : all) {
        const std::vector<std::uint8_t>& bytes = directory->entries;
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            FATDirectoryEntry entry;
            std::memcpy(entry.bytes.data(), bytes.data() + at, 32);
            const std::uint8_t attributes = entry.attributes();
            if (attributes == FATDirectoryEntry::kAttributeLongName || entry.nameByte(0) == 0 || entry.isDeleted() ||
                (attributes & (FATDirectoryEntry::kAttributeDirectory | FATDirectoryEntry::kAttributeVolumeLabel)) != 0)
                continue;
            // Only a chain every copy agrees on.
            const std::uint64_t clusters = chainLength(copies.front(), entry.clusterLow(), endMark, budget);
            const bool agreed = std::all_of(copies.begin() + 1, copies.end(), [&](const std::vector<std::uint16_t>& copy) {
                return chainLength(copy, entry.clusterLow(), endMark, budget) == clusters;
            });
            if (clusters != 0 && agreed)
                files.push_back({entry.fileSize(), clusters});
        }
    }
    return files;
}

bool PotentialLayout::onClusterBoundary(std::uint64_t sector) const
{
    return clusterSize != 0 && sector >= dataStart && (sector - dataStart) * kSectorBytes % clusterSize == 0;
}

// Sectors without "." entry or root flag begin a further cluster of some directory: they fit
// on a cluster boundary of a candidate that other evidence already supports.
bool PotentialLayout::fitsFurtherCluster(std::uint64_t sector) const
{
    if (!onClusterBoundary(sector))
        return false;
    if (bootSector)
        return true;
    for (const ComponentFATDirectory* directory : directories)
        if (directory->selfReference != 0 || directory->root)
            return true;
    return false;
}

// Directory sectors without "." entry in cluster 2 of a candidate that only directories
// support: FAT12 and FAT16 keep their root before the data area and hand out cluster 2 first,
// so this is the root directory of a FAT32 volume (with or without a volume label). The
// volume's end then follows from its highest cluster, no longer bounded by the FAT12 or FAT16
// cluster count.
void PotentialLayout::becomeFAT32()
{
    kind = fsFAT32;
    std::uint64_t highest = 0;
    std::uint64_t highestSize = 0;
    for (const ComponentFATDirectory* directory : directories)
        if (directory->highCluster > highest) {
            highest = directory->highCluster;
            highestSize = directory->highClusterSize;
        }
    maxEOF = std::max(maxEOF, dataStart + (highest * clusterSize + highestSize) / kSectorBytes);
    KV_LOG(kTag, Log::kDebug) << description() << " - a root directory in cluster 2 makes it FAT32";
}

// The highest cluster number the candidate's data area can hold.
std::uint64_t PotentialLayout::highestCluster() const
{
    const std::uint64_t sectorsPerCluster = clusterSize / kSectorBytes;
    if (sectorsPerCluster == 0 || maxEOF < dataStart)
        return 0;
    return (maxEOF - dataStart) / sectorsPerCluster + 2;
}

bool PotentialLayout::tryAddDirectoryFAT1X(const ComponentFATDirectory& directory, bool strict) const
{
    const std::uint64_t sector = directory.getExtent().offset;
    const std::uint64_t end = sector + directory.validCount;
    const std::uint64_t sectorsPerCluster = clusterSize / kSectorBytes;
    if (sectorsPerCluster == 0 || maxEOF < end || highestCluster() < directory.highCluster)
        return false;
    if (sector >= dataStart) {
        if (directory.getExtent().length < sectorsPerCluster)
            return false;
        const std::uint32_t self = directory.selfReference;
        if (self != 0)
            return self >= 2 && sector == clusterSector(self);
        return !strict && fitsFurtherCluster(sector);
    }
    // Before the data area: the fixed root region, which is no cluster and has no "." entry.
    if (directory.selfReference != 0)
        return false;
    if (bootSector) {
        const std::optional<BootSectorGeometry> boot = BootSectorGeometry::of(*bootSector);
        return boot && sector == boot->rootDirectory;
    }
    // The root region lies between the FAT and the data area. Format tools clear the whole
    // region, so the directory's run (its entries and the empty sectors after them) reaches
    // the data area: a root region that would hold sectors of file data is too large.
    // Without a FAT, it is at most the largest root size before the data area.
    if (fatTable)
        return sector >= fatTable->getExtent().end() && end <= dataStart &&
               directory.getExtent().end() >= dataStart;
    return sector + kMaxRootSectors >= dataStart && sector + 2 <= dataStart && end <= dataStart;
}

bool PotentialLayout::tryAddDirectoryFAT32(const ComponentFATDirectory& directory, bool strict) const
{
    const std::uint64_t sector = directory.getExtent().offset;
    const std::uint64_t sectorsPerCluster = clusterSize / kSectorBytes;
    const std::uint64_t length = directory.getExtent().length;
    if (sectorsPerCluster == 0 || sector < dataStart || maxEOF < sector + length || length < sectorsPerCluster)
        return false;
    if (strict && directory.selfReference == 0 && !directory.root)
        return false;
    if (highestCluster() < directory.highCluster)
        return false;
    const std::uint32_t self = directory.selfReference;
    if (self != 0)
        return self >= 2 && sector == clusterSector(self);
    if (directory.root)
        return sector == dataStart;
    return fitsFurtherCluster(sector);
}

bool PotentialLayout::fitsDirectory(const ComponentFATDirectory& directory, bool strict) const
{
    if (kind == fsFAT12 || kind == fsFAT16)
        return tryAddDirectoryFAT1X(directory, strict);
    if (kind == fsFAT32)
        return tryAddDirectoryFAT32(directory, strict);
    return false;
}

bool PotentialLayout::tryAddDirectory(const ComponentFATDirectory& directory, bool strict)
{
    if (!fitsDirectory(directory, strict))
        return false;
    directories.push_back(&directory);
    KV_LOG(kTag, Log::kDebug) << description() << " - added directory " << directory.description();
    if ((kind == fsFAT12 || kind == fsFAT16) && !bootSector && !fatTable && directory.selfReference == 0 &&
        directory.getExtent().offset == dataStart)
        becomeFAT32();
    return true;
}

bool PotentialLayout::trySetFATTable(const Component& table)
{
    const EFileSystemKind type = tableKind(table);
    if (type == fsUnknown || (kind != fsUnknown && kind != type))
        return false;
    if (clusterSize < 512 || clusterSize > 65536)
        return false;
    const Extent extent = table.getExtent();
    const std::uint64_t end = extent.end();
    if (type == fsFAT32 ? end != dataStart : end >= dataStart)
        return false;
    if (bootSector) {
        const std::optional<BootSectorGeometry> boot = BootSectorGeometry::of(*bootSector);
        if (!boot || boot->kind != type || boot->firstFAT != extent.offset ||
            extent.length != boot->sectorsPerFAT * boot->numberOfFATs)
            return false;
    } else if (type != fsFAT32) {
        if (!isRootSize(dataStart - end))
            return false;
    }
    if (fatTable) {
        KV_LOG(kTag, Log::kError) << "Matching FAT table but already have a table";
        return false;
    }
    fatTable = &table;
    kind = type;
    KV_LOG(kTag, Log::kDebug) << description() << " - Set FATTable to " << table.description();
    return true;
}

bool PotentialLayout::clusterTwoPosition(const ComponentFATDirectory& directory, std::uint32_t clusterSize,
                                         std::uint64_t& bytePosition)
{
    const std::uint32_t self = directory.selfReference;
    if (self < 2)
        return false;
    const std::uint64_t sectorByte = directory.getExtent().offset * kSectorBytes;
    const std::uint64_t before = std::uint64_t{self - 2} * clusterSize;
    if (before > sectorByte)
        return false;
    bytePosition = sectorByte - before;
    return true;
}

bool PotentialLayout::matchDirectoryPair(const ComponentFATDirectory& first, const ComponentFATDirectory& second,
                                         std::uint64_t& dataStart, std::uint32_t& clusterSize)
{
    if (first.selfReference == 0 || second.selfReference == 0)
        return false;
    const bool inOrder = first.getExtent().offset <= second.getExtent().offset;
    const ComponentFATDirectory& a = inOrder ? first : second;
    const ComponentFATDirectory& b = inOrder ? second : first;
    if (a.selfReference >= b.selfReference)
        return false;
    const std::uint64_t distance = (b.getExtent().offset - a.getExtent().offset) * kSectorBytes;
    const std::uint64_t references = b.selfReference - a.selfReference;
    if (distance % references != 0)
        return false;
    const std::uint64_t size = distance / references;
    bool known = false;
    for (std::uint32_t candidate : kClusterSizes)
        known = known || candidate == size;
    if (!known)
        return false;
    std::uint64_t position = 0;
    if (!clusterTwoPosition(a, static_cast<std::uint32_t>(size), position))
        return false;
    dataStart = position / kSectorBytes;
    clusterSize = static_cast<std::uint32_t>(size);
    return true;
}

void PotentialLayout::fitKindToRoom(std::uint64_t limit)
{
    if (bootSector || fatTable || kind != fsFAT12 || clusterSize == 0 || limit <= dataStart)
        return;
    constexpr std::uint64_t kMostFAT12Clusters = 4084;
    if ((limit - dataStart) / (clusterSize / kSectorBytes) <= kMostFAT12Clusters)
        return;
    kind = fsFAT16;
    KV_LOG(kTag, Log::kDebug) << description() << " - its room holds more clusters than FAT12 counts";
}

void PotentialLayout::stretchToRoom(std::uint64_t limit)
{
    if (bootSector || fatTable || clusterSize == 0 || limit <= maxEOF)
        return;
    // Rebuilt from directories alone, a volume's end is only where the entries found reach:
    // the folders' later clusters, and the files they list, lie further on. The volume
    // reaches as far as its room, within what its kind can count.
    std::uint64_t end = limit;
    const std::uint64_t sectorsPerCluster = clusterSize / kSectorBytes;
    constexpr std::uint64_t kMostFAT12Clusters = 4084;
    constexpr std::uint64_t kMostFAT16Clusters = 65524;
    if (kind == fsFAT12)
        end = std::min(end, dataStart + kMostFAT12Clusters * sectorsPerCluster);
    else if (kind == fsFAT16)
        end = std::min(end, dataStart + kMostFAT16Clusters * sectorsPerCluster);
    if (end <= maxEOF)
        return;
    KV_LOG(kTag, Log::kDebug) << description() << " - stretched to sector " << end;
    maxEOF = end;
}

bool PotentialLayout::toFileSystemInfo(FileSystemInfo& record)
{
    if (kind == fsUnknown || clusterSize == 0)
        return false;
    record.kind = kind;
    record.blockSize = clusterSize;
    record.blockCount = maxEOF > dataStart ? (maxEOF - dataStart) * kSectorBytes / clusterSize : 0;
    record.end = maxEOF;
    computeScore();
    record.score = score;
    const std::optional<BootSectorGeometry> boot =
        bootSector ? BootSectorGeometry::of(*bootSector) : std::optional<BootSectorGeometry>();
    std::uint64_t start = dataStart;
    if (boot) {
        start = boot->volumeStart;
        record.fromBootSector = true;
        record.numberOfFATs = boot->numberOfFATs;
        const std::uint64_t fatOffset = (boot->firstFAT - start) * kSectorBytes;
        if (kind == fsFAT32) {
            record.fat32.lengthOfFAT = boot->sectorsPerFAT * kSectorBytes;
            record.fat32.offsetOfFirstFAT = fatOffset;
        } else {
            record.fat.lengthOfFAT = static_cast<std::uint32_t>(boot->sectorsPerFAT * kSectorBytes);
            record.fat.offsetOfFirstFAT = static_cast<std::uint32_t>(fatOffset);
            record.fat.offsetOfRootDirectory = static_cast<std::uint32_t>((boot->rootDirectory - start) * kSectorBytes);
            record.fat.lengthOfRootDirectory = static_cast<std::uint32_t>(boot->rootDirectorySectors * kSectorBytes);
        }
    } else if (fatTable) {
        const Extent table = fatTable->getExtent();
        start = table.offset;
        record.numberOfFATs = tableCopies(*fatTable);
        if (kind == fsFAT32) {
            record.fat32.lengthOfFAT = tableCopyLength(*fatTable) * kSectorBytes;
            record.fat32.offsetOfFirstFAT = 0;
        } else {
            record.fat.lengthOfFAT = static_cast<std::uint32_t>(tableCopyLength(*fatTable) * kSectorBytes);
            record.fat.offsetOfFirstFAT = 0;
            record.fat.offsetOfRootDirectory = static_cast<std::uint32_t>(table.length * kSectorBytes);
            record.fat.lengthOfRootDirectory = static_cast<std::uint32_t>((dataStart - table.end()) * kSectorBytes);
        }
    } else if (kind != fsFAT32) {
        // Neither boot sector nor FAT: an attached fixed root region is where the volume
        // starts, so that the root directory is read.
        for (const ComponentFATDirectory* directory : directories) {
            const std::uint64_t sector = directory->getExtent().offset;
            if (sector < dataStart && sector < start)
                start = sector;
        }
        record.fat.offsetOfRootDirectory = 0;
        record.fat.lengthOfRootDirectory = static_cast<std::uint32_t>((dataStart - start) * kSectorBytes);
    }
    record.start = start;
    record.relativeDataSector = dataStart - start;
    record.unconfirmed = !bootSector && !isConfirmed() && !isProvenApart();
    if (kind == fsFAT32) {
        std::uint32_t rootCluster = boot ? boot->rootCluster : 0;
        for (const ComponentFATDirectory* directory : directories)
            if (directory->root && directory->getExtent().offset >= dataStart)
                rootCluster = static_cast<std::uint32_t>((directory->getExtent().offset - dataStart) * kSectorBytes / clusterSize + 2);
        record.fat32.rootDirectoryCluster = rootCluster == 0 ? 2 : rootCluster;
    }
    mergeInto(record);
    return true;
}

void PotentialLayout::mergeInto(FileSystemInfo& record) const
{
    for (const ComponentFATDirectory* directory : directories) {
        const Extent extent = directory->getExtent();
        if (extent.offset >= record.start && extent.offset <= record.end)
            record.SR.add(Extent{extent.offset - record.start, extent.length});
    }
}

} // namespace FileSystems
