#include "engine/src/FileSystems/CandidateMap.h"

#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/FAT/BootSectorGeometry.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace FileSystems {

namespace {

constexpr const char* kTag = "PotentialLayout";
// A fixed root region holds at most 65,535 entries of 32 bytes.
constexpr std::uint64_t kMaxFixedRootSectors = 65536 * 32 / kSectorBytes;

PotentialLayout& insert(CandidateMap& map, std::unique_ptr<PotentialLayout> candidate)
{
    PotentialLayout& added = *candidate;
    const std::uint64_t key = candidate->dataStart;
    map.emplace(key, std::move(candidate));
    KV_LOG(kTag, Log::kDebug) << "Added " << added.description();
    return added;
}

// Offers the table to the candidates at one data start; true when one took it.
bool offerTable(CandidateMap& map, std::uint64_t dataStart, const Component& table)
{
    const auto [first, last] = map.equal_range(dataStart);
    for (auto it = first; it != last; ++it)
        if (it->second->trySetFATTable(table))
            return true;
    return false;
}

std::uint64_t clusterSectors(std::uint64_t clusters, std::uint32_t clusterSize)
{
    return clusters * clusterSize / kSectorBytes;
}

// FAT12 and FAT16 tables: entries per copy from the copy length h, and the largest cluster.
void addCandidatesFromFAT1XTable(CandidateMap& map, const Component& table, EFileSystemKind kind)
{
    const std::uint64_t end = table.getExtent().end();
    // A boot sector fixes where its FATs lie whatever the size of its root region (mkfs.vfat
    // gives a volume of 32 KiB clusters a root of 1,024 entries): the table belongs to the
    // boot sector's candidate. Left to make candidates of its own, it would make a second
    // volume at the FAT that reads the real root directory with a wrong data start.
    const auto first = map.upper_bound(end);
    const auto last = end > std::numeric_limits<std::uint64_t>::max() - kMaxFixedRootSectors
                          ? map.end()
                          : map.upper_bound(end + kMaxFixedRootSectors);
    for (auto it = first; it != last; ++it)
        if (it->second->bootSector && it->second->trySetFATTable(table))
            return;
    for (std::uint32_t rootEntries : PotentialLayout::kRootEntryCounts)
        if (offerTable(map, end + rootEntries / 16, table))
            return;
    const auto& fat = static_cast<const ComponentFATTable&>(table);
    const std::uint64_t copies = fat.getCopies().size();
    const std::uint64_t copyLength = copies == 0 ? 0 : table.getExtent().length / copies;
    const std::uint64_t entries = kind == fsFAT12 ? copyLength * 1024 / 3 : copyLength * 256;
    const std::uint64_t fewer = copyLength == 0 ? 0 : (kind == fsFAT12 ? (copyLength - 1) * 1024 / 3 : entries - 256);
    for (std::uint32_t clusterSize : PotentialLayout::kClusterSizes) {
        for (std::uint32_t rootEntries : PotentialLayout::kRootEntryCounts) {
            auto candidate = std::make_unique<PotentialLayout>();
            candidate->kind = kind;
            candidate->dataStart = end + rootEntries / 16;
            candidate->clusterSize = clusterSize;
            candidate->fatTable = &table;
            candidate->maxEOF = candidate->dataStart + clusterSectors(entries, clusterSize);
            candidate->minEOF = candidate->dataStart + clusterSectors(fewer, clusterSize);
            insert(map, std::move(candidate));
        }
    }
}

// Calls visit on every FAT candidate that could take the directory, from the highest data
// start down, while it answers true: the candidates whose data start is at most the
// directory's sector + the largest root size. A subdirectory's "." entry fixes the data start for each cluster
// size, so only those few data starts are looked up; one with a self reference of 1 fits
// nowhere. Only directories without "." entry walk the candidates one by one.
template <class Visit>
void forCandidatesBelow(CandidateMap& map, const ComponentFATDirectory& directory, Visit visit)
{
    const auto visitRange = [&](CandidateMap::iterator first, CandidateMap::iterator last) {
        for (auto it = last; it != first;) {
            --it;
            PotentialLayout& candidate = *it->second;
            if (candidate.kind != fsFAT12 && candidate.kind != fsFAT16 && candidate.kind != fsFAT32)
                continue;
            if (!visit(candidate))
                return false;
        }
        return true;
    };
    const std::uint64_t sector = directory.getExtent().offset;
    const std::uint32_t self = directory.selfReference;
    if (self == 1)
        return;
    if (self >= 2) {
        std::uint64_t previous = std::numeric_limits<std::uint64_t>::max();
        for (std::uint32_t clusterSize : PotentialLayout::kClusterSizes) {
            const std::uint64_t before = std::uint64_t{self - 2} * clusterSize / kSectorBytes;
            if (before > sector)
                break;
            const std::uint64_t dataStart = sector - before;
            if (dataStart == previous)
                continue;
            previous = dataStart;
            const auto [first, last] = map.equal_range(dataStart);
            if (!visitRange(first, last))
                return;
        }
        return;
    }
    // A fixed root region lies at most the largest root size before the data area.
    constexpr std::uint64_t reach = PotentialLayout::kMaxRootSectors;
    const auto last =
        sector > std::numeric_limits<std::uint64_t>::max() - reach ? map.end() : map.upper_bound(sector + reach);
    visitRange(map.begin(), last);
}

} // namespace

