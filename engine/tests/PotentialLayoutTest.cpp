// Candidate layouts: the rules that build them from boot sectors, FAT tables and directories,
// directory pairs, scores and the records they become.

#include "engine/src/FileSystems/CandidateMap.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/ComponentFATBootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"
#include "engine/src/FileSystems/PotentialLayout.h"
#include "engine/tests/LittleEndianBytes.h"
#include "engine/tests/OrphanDirectories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>

using namespace FileSystems;

namespace {

using KvTest::put16;
using KvTest::put32;

struct Bpb {
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 4;
    std::uint32_t reserved = 1;
    std::uint32_t fats = 2;
    std::uint32_t rootEntries = 512;
    std::uint32_t totalSectors = 100000;
    std::uint32_t sectorsPerFAT = 200;
    std::uint32_t rootCluster = 2;
    std::uint32_t backup = 6;
};

std::vector<std::uint8_t> bpbSector(const Bpb& bpb, bool fat32)
{
    std::vector<std::uint8_t> sector(512, 0);
    put16(&sector[11], bpb.bytesPerSector);
    sector[13] = static_cast<std::uint8_t>(bpb.sectorsPerCluster);
    put16(&sector[14], bpb.reserved);
    sector[16] = static_cast<std::uint8_t>(bpb.fats);
    put16(&sector[17], fat32 ? 0 : bpb.rootEntries);
    put32(&sector[32], bpb.totalSectors);
    if (fat32) {
        put32(&sector[36], bpb.sectorsPerFAT);
        put32(&sector[44], bpb.rootCluster);
        put16(&sector[50], bpb.backup);
        std::memcpy(&sector[82], "FAT32   ", 8);
    } else {
        put16(&sector[22], bpb.sectorsPerFAT);
        std::memcpy(&sector[54], "FAT16   ", 8);
    }
    put16(&sector[510], 0xAA55);
    return sector;
}

std::unique_ptr<ComponentFATDirectory> directory(std::uint64_t sector, std::uint32_t self, std::uint32_t valid = 1,
                                                 std::uint32_t zero = 63, bool root = false, std::uint32_t high = 3)
{
    ComponentFATDirectory::Fields fields;
    fields.validCount = valid;
    fields.zeroCount = zero;
    fields.selfReference = self;
    fields.highCluster = high;
    fields.containsStart = self != 0 || root;
    fields.root = root;
    return std::make_unique<ComponentFATDirectory>(sector, fields, std::vector<std::uint8_t>(valid * 512, 0));
}

std::unique_ptr<ComponentFAT16Table> fat16Table(std::uint64_t sector, std::uint32_t sectorsPerCopy, int copies)
{
    auto table = std::make_unique<ComponentFAT16Table>(sector);
    for (int i = 0; i < copies; ++i)
        table->addCopy(std::vector<std::uint16_t>(sectorsPerCopy * 256, 0));
    return table;
}

struct PairCase {
    std::uint64_t sectorA;
    std::uint32_t selfA;
    std::uint64_t sectorB;
    std::uint32_t selfB;
    bool match;
    std::uint32_t clusterSize;
    std::uint64_t dataStart;
};

TEST(PotentialLayout, DirectoryPairs)
{
    const PairCase cases[] = {
        {1000, 10, 1064, 12, true, 16384, 744},
        {1000, 10, 1064, 11, true, 32768, 488},
        {1064, 12, 1000, 10, true, 16384, 744},  // given in either order
        {1000, 10, 1064, 74, true, 512, 992},    // 512-byte clusters (FAT32 up to 260 MB, floppies)
        {1000, 12, 1064, 10, false, 0, 0},       // references fall while sectors rise
        {1000, 10, 1064, 10, false, 0, 0},       // equal references
        {1000, 10, 1063, 12, false, 0, 0},       // 31.5 KiB is no cluster size
        {1000, 10, 1000 + 128 * 4, 12, false, 0, 0},  // 128 KiB is no cluster size
        {1000, 0, 1064, 12, false, 0, 0},        // no self reference
        {1000, 1, 1064, 3, false, 0, 0},         // cluster 1 is no data cluster
        {10, 100, 42, 101, false, 0, 0},         // cluster 2 would lie before sector 0
        {8, 2, 40, 3, true, 16384, 8},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectorA << "/" << c.selfA << " " << c.sectorB << "/" << c.selfB);
        const auto a = directory(c.sectorA, c.selfA);
        const auto b = directory(c.sectorB, c.selfB);
        std::uint64_t dataStart = 0;
        std::uint32_t clusterSize = 0;
        EXPECT_EQ(PotentialLayout::matchDirectoryPair(*a, *b, dataStart, clusterSize), c.match);
        if (c.match) {
            EXPECT_EQ(clusterSize, c.clusterSize);
            EXPECT_EQ(dataStart, c.dataStart);
        }
    }
}

