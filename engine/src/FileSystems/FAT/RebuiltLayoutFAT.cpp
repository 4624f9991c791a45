#include "engine/src/FileSystems/FAT/RebuiltLayoutFAT.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "core/src/DataView.h"
#include "engine/src/FileSystems/EComponentType.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"
#include "engine/src/FileSystems/FAT/FATTableComponents.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>

namespace FileSystems {

namespace {

constexpr const char* kTag = "LayoutAnalyzerImpl";
// Directories of the record tried against a table, at most.
constexpr std::uint32_t kMaxTriedDirectories = 1024;
// Sectors before a FAT16 root region searched for a table start: two copies of the most a
// copy holds.
constexpr std::uint64_t kFAT16ProbeSectors = 512;
constexpr std::uint64_t kFAT16CopySectors = 256;
// Sectors before a FAT32 data area searched for a table start, and the sectors of a copy's
// used part read at most.
constexpr std::uint64_t kFAT32ProbeSectors = 65536;
constexpr std::uint64_t kFAT32CopySectors = 2097152;

// The table component of a FAT kind; false for other kinds.
bool tableKind(EFileSystemKind kind, EComponentType& table)
{
    switch (kind) {
    case fsFAT12:
        table = ctFAT12Table;
        return true;
    case fsFAT16:
        table = ctFAT16Table;
        return true;
    case fsFAT32:
        table = ctFAT32Table;
        return true;
    default:
        return false;
    }
}

} // namespace

bool RebuiltLayoutFAT::looksUsed(const std::uint8_t* sector, std::uint64_t index)
{
    // Entries link mostly to the clusters right behind them, or end a chain; bytes of no
    // table (a damaged copy's, random ones) point anywhere.
    std::uint32_t used = 0;
    std::uint32_t linked = 0;
    for (std::uint32_t i = 0; i < kSectorBytes / 2; ++i) {
        const std::uint32_t value = Utils::readLittleEndian16(sector + 2 * i);
        if (value == 0)
            continue;
        ++used;
        const std::uint64_t cluster = index * (kSectorBytes / 2) + i;
        if (value >= 0xFFF8 || (value > cluster && value <= cluster + kSectorBytes / 2))
            ++linked;
    }
    return used != 0 && linked * 2 >= used;
}

std::unique_ptr<Component> RebuiltLayoutFAT::probeFAT16(const FileSystemInfo& record, Utils::DataView& view)
{
    const std::uint64_t lowest = record.start > kFAT16ProbeSectors ? record.start - kFAT16ProbeSectors : 1;
    for (std::uint64_t start = record.start; start-- > lowest;) {
        const std::uint8_t* first = view.getData(start * kSectorBytes, kSectorBytes);
        if (!first || first[0] != 0xF8 || !isFirstFAT16Sector(first))
            continue;
        // The used part: up to a sector of zeros (the free tail) or one no table holds.
        std::uint64_t length = 1;
        while (length < kFAT16CopySectors && start + length < record.start) {
            const std::uint8_t* next = view.getData((start + length) * kSectorBytes, kSectorBytes);
            if (!next || !looksUsed(next, length))
                break;
            ++length;
        }
        std::vector<std::uint16_t> entries;
        if (!readFAT16(view, start, length, entries) || !countFAT16Chains(entries).believable())
            continue;
        auto table = std::make_unique<ComponentFAT16Table>(start);
        table->addCopy(std::move(entries));
        return table;
    }
    return nullptr;
}

std::unique_ptr<Component> RebuiltLayoutFAT::probeFAT32(const FileSystemInfo& record, Utils::DataView& view)
{
    const std::uint64_t dataStart = record.start + record.relativeDataSector;
    const std::uint64_t lowest = dataStart > kFAT32ProbeSectors ? dataStart - kFAT32ProbeSectors : 1;
    for (std::uint64_t start = dataStart; start-- > lowest;) {
        const std::uint8_t* first = view.getData(start * kSectorBytes, kSectorBytes);
        if (!first || !isFirstFAT32Sector(first))
            continue;
        // The used part: up to a sector of zeros (the free tail) or one no table holds.
        std::uint64_t length = 1;
        while (length < kFAT32CopySectors && start + length < dataStart) {
            const std::uint8_t* next = view.getData((start + length) * kSectorBytes, kSectorBytes);
            if (!next || !isPlausibleFAT32Sector(next) ||
                std::all_of(next, next + kSectorBytes, [](std::uint8_t b) { return b == 0; }))
                break;
            ++length;
        }
        FAT32CensusCache cache;
        if (!countFAT32Chains(cache, view, start, length).believable())
            continue;
        return std::make_unique<ComponentFAT32Table>(start, static_cast<std::uint32_t>(length), 1);
    }
    return nullptr;
}

bool RebuiltLayoutFAT::inUse(const Component& table, std::uint32_t cluster, Utils::DataView& view)
{
    if (table.getKind() != ctFAT32Table) {
        const auto& copies = static_cast<const ComponentFATTable&>(table).getCopies();
        if (copies.empty() || cluster >= copies.front().size())
            return false;
        const std::uint32_t value = copies.front()[cluster];
        const std::uint32_t bad = table.getKind() == ctFAT12Table ? 0xFF7 : 0xFFF7;
        return value >= 2 && value != bad && (value < bad - 7 || value > bad);
    }
    const auto& fat32 = static_cast<const ComponentFAT32Table&>(table);
    if (cluster / 128 >= fat32.sectorsPerFAT)
        return false;
    const std::uint8_t* sector = view.getData((table.getExtent().offset + cluster / 128) * kSectorBytes, kSectorBytes);
    if (!sector)
        return false;
    const std::uint32_t value = Utils::readLittleEndian32(sector + 4 * (cluster % 128)) & 0x0FFFFFFF;
    return value >= 2 && (value < 0x0FFFFFF0 || value > 0x0FFFFFF7);
}

bool RebuiltLayoutFAT::holdsDirectories(const FileSystemInfo& record, const Component& table, const Components& components,
                                        Utils::DataView& view)
{
    if (record.blockSize < kSectorBytes)
        return false;
    const std::uint64_t sectorsPerCluster = record.blockSize / kSectorBytes;
    const std::uint64_t dataStart = record.start + record.relativeDataSector;
    std::uint32_t tried = 0;
    // The directories that begin in the record's data area on a cluster boundary: each
    // one's first cluster (a folder's, by its "."; the FAT32 root's) is in use.
    for (auto it = components.lower_bound(dataStart); it != components.end() && it->first < record.end; ++it) {
        if (it->second->getKind() != ctFATDirectory)
            continue;
        const auto& directory = static_cast<const ComponentFATDirectory&>(*it->second);
        if ((directory.selfReference == 0 && !directory.root) || (it->first - dataStart) % sectorsPerCluster != 0)
            continue;
        const std::uint64_t cluster = (it->first - dataStart) / sectorsPerCluster + 2;
        if (cluster > 0x0FFFFFF5 || !inUse(table, static_cast<std::uint32_t>(cluster), view))
            return false;
        if (++tried >= kMaxTriedDirectories)
            break;
    }
    return tried != 0;
}

bool RebuiltLayoutFAT::attach(FileSystemInfo& record, const Components& components, Utils::DataView& view)
{
    EComponentType wanted = ctFAT16Table;
    if (!tableKind(record.kind, wanted) || record.numberOfFATs != 0 || record.fromBootSector)
        return false;
    const std::uint64_t dataStart = record.start + record.relativeDataSector;
    // The closest table before the data start.
    const Component* table = nullptr;
    for (auto it = components.begin(); it != components.end() && it->first < dataStart; ++it) {
        const Component& candidate = *it->second;
        // A layout rebuilt from a few directories may be counted FAT12 where its table is
        // FAT16's: the table tells.
        const bool fits = candidate.getKind() == wanted || (wanted == ctFAT12Table && candidate.getKind() == ctFAT16Table);
        if (!fits || tableCopies(candidate) == 0 || tableCopyLength(candidate) == 0 ||
            candidate.getExtent().end() > dataStart)
            continue;
        table = &candidate;
    }
    // A FAT16 table whose next copy is damaged at random measures on into it, and the census
    // refuses the two together: its first copy is read as far as its used part goes.
    std::unique_ptr<Component> probed;
    if (!table && record.kind == fsFAT16) {
        probed = probeFAT16(record, view);
        table = probed.get();
    }
    // A FAT32 table whose tail holds bytes of no table is measured too short to be one.
    if (!table && record.kind == fsFAT32) {
        probed = probeFAT32(record, view);
        table = probed.get();
    }
    if (!table || !holdsDirectories(record, *table, components, view))
        return false;
    const std::uint64_t tableStart = table->getExtent().offset;
    if (tableStart < record.start) {
        // The record's positions count from its start: all move by what it moves back.
        const std::uint64_t shift = record.start - tableStart;
        ExtentSet moved;
        for (const Extent& extent : record.SR)
            moved.add(Extent{extent.offset + shift, extent.length});
        record.SR = moved;
        record.relativeDataSector += shift;
        if (record.kind != fsFAT32 && record.fat.lengthOfRootDirectory != 0)
            record.fat.offsetOfRootDirectory += static_cast<std::uint32_t>(shift * kSectorBytes);
        record.start = tableStart;
    }
    // A record whose fixed root region went to another candidate (the boot sector's) reads
    // it where a root directory was found between the table and the data start.
    if (record.kind != fsFAT32 && record.fat.lengthOfRootDirectory == 0) {
        for (auto it = components.lower_bound(table->getExtent().end()); it != components.end() && it->first < dataStart;
             ++it) {
            if (it->second->getKind() != ctFATDirectory || !static_cast<const ComponentFATDirectory&>(*it->second).root)
                continue;
            record.fat.offsetOfRootDirectory = static_cast<std::uint32_t>((it->first - record.start) * kSectorBytes);
            record.fat.lengthOfRootDirectory = static_cast<std::uint32_t>((dataStart - it->first) * kSectorBytes);
            record.SR.add(Extent{it->first - record.start, dataStart - it->first});
            break;
        }
    }
    if (record.kind == fsFAT12 && table->getKind() == ctFAT16Table) {
        // Its clusters run as far as the table counts them, within the view.
        record.kind = fsFAT16;
        const std::uint64_t sectorsPerCluster = record.blockSize / kSectorBytes;
        const std::uint64_t entries = static_cast<const ComponentFATTable&>(*table).getCopies().front().size();
        const std::uint64_t viewEnd = view.getUnitCount() * view.getUnitSize() / kSectorBytes;
        const std::uint64_t end = std::min(viewEnd, dataStart + (entries > 2 ? entries - 2 : 0) * sectorsPerCluster);
        if (end > record.end && sectorsPerCluster != 0) {
            record.end = end;
            record.blockCount = (end - dataStart) / sectorsPerCluster;
        }
    }
    record.numberOfFATs = tableCopies(*table);
    const std::uint64_t fatOffset = (tableStart - record.start) * kSectorBytes;
    const std::uint64_t fatLength = tableCopyLength(*table) * kSectorBytes;
    if (record.kind == fsFAT32) {
        record.fat32.offsetOfFirstFAT = fatOffset;
        record.fat32.lengthOfFAT = fatLength;
    } else {
        record.fat.offsetOfFirstFAT = static_cast<std::uint32_t>(fatOffset);
        record.fat.lengthOfFAT = static_cast<std::uint32_t>(fatLength);
    }
    KV_LOG(kTag, Log::kInfo) << "FAT table at sector " << tableStart << " shows in use the cluster of every directory "
                             << "of " << record.description() << ": its chains are the volume's";
    return true;
}

} // namespace FileSystems