void addCandidatesFromBootSector(CandidateMap& map, const Component& bootSector)
{
    const std::optional<BootSectorGeometry> boot = BootSectorGeometry::of(bootSector);
    if (!boot)
        return;
    auto candidate = std::make_unique<PotentialLayout>();
    candidate->kind = boot->kind;
    candidate->dataStart = boot->dataStart;
    candidate->clusterSize = boot->clusterSize;
    candidate->bootSector = &bootSector;
    candidate->maxEOF = boot->dataStart + clusterSectors(boot->clusterCount, boot->clusterSize);
    candidate->minEOF = candidate->maxEOF;
    insert(map, std::move(candidate));
}

void addCandidatesFromFAT32Table(CandidateMap& map, const Component& table)
{
    const std::uint64_t dataStart = table.getExtent().end();
    if (offerTable(map, dataStart, table))
        return;
    const std::uint64_t entries = std::uint64_t{static_cast<const ComponentFAT32Table&>(table).sectorsPerFAT} * 128;
    for (std::uint32_t clusterSize : PotentialLayout::kClusterSizes) {
        auto candidate = std::make_unique<PotentialLayout>();
        candidate->kind = fsFAT32;
        candidate->dataStart = dataStart;
        candidate->clusterSize = clusterSize;
        candidate->fatTable = &table;
        candidate->maxEOF = dataStart + clusterSectors(entries, clusterSize);
        candidate->minEOF = dataStart + clusterSectors(entries - 128, clusterSize);
        insert(map, std::move(candidate));
    }
}

void addCandidatesFromFAT16Table(CandidateMap& map, const Component& table)
{
    addCandidatesFromFAT1XTable(map, table, fsFAT16);
}

void addCandidatesFromFAT12Table(CandidateMap& map, const Component& table)
{
    addCandidatesFromFAT1XTable(map, table, fsFAT12);
}