struct ScoreCase {
    bool boot;
    bool table;
    int directories;
    float score;
};

TEST(PotentialLayout, Scores)
{
    const auto fat = fat16Table(64, 200, 2);
    const auto boot = std::make_unique<ComponentFAT16BootSector>(bpbSector(Bpb{}, false).data(), 63);
    std::vector<std::unique_ptr<ComponentFATDirectory>> owned;
    for (int i = 0; i < 10; ++i)
        owned.push_back(directory(1000 + i, 0));
    const ScoreCase cases[] = {
        {true, true, 3, 6.0f / 9}, {false, false, 10, 0.4f}, {true, false, 10, 0.8f}, {true, true, 0, 1.0f},
        {false, true, 7, 0.5f * 2 / 9}, {true, true, 8, 1.0f}, {false, false, 0, 0.4f},
    };
    for (const ScoreCase& c : cases) {
        PotentialLayout candidate;
        candidate.bootSector = c.boot ? boot.get() : nullptr;
        candidate.fatTable = c.table ? fat.get() : nullptr;
        for (int i = 0; i < c.directories; ++i)
            candidate.directories.push_back(owned[i].get());
        candidate.computeScore();
        EXPECT_FLOAT_EQ(candidate.score, c.score) << c.boot << c.table << c.directories;
    }
}

TEST(PotentialLayout, BootSectorCandidateTakesItsTableThroughTheRootSize)
{
    const Bpb bpb;  // reserved 1, 2 FATs of 200 sectors, 512 root entries
    const auto boot = std::make_unique<ComponentFAT16BootSector>(bpbSector(bpb, false).data(), 63);
    CandidateMap map;
    addCandidatesFromBootSector(map, *boot);
    ASSERT_EQ(map.size(), 1u);
    const PotentialLayout& candidate = *map.begin()->second;
    EXPECT_EQ(candidate.dataStart, 63u + 1 + 400 + 32);
    EXPECT_EQ(candidate.kind, fsFAT16);
    EXPECT_EQ(candidate.clusterSize, 2048u);
    EXPECT_EQ(candidate.maxEOF, candidate.minEOF);

    const auto table = fat16Table(64, 200, 2);
    addCandidatesFromFAT16Table(map, *table);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(candidate.fatTable, table.get());
    // A second table at the same place is refused: the candidate has one.
    const auto again = fat16Table(64, 200, 2);
    EXPECT_FALSE(map.begin()->second->trySetFATTable(*again));
    // A table whose copies do not match the boot sector's makes its own candidates.
    const auto other = fat16Table(64, 100, 4);
    addCandidatesFromFAT16Table(map, *other);
    EXPECT_EQ(map.size(), 1u + 80);  // eight cluster sizes, ten root sizes
}