void addCandidateFromDirectoryGroup(CandidateMap& map, std::uint64_t dataStart, std::uint32_t clusterSize,
                                    const std::vector<const ComponentFATDirectory*>& directories)
{
    std::uint64_t highest = 0;
    std::uint64_t highestSize = 0;
    for (const ComponentFATDirectory* directory : directories) {
        if (directory->highCluster > highest) {
            highest = directory->highCluster;
            highestSize = directory->highClusterSize;
        }
    }
    auto candidate = std::make_unique<PotentialLayout>();
    candidate->dataStart = dataStart;
    candidate->clusterSize = clusterSize;
    candidate->directories = directories;
    candidate->minEOF = dataStart + (highest >= 2 ? clusterSectors(highest - 2, clusterSize) : 0);
    candidate->maxEOF = dataStart + (highest * clusterSize + highestSize) / kSectorBytes;
    if (highest < 0xFF0) {
        candidate->kind = fsFAT12;
        candidate->maxEOF = std::min(candidate->maxEOF, dataStart + clusterSectors(4078, clusterSize));
    } else if (highest < 0xFFF0) {
        candidate->kind = fsFAT16;
        candidate->maxEOF = std::min(candidate->maxEOF, dataStart + clusterSectors(65518, clusterSize));
    } else {
        candidate->kind = fsFAT32;
    }
    insert(map, std::move(candidate));
}

bool addDirectoryToCandidates(CandidateMap& map, const ComponentFATDirectory& directory, bool strict)
{
    bool taken = false;
    forCandidatesBelow(map, directory, [&](PotentialLayout& candidate) {
        if (!candidate.tryAddDirectory(directory, strict))
            return true;
        taken = true;
        return !strict;
    });
    return taken;
}

void attachDirectoriesStrictly(CandidateMap& map, std::vector<const ComponentFATDirectory*>& directories)
{
    std::unordered_map<const PotentialLayout*, std::size_t> fitting;
    for (const ComponentFATDirectory* directory : directories)
        forCandidatesBelow(map, *directory, [&](PotentialLayout& candidate) {
            if (candidate.fitsDirectory(*directory, true))
                ++fitting[&candidate];
            return true;
        });
    std::erase_if(directories, [&](const ComponentFATDirectory* directory) {
        PotentialLayout* best = nullptr;
        std::size_t bestCount = 0;
        forCandidatesBelow(map, *directory, [&](PotentialLayout& candidate) {
            const auto count = fitting.find(&candidate);
            if (count != fitting.end() && count->second > bestCount && candidate.fitsDirectory(*directory, true)) {
                best = &candidate;
                bestCount = count->second;
            }
            return true;
        });
        return best && best->tryAddDirectory(*directory, true);
    });
}

DirectoryGroups groupDirectoryPairs(const std::vector<const ComponentFATDirectory*>& directories)
{
    // Two subdirectories match exactly when they put cluster 2 at the same byte for the same
    // cluster size (their self references then differ as their sectors do). Each directory is
    // filed under its key for each cluster size; sorting the keys brings every group together.
    struct Filed {
        std::uint64_t position;
        std::uint32_t clusterSize;
        std::uint32_t index;
        bool operator<(const Filed& other) const
        {
            return std::tie(position, clusterSize, index) < std::tie(other.position, other.clusterSize, other.index);
        }
    };
    std::vector<Filed> filed;
    filed.reserve(directories.size() * std::size(PotentialLayout::kClusterSizes));
    for (std::size_t i = 0; i < directories.size(); ++i) {
        if (directories[i]->selfReference == 0)
            continue;
        for (std::uint32_t clusterSize : PotentialLayout::kClusterSizes) {
            std::uint64_t position = 0;
            if (PotentialLayout::clusterTwoPosition(*directories[i], clusterSize, position))
                filed.push_back({position, clusterSize, static_cast<std::uint32_t>(i)});
        }
    }
    std::sort(filed.begin(), filed.end());
    DirectoryGroups groups;
    for (std::size_t first = 0; first < filed.size();) {
        std::size_t last = first + 1;
        while (last < filed.size() && filed[last].position == filed[first].position &&
               filed[last].clusterSize == filed[first].clusterSize)
            ++last;
        if (last - first >= 2) {
            auto& members = groups[{filed[first].position / kSectorBytes, filed[first].clusterSize}];
            for (std::size_t k = first; k < last; ++k)
                members.push_back(directories[filed[k].index]);
        }
        first = last;
    }
    return groups;
}

} // namespace FileSystems