TEST(PotentialLayout, UnclaimedTablesMakeOneCandidatePerGeometry)
{
    struct Case {
        EComponentType kind;
        std::size_t candidates;
        std::set<std::uint32_t> sizes;
    };
    for (const Case& c : {Case{ctFAT32Table, 8, {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}},
                         Case{ctFAT16Table, 80, {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}},
                         Case{ctFAT12Table, 80, {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        std::unique_ptr<Component> table;
        if (c.kind == ctFAT32Table) {
            table = std::make_unique<ComponentFAT32Table>(32, 600, 2);
        } else {
            auto fat = c.kind == ctFAT16Table ? std::unique_ptr<ComponentFATTable>(std::make_unique<ComponentFAT16Table>(1))
                                              : std::unique_ptr<ComponentFATTable>(std::make_unique<ComponentFAT12Table>(1));
            fat->addCopy(std::vector<std::uint16_t>(c.kind == ctFAT16Table ? 2560 : 3413, 0));
            fat->addCopy(std::vector<std::uint16_t>(c.kind == ctFAT16Table ? 2560 : 3413, 0));
            table = std::move(fat);
        }
        CandidateMap map;
        if (c.kind == ctFAT32Table)
            addCandidatesFromFAT32Table(map, *table);
        else if (c.kind == ctFAT16Table)
            addCandidatesFromFAT16Table(map, *table);
        else
            addCandidatesFromFAT12Table(map, *table);
        ASSERT_EQ(map.size(), c.candidates);
        std::set<std::uint32_t> sizes;
        std::set<std::uint64_t> starts;
        for (const auto& [start, candidate] : map) {
            sizes.insert(candidate->clusterSize);
            starts.insert(start);
            EXPECT_EQ(candidate->fatTable, table.get());
            EXPECT_LE(candidate->minEOF, candidate->maxEOF);
            EXPECT_GT(candidate->maxEOF, candidate->dataStart);
        }
        EXPECT_EQ(sizes, c.sizes);
        // One data start per root size: 32 to 2,048 entries.
        EXPECT_EQ(starts.size(), c.kind == ctFAT32Table ? 1u : 10u);
        if (c.kind == ctFAT32Table) {
            EXPECT_EQ(*starts.begin(), 32u + 1200);
            // 600 sectors of 128 entries with 4 KiB clusters.
            const auto four = std::find_if(map.begin(), map.end(), [](const auto& e) { return e.second->clusterSize == 4096; });
            EXPECT_EQ(four->second->maxEOF, 1232u + 600 * 128 * 8);
            EXPECT_EQ(four->second->minEOF, 1232u + 599 * 128 * 8);
        }
    }
}

TEST(PotentialLayout, AFixedRootTakesOnlyRootSizesItsRunFills)
{
    // Two FAT16 copies of 10 sectors from sector 1; behind them a root of one sector of
    // entries and 31 cleared sectors, then file data. A larger root region would read the
    // first files' sectors as root and every cluster from the wrong place.
    auto fat = std::make_unique<ComponentFAT16Table>(1);
    fat->addCopy(std::vector<std::uint16_t>(2560, 0));
    fat->addCopy(std::vector<std::uint16_t>(2560, 0));
    CandidateMap map;
    addCandidatesFromFAT16Table(map, *fat);
    const auto root = directory(21, 0, 1, 31);
    std::set<std::uint64_t> taken;
    for (const auto& [start, candidate] : map)
        if (candidate->tryAddDirectory(*root, false))
            taken.insert(candidate->dataStart);
    // Roots of 2 to 32 sectors (32 to 512 entries), not 64 or 128.
    EXPECT_EQ(taken, (std::set<std::uint64_t>{23, 25, 28, 29, 35, 36, 37, 53}));
}

TEST(PotentialLayout, LargerSectorsArePlacedIn512ByteSectors)
{
    Bpb bpb;
    bpb.bytesPerSector = 4096;
    bpb.sectorsPerCluster = 1;
    bpb.reserved = 1;
    bpb.sectorsPerFAT = 4;
    bpb.rootEntries = 512;  // 4 sectors of 4096 bytes
    bpb.totalSectors = 2000;
    const auto boot = std::make_unique<ComponentFAT16BootSector>(bpbSector(bpb, false).data(), 100);
    CandidateMap map;
    addCandidatesFromBootSector(map, *boot);
    PotentialLayout& candidate = *map.begin()->second;
    EXPECT_EQ(candidate.dataStart, 100u + (1 + 8 + 4) * 8);
    // The table: two copies of 4 × 8 sectors from sector 108.
    const auto table = fat16Table(108, 32, 2);
    EXPECT_TRUE(candidate.trySetFATTable(*table));
    // The root region lies right behind the FATs.
    const auto root = directory(100 + 9 * 8, 0, 1, 31, true);
    EXPECT_TRUE(candidate.tryAddDirectory(*root, true));
    const auto misplaced = directory(100 + 9 * 8 + 1, 0, 1, 30, true);
    EXPECT_FALSE(candidate.tryAddDirectory(*misplaced, true));
}

TEST(PotentialLayout, FAT32DirectoriesWithoutDotOrRootFlag)
{
    PotentialLayout candidate;
    candidate.kind = fsFAT32;
    candidate.dataStart = 1000;
    candidate.clusterSize = 4096;
    candidate.maxEOF = 1000 + 8 * 1000;
    const auto loose = directory(1000 + 8 * 10, 0, 2, 6);
    const auto offBoundary = directory(1000 + 8 * 10 + 3, 0, 2, 6);
    // Strict mode refuses them; outside it they fit only behind other evidence.
    EXPECT_FALSE(candidate.fitsDirectory(*loose, true));
    EXPECT_FALSE(candidate.fitsDirectory(*loose, false));
    const auto sub = directory(1000 + 8 * 3, 5, 1, 7);
    EXPECT_TRUE(candidate.tryAddDirectory(*sub, true));
    EXPECT_TRUE(candidate.fitsDirectory(*loose, false));
    EXPECT_FALSE(candidate.fitsDirectory(*loose, true));
    EXPECT_FALSE(candidate.fitsDirectory(*offBoundary, false));
    // A root directory lies exactly at the data start, a subdirectory where its "." says.
    EXPECT_TRUE(candidate.fitsDirectory(*directory(1000, 0, 1, 7, true), true));
    EXPECT_FALSE(candidate.fitsDirectory(*directory(1008, 0, 1, 7, true), true));
    EXPECT_FALSE(candidate.fitsDirectory(*directory(1000 + 8 * 3, 6, 1, 7), true));
    // A directory naming clusters past the candidate's end is refused.
    EXPECT_FALSE(candidate.fitsDirectory(*directory(1000 + 8 * 4, 6, 1, 7, false, 5000), true));
    // Shorter than a cluster.
    EXPECT_FALSE(candidate.fitsDirectory(*directory(1000 + 8 * 4, 6, 1, 3), true));
}

TEST(PotentialLayout, RecordsFromCandidates)
{
    PotentialLayout unknown;
    unknown.clusterSize = 4096;
    FileSystemInfo record;
    EXPECT_FALSE(unknown.toFileSystemInfo(record));

    // FAT16 rebuilt from its table: the record starts at the table, data relative to it.
    const auto table = fat16Table(64, 200, 2);
    PotentialLayout fromTable;
    fromTable.kind = fsFAT16;
    fromTable.dataStart = 64 + 400 + 32;
    fromTable.clusterSize = 2048;
    fromTable.maxEOF = fromTable.dataStart + 4000;
    fromTable.fatTable = table.get();
    const auto sub = directory(fromTable.dataStart + 4 * 8, 10, 1, 3);
    ASSERT_TRUE(fromTable.tryAddDirectory(*sub, true));
    FileSystemInfo rebuilt;
    ASSERT_TRUE(fromTable.toFileSystemInfo(rebuilt));
    EXPECT_EQ(rebuilt.start, 64u);
    EXPECT_EQ(rebuilt.relativeDataSector, 432u);
    EXPECT_EQ(rebuilt.numberOfFATs, 2u);
    EXPECT_EQ(rebuilt.fat.lengthOfFAT, 200u * 512);
    EXPECT_EQ(rebuilt.fat.offsetOfRootDirectory, 400u * 512);
    EXPECT_EQ(rebuilt.fat.lengthOfRootDirectory, 32u * 512);
    EXPECT_EQ(rebuilt.blockCount, 4000u * 512 / 2048);
    EXPECT_FLOAT_EQ(rebuilt.score, 0.5f * 8 / 9);
    EXPECT_EQ(rebuilt.SR.toString(), "[464,468>");

    // Neither boot sector nor table: an attached root region is where the volume starts.
    PotentialLayout bare;
    bare.kind = fsFAT16;
    bare.dataStart = 5000;
    bare.clusterSize = 2048;
    bare.maxEOF = 9000;
    const auto root = directory(5000 - 32, 0, 2, 30, true);
    ASSERT_TRUE(bare.tryAddDirectory(*root, false));
    ASSERT_TRUE(bare.toFileSystemInfo(record));
    EXPECT_EQ(record.start, 5000u - 32);
    EXPECT_EQ(record.relativeDataSector, 32u);
    EXPECT_EQ(record.fat.offsetOfRootDirectory, 0u);
    EXPECT_EQ(record.fat.lengthOfRootDirectory, 32u * 512);
    EXPECT_EQ(record.SR.toString(), "[0,32>");

    // FAT32 without boot sector or table: the root cluster follows from the root's place.
    PotentialLayout fat32;
    fat32.kind = fsFAT32;
    fat32.dataStart = 3000;
    fat32.clusterSize = 1024;
    fat32.maxEOF = 10000;
    const auto fat32Root = directory(3000 + 2 * 3, 0, 1, 1, true);
    fat32.directories.push_back(fat32Root.get());
    FileSystemInfo fat32Record;
    ASSERT_TRUE(fat32.toFileSystemInfo(fat32Record));
    EXPECT_EQ(fat32Record.start, 3000u);
    EXPECT_EQ(fat32Record.relativeDataSector, 0u);
    EXPECT_EQ(fat32Record.fat32.rootDirectoryCluster, 5u);
}

TEST(PotentialLayout, FAT32BackupBootSectorPlacesTheVolumeBeforeIt)
{
    Bpb bpb;
    bpb.reserved = 32;
    bpb.sectorsPerFAT = 600;
    auto boot = std::make_unique<ComponentFAT32BootSector>(bpbSector(bpb, true).data(), 2054);
    boot->couldBeBackup = true;
    CandidateMap map;
    addCandidatesFromBootSector(map, *boot);
    PotentialLayout& candidate = *map.begin()->second;
    EXPECT_EQ(candidate.dataStart, 2048u + 32 + 1200);
    const ComponentFAT32Table table(2048 + 32, 600, 2);
    EXPECT_TRUE(candidate.trySetFATTable(table));
    FileSystemInfo record;
    ASSERT_TRUE(candidate.toFileSystemInfo(record));
    EXPECT_EQ(record.start, 2048u);
    EXPECT_EQ(record.fat32.offsetOfFirstFAT, 32u * 512);
}

TEST(PotentialLayout, GroupingEqualsThePairwiseRuleOnRandomDirectories)
{
    std::mt19937_64 random(31);
    for (int round = 0; round < 40; ++round) {
        // A few true volumes plus noise, so that real groups and chance matches both occur.
        OrphanDirectories::Recipe recipe;
        recipe.volumes = {{100 + random() % 5000, PotentialLayout::kClusterSizes[1 + random() % 7]}};
        recipe.inVolume = [](std::size_t i) { return i % 3 == 0; };
        recipe.volumeSelves = 200;
        recipe.sectors = 20000;
        recipe.selves = 300;
        const OrphanDirectories::Owned owned =
            OrphanDirectories::make(60, OrphanDirectories::Counting::draws, recipe, random,
                                    [](std::uint64_t sector, std::uint32_t self) { return directory(sector, self); });
        std::vector<const ComponentFATDirectory*> list = OrphanDirectories::pointers(owned);
        std::shuffle(list.begin(), list.end(), random);
        DirectoryGroups fast = groupDirectoryPairs(list);
        for (auto& [key, members] : fast)
            std::sort(members.begin(), members.end());
        EXPECT_EQ(fast, OrphanDirectories::pairwiseGroups(list)) << "round " << round;
        EXPECT_FALSE(fast.empty());
    }
}

TEST(PotentialLayout, DirectoryGroupBecomesACandidateOfTheKindItsClustersNeed)
{
    const auto a = directory(1000, 10, 1, 3, false, 0xFEF);
    const auto b = directory(1064, 12, 1, 3, false, 0x2000);
    const auto c = directory(2000, 0x10000, 1, 3, false, 0x10001);
    struct Case {
        std::vector<const ComponentFATDirectory*> group;
        EFileSystemKind kind;
        std::uint64_t maxEOF;
    };
    for (const Case& k : {Case{{a.get()}, fsFAT12, 744 + 4078 * 32}, Case{{a.get(), b.get()}, fsFAT16, 744 + (0x2000ull * 16384) / 512},
                          Case{{c.get(), a.get()}, fsFAT32, 744 + (0x10001ull * 16384) / 512}}) {
        CandidateMap map;
        addCandidateFromDirectoryGroup(map, 744, 16384, k.group);
        const PotentialLayout& candidate = *map.begin()->second;
        EXPECT_EQ(candidate.kind, k.kind);
        EXPECT_EQ(candidate.maxEOF, k.maxEOF);
        EXPECT_EQ(candidate.directories, k.group);
    }
}

TEST(PotentialLayout, StrictAttachingPrefersTheCandidateMostDirectoriesFit)
{
    // A FAT32 table no boot sector claims: eight candidates at one data start. The root
    // directory there fits all of them; the subdirectories only the one of 4 KiB clusters,
    // which must get the root too, so that the other seven are dropped for lack of evidence.
    const ComponentFAT32Table table(32, 600, 2);
    CandidateMap map;
    addCandidatesFromFAT32Table(map, table);
    ASSERT_EQ(map.size(), 8u);
    const std::uint64_t dataStart = 32 + 1200;
    const auto root = directory(dataStart, 0, 1, 127, true);
    const auto first = directory(dataStart + 8 * 3, 5, 1, 7);
    const auto second = directory(dataStart + 8 * 9, 11, 1, 7);
    const auto loose = directory(dataStart + 8 * 20, 0, 2, 6);
    std::vector<const ComponentFATDirectory*> list = {root.get(), first.get(), second.get(), loose.get()};
    attachDirectoriesStrictly(map, list);
    EXPECT_EQ(list, (std::vector<const ComponentFATDirectory*>{loose.get()}));
    for (const auto& [start, candidate] : map) {
        if (candidate->clusterSize == 4096)
            EXPECT_EQ(candidate->directories,
                      (std::vector<const ComponentFATDirectory*>{root.get(), first.get(), second.get()}));
        else
            EXPECT_TRUE(candidate->directories.empty()) << candidate->clusterSize;
    }
    // Outside strict mode the further cluster joins the candidate the others support, and
    // only that one.
    EXPECT_TRUE(addDirectoryToCandidates(map, *loose, false));
    for (const auto& [start, candidate] : map)
        EXPECT_EQ(candidate->directories.size(), candidate->clusterSize == 4096 ? 4u : 0u);
}

} // namespace

// A file's 32-byte short entry: its first cluster and size, deleted or live.
std::vector<std::uint8_t> fileEntry(const char* name11, std::uint16_t firstCluster, std::uint32_t size,
                                    bool deleted = false, std::uint8_t attributes = 0x20)
{
    std::vector<std::uint8_t> entry(32, 0);
    std::memcpy(entry.data(), name11, 11);
    if (deleted)
        entry[0] = 0xE5;
    entry[11] = attributes;
    put16(&entry[26], firstCluster);
    put32(&entry[28], size);
    return entry;
}

// One copy of a FAT16 table of 1024 entries holding the chains (each a run of clusters).
std::vector<std::uint16_t> fatWithChains(const std::vector<std::vector<std::uint16_t>>& chains)
{
    std::vector<std::uint16_t> table(1024, 0);
    for (const std::vector<std::uint16_t>& chain : chains)
        for (std::size_t i = 0; i < chain.size(); ++i)
            table[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : 0xFFFF;
    return table;
}

// The live files' chains in the FAT choose the cluster size of a candidate whose boot sector
// gives another. Chains and sizes are what the medium holds: only what every copy agrees on
// counts, a loop or a cluster past the table's end counts for nothing, a size whose clusters
// the table cannot count is never chosen, and a directory not attached counts only when it
// lies in the candidate's data area.
TEST(PotentialLayout, TheFilesChainsChooseTheClusterSizeTheTableCanCount)
{
    // Three files of 2048-byte clusters: 5000 bytes in 3, 2100 in 2, 600 in 1.
    const std::vector<std::vector<std::uint16_t>> fitting = {{10, 11, 12}, {20, 21}, {30}};
    const std::vector<std::vector<std::uint8_t>> fittingEntries = {
        fileEntry("A       JPG", 10, 5000), fileEntry("B       JPG", 20, 2100), fileEntry("C       JPG", 30, 600)};
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> entries;
        std::function<void(std::vector<std::uint16_t>& first, std::vector<std::uint16_t>& second)> change;
        std::uint64_t roomSectors;  // from the data start
        std::uint32_t chosen;
        std::uint64_t leftOverAt = 0;  // not attached but left over, at this sector (else attached)
    };
    const auto none = [](std::vector<std::uint16_t>&, std::vector<std::uint16_t>&) {};
    std::vector<std::vector<std::uint8_t>> withLoop = fittingEntries;
    withLoop.push_back(fileEntry("LOOP    BIN", 40, 4000));
    std::vector<std::vector<std::uint8_t>> withOthers = fittingEntries;
    withOthers.push_back(fileEntry("LOST    JPG", 50, 9000, true));     // deleted: its chain is free
    withOthers.push_back(fileEntry("SUB        ", 60, 0, false, 0x10));  // a folder
    withOthers.push_back(fileEntry("FAR     BIN", 2000, 7000));          // past the table
    const Case cases[] = {
        {"the chains fit 2048", fittingEntries, none, 2000, 2048},
        {"a chain that loops is passed over", withLoop,
         [](std::vector<std::uint16_t>& first, std::vector<std::uint16_t>& second) {
             first[40] = 41;
             first[41] = 40;
             second = first;
         },
         2000, 2048},
        {"deleted entries, folders and chains past the table are passed over", withOthers, none, 2000, 2048},
        {"copies that disagree on the long chains leave one file of one cluster", fittingEntries,
         [](std::vector<std::uint16_t>&, std::vector<std::uint16_t>& second) {
             second[11] = 0xFFFF;
             second[20] = 0xFFFF;
         },
         2000, 0},
        {"a size whose clusters the table cannot count", fittingEntries, none, 1024 * 4, 0},
        {"files of one cluster confirm nothing", {fileEntry("C       JPG", 30, 600)}, none, 2000, 0},
        {"a folder left over in the data area", fittingEntries, none, 2000, 2048, 140},
        {"a folder left over before the data area", fittingEntries, none, 2000, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> first = fatWithChains(fitting);
        std::vector<std::uint16_t> second = first;
        c.change(first, second);
        auto table = std::make_unique<ComponentFAT16Table>(4);
        table->addCopy(first);
        table->addCopy(second);
        std::vector<std::uint8_t> bytes;
        for (const std::vector<std::uint8_t>& entry : c.entries)
            bytes.insert(bytes.end(), entry.begin(), entry.end());
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        ComponentFATDirectory::Fields fields;
        fields.validCount = static_cast<std::uint32_t>(bytes.size() / 512);
        fields.root = true;
        const ComponentFATDirectory folder(c.leftOverAt != 0 ? c.leftOverAt : 100, fields, bytes);
        PotentialLayout candidate;
        candidate.kind = fsFAT16;
        candidate.dataStart = 132;
        candidate.clusterSize = 4096;
        candidate.maxEOF = candidate.dataStart + c.roomSectors;
        candidate.fatTable = table.get();
        std::vector<const ComponentFATDirectory*> leftOver;
        (c.leftOverAt != 0 ? leftOver : candidate.directories).push_back(&folder);
        EXPECT_EQ(candidate.clusterSizeTheChainsFit(leftOver), c.chosen);
    }
}
