// The layout search: its options and states, the window search over partition tables and boot
// sectors, and the exhaustive search with its solver on images made by sfdisk, mkfs.vfat and
// mtools, checked against minfo and mmls, intact and with boot sectors and FATs destroyed.

#include "engine/src/FileSystems/LayoutAnalyzerImpl.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"

#include "core/src/ByteOrder.h"
#include "engine/tests/FileSystemTestSupport.h"
#include "engine/tests/LittleEndianBytes.h"
#include "engine/tests/LayoutImages.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

using namespace FileSystems;

namespace {

using KvTest::put16;
using KvTest::put32;

// Runs the search to its end with the mode and (modes 0 and 1) windows given.
std::vector<FileSystemInfo> search(Utils::DataView& view, std::uint64_t mode, std::uint64_t window = 4096,
                                   std::uint64_t follow = 4096, std::uint64_t* steps = nullptr)
{
    LayoutAnalyzerImpl analyzer(view);
    EXPECT_EQ(analyzer.setOption(laoMode, mode), Utils::resOK);
    EXPECT_EQ(analyzer.setOption(laoWindow, window), Utils::resOK);
    EXPECT_EQ(analyzer.setOption(laoFollowWindow, follow), Utils::resOK);
    EXPECT_EQ(analyzer.start(), Utils::resOK);
    std::uint64_t count = 0;
    while (analyzer.getState() == LayoutAnalyzerImpl::stRunning && count < 100000000) {
        EXPECT_EQ(analyzer.step(), Utils::resOK);
        ++count;
    }
    EXPECT_EQ(analyzer.getState(), static_cast<std::uint32_t>(LayoutAnalyzerImpl::stFinished));
    if (steps)
        *steps = count;
    return analyzer.getLayouts();
}

// The files in folders below the root of the volume a record describes, walked by the volume
// analyzer (detached folders included): name and bytes from the runs, cut at the size.
std::multimap<std::string, std::string> filesInFolders(Utils::DataView& view, const FileSystemInfo& record,
                                                       const std::vector<std::uint8_t>& bytes)
{
    std::multimap<std::string, std::string> files;
    VolumeAnalyzerImpl analyzer(view);
    EXPECT_EQ(analyzer.addLayout(record), Utils::resOK);
    EXPECT_EQ(analyzer.start(), Utils::resOK);
    while (analyzer.state == VolumeAnalyzerImpl::stRunning)
        analyzer.step();
    if (analyzer.records.empty() || !analyzer.records[0].volume)
        return files;
    const std::uint64_t base = record.start * 512;
    std::function<void(const VolumeObjectImpl&, int)> walk = [&](const VolumeObjectImpl& object, int depth) {
        for (const auto& child : object.children) {
            if (child->isDirectory) {
                walk(*child, depth + 1);
                continue;
            }
            if (depth < 1 || child->deleted)
                continue;
            std::string content;
            for (const auto& [offset, length] : child->runs) {
                if (base + offset + length <= bytes.size())
                    content.append(reinterpret_cast<const char*>(bytes.data() + base + offset), length);
            }
            content.resize(std::min<std::uint64_t>(content.size(), child->size));
            files.emplace(child->name, content);
        }
    };
    const VolumeImpl& volume = *analyzer.records[0].volume;
    if (volume.root)
        walk(*volume.root, 0);
    for (const auto& detached : volume.detached)
        walk(*detached, 1);
    return files;
}

std::string describeAll(const std::vector<FileSystemInfo>& records)
{
    std::string text;
    for (const FileSystemInfo& record : records)
        text += record.description() + "\n";
    return text;
}

// A FAT16 boot sector of a small volume: 4 reserved sectors, two FATs of 16 sectors, 512 root
// entries, 2 KiB clusters.
std::vector<std::uint8_t> fat16BootSector(std::uint32_t totalSectors)
{
    std::vector<std::uint8_t> sector(512, 0);
    sector[0] = 0xEB;
    put16(&sector[11], 512);
    sector[13] = 4;
    put16(&sector[14], 4);
    sector[16] = 2;
    put16(&sector[17], 512);
    put16(&sector[19], totalSectors);
    put16(&sector[22], 16);
    std::memcpy(&sector[54], "FAT16   ", 8);
    put16(&sector[510], 0xAA55);
    return sector;
}

void putPartition(std::vector<std::uint8_t>& disk, int slot, std::uint32_t start, std::uint32_t count, std::uint8_t type)
{
    std::uint8_t* entry = &disk[446 + 16 * slot];
    entry[4] = type;
    put32(entry + 8, start);
    put32(entry + 12, count);
    put16(&disk[510], 0xAA55);
}

TEST(LayoutAnalyzer, OptionsStatesAndErrors)
{
    KvTest::MemoryView view(std::vector<std::uint8_t>(64 * 512, 0));
    LayoutAnalyzerImpl analyzer(view);
    const std::uint64_t defaults[12] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 512, 512};
    for (std::uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(analyzer.getOption(i), defaults[i]) << i;
    for (std::uint32_t index : {12u, 13u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(analyzer.setOption(index, 1), Utils::resInvalidParameter) << index;
    EXPECT_EQ(analyzer.getOption(12), 0u);
    EXPECT_EQ(analyzer.step(), Utils::resInactive);

    EXPECT_EQ(analyzer.setOption(laoMode, 3), Utils::resOK);
    EXPECT_EQ(analyzer.start(), Utils::resInvalidConfiguration);
    EXPECT_EQ(analyzer.getState(), 0u);
    EXPECT_EQ(analyzer.setOption(laoMode, 0), Utils::resOK);
    EXPECT_EQ(analyzer.setOption(laoWindow, 0), Utils::resOK);
    EXPECT_EQ(analyzer.start(), Utils::resOK);
    EXPECT_EQ(analyzer.getSectorCount(), 64u);
    EXPECT_EQ(analyzer.start(), Utils::resBusy);
    // Window 0: finished at the first step, nothing found.
    EXPECT_EQ(analyzer.step(), Utils::resOK);
    EXPECT_EQ(analyzer.getState(), 2u);
    EXPECT_EQ(analyzer.getLayoutCount(), 0u);
    EXPECT_EQ(analyzer.start(), Utils::resBusy);
    EXPECT_EQ(analyzer.step(), Utils::resInactive);
    analyzer.reset();
    EXPECT_EQ(analyzer.getState(), 0u);
    EXPECT_EQ(analyzer.getOption(laoWindow), 512u);
}

TEST(LayoutAnalyzer, WindowOfOneFollowsThePartitionTableToBothVolumes)
{
    // MBR with two FAT16 partitions of 600 sectors at 100 and 800, a third volume right
    // behind the second one that no table names.
    std::vector<std::uint8_t> disk(3000 * 512, 0);
    putPartition(disk, 0, 100, 600, 6);
    putPartition(disk, 1, 800, 600, 6);
    for (std::uint32_t start : {100u, 800u, 1400u}) {
        const std::vector<std::uint8_t> boot = fat16BootSector(600);
        std::memcpy(&disk[start * 512], boot.data(), 512);
    }
    for (std::uint64_t mode : {0u, 1u}) {
        KvTest::MemoryView view(disk);
        std::uint64_t steps = 0;
        const std::vector<FileSystemInfo> found = search(view, mode, 1, 1, &steps);
        ASSERT_EQ(found.size(), 3u) << describeAll(found);
        std::set<std::uint64_t> starts;
        for (const FileSystemInfo& record : found) {
            starts.insert(record.start);
            EXPECT_FLOAT_EQ(record.score, 1.0f);
            EXPECT_EQ(record.kind, fsFAT16);
            EXPECT_EQ(record.end, record.start + 600);
            EXPECT_EQ(record.relativeDataSector, 4u + 32 + 32);
            EXPECT_EQ(record.blockSize, 2048u);
        }
        EXPECT_EQ(starts, (std::set<std::uint64_t>{100, 800, 1400}));
        // Sector 0, the two partition starts, and the sectors right behind each volume: a
        // handful of steps, not one per sector.
        EXPECT_LT(steps, 20u);
    }
    // Without the partition table option only sector 0 is looked at.
    KvTest::MemoryView view(disk);
    LayoutAnalyzerImpl analyzer(view);
    analyzer.setOption(laoMasterBootRecord, 0);
    analyzer.setOption(laoWindow, 1);
    ASSERT_EQ(analyzer.start(), Utils::resOK);
    while (analyzer.getState() == 1)
        analyzer.step();
    EXPECT_EQ(analyzer.getLayoutCount(), 0u);
}

TEST(LayoutAnalyzer, ExhaustiveSearchLogsItsComponentsPassesAndResults)
{
    std::vector<std::uint8_t> disk(2000 * 512, 0);
    putPartition(disk, 0, 100, 600, 6);
    const std::vector<std::uint8_t> boot = fat16BootSector(600);
    std::memcpy(&disk[100 * 512], boot.data(), 512);
    KvTest::MemoryView view(disk);
    KvTest::LogCapture log;
    const std::vector<FileSystemInfo> found = search(view, 2);
    ASSERT_EQ(found.size(), 1u);
    const std::vector<std::string> texts = log.texts();
    const auto at = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    const std::string frame = "===========================";
    const std::vector<std::string> order = {
        "Component list:",
        "  MBR [0,1>: Part0 at [100,700> type 6 inactive",
        "  FAT16BS [100,101>: FAT 4 Root 36 Data 68 ClusterSize 2048 ClusterCount 133",
        frame + " Pass 1 Begin " + frame,
        "Added FS FAT16 DataStart 168 ClusterSize 2048 FATTable missing BootSector present Directories 0 MinEOF 700 MaxEOF 700",
        "Layout list after pass 1:",
        frame + " Pass 6 Begin " + frame,
        "LayoutAnalyzer result:",
        "  " + found[0].description(),
        "Done",
    };
    std::ptrdiff_t previous = -1;
    for (const std::string& line : order) {
        const std::ptrdiff_t index = at(line);
        ASSERT_LT(index, static_cast<std::ptrdiff_t>(texts.size())) << line;
        EXPECT_GT(index, previous) << line;
        previous = index;
    }
    EXPECT_EQ(found[0].description(), "FAT16 Sectors [100 - 700] Score 1.000000 RelativeDataSector 68 BlockSize 2048 "
                                      "BlockCount 133 SR  NumberOfFATs 2 LengthOfFAT 8192 OffsetOfFirstFAT 2048 "
                                      "OffsetOfRootDirectory 18432 LengthOfRootDirectory 16384");
}

// Serves every sector but those of a hole.
class HoleView : public KvTest::MemoryView {
public:
    HoleView(std::vector<std::uint8_t> bytes, std::uint64_t first, std::uint64_t end)
        : MemoryView(std::move(bytes)), m_first(first * 512), m_end(end * 512)
    {
    }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (offset < m_end && offset + size > m_first)
            return nullptr;
        return MemoryView::getData(offset, size);
    }

private:
    std::uint64_t m_first;
    std::uint64_t m_end;
};

TEST(LayoutAnalyzer, UnreadableSectorsAreSkipped)
{
    std::vector<std::uint8_t> disk(3000 * 512, 0);
    const std::vector<std::uint8_t> boot = fat16BootSector(600);
    std::memcpy(&disk[1000 * 512], boot.data(), 512);
    HoleView view(disk, 10, 900);
    const std::vector<FileSystemInfo> exhaustive = search(view, 2);
    ASSERT_EQ(exhaustive.size(), 1u) << describeAll(exhaustive);
    EXPECT_EQ(exhaustive[0].start, 1000u);
    const std::vector<FileSystemInfo> window = search(view, 1, 4096, 4096);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].start, 1000u);
}

struct Expected {
    std::uint64_t start;
    std::uint64_t dataStart;
    std::uint32_t clusterSize;
};

// Sectors of the record's known directory sectors.
std::uint64_t directorySectors(const FileSystemInfo& record)
{
    std::uint64_t sectors = 0;
    for (const Extent extent : record.SR)
        sectors += extent.length;
    return sectors;
}

std::vector<Expected> fromTools(const std::string& image)
{
    std::vector<Expected> expected;
    for (std::uint64_t start : KvTest::LayoutImages::mmlsStarts(image)) {
        const KvTest::MinfoGeometry geometry = KvTest::LayoutImages::minfo(image, start);
        EXPECT_TRUE(geometry.valid) << start;
        expected.push_back({start, geometry.dataStart, geometry.clusterSize});
    }
    return expected;
}

void expectVolumes(const std::vector<FileSystemInfo>& found, const std::vector<Expected>& expected)
{
    ASSERT_EQ(found.size(), expected.size()) << describeAll(found);
    for (const Expected& volume : expected) {
        const auto record = std::find_if(found.begin(), found.end(),
                                         [&](const FileSystemInfo& r) { return r.start == volume.start; });
        ASSERT_NE(record, found.end()) << volume.start << "\n" << describeAll(found);
        EXPECT_FLOAT_EQ(record->score, 1.0f);
        EXPECT_EQ(record->start + record->relativeDataSector, volume.dataStart) << volume.start;
        EXPECT_EQ(record->blockSize, volume.clusterSize) << volume.start;
    }
}

TEST(LayoutAnalyzerImages, PartitionedDiskGivesOneRecordPerVolume)
{
    KV_REQUIRE_TOOLS("sfdisk", "mkfs.vfat", "mcopy", "minfo", "mmls");
    const KvTest::LayoutImages& images = KvTest::LayoutImages::get();
    ASSERT_TRUE(images.problem.empty()) << images.problem;
    const std::vector<Expected> expected = fromTools(images.disk);
    ASSERT_EQ(expected.size(), 4u);
    KvTest::MemoryView view(KvTest::LayoutImages::read(images.disk));
    for (std::uint64_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        const std::vector<FileSystemInfo> found = search(view, mode);
        expectVolumes(found, expected);
        // The FAT32 volume's backup boot sector makes no second volume.
        for (const FileSystemInfo& record : found)
            EXPECT_NE(record.start, expected[3].start + 6);
        if (mode == 2) {
            // The four subdirectories' sectors are known to their volume.
            for (const FileSystemInfo& record : found)
                EXPECT_GE(directorySectors(record), 4u * record.blockSize / 512) << record.description();
        }
    }
}

TEST(LayoutAnalyzerImages, CardWithoutPartitionTable)
{
    KV_REQUIRE_TOOLS("sfdisk", "mkfs.vfat", "mcopy", "minfo", "mmls");
    const KvTest::LayoutImages& images = KvTest::LayoutImages::get();
    ASSERT_TRUE(images.problem.empty()) << images.problem;
    const std::vector<Expected> expected = fromTools(images.card);
    ASSERT_EQ(expected.size(), 1u);
    std::vector<std::uint8_t> bytes = KvTest::LayoutImages::read(images.card);
    std::memset(bytes.data(), 0, 512);
    KvTest::MemoryView view(std::move(bytes));
    expectVolumes(search(view, 1), expected);
    expectVolumes(search(view, 2), expected);
    EXPECT_TRUE(search(view, 0, 1, 1).empty());

    // The boot sector gone as well: the backup at +6 places the volume at 2048 all the same.
    std::memset(view.bytes().data() + 2048 * 512, 0, 512);
    KvTest::MemoryView& backupOnly = view;
    for (std::uint64_t mode : {1u, 2u}) {
        const std::vector<FileSystemInfo> found = search(backupOnly, mode);
        expectVolumes(found, expected);
    }
}

enum class Damage { BootSector, BootSectorAndFirstFAT, BootSectorAndBothFATs };

struct RebuildCase {
    const char* name;
    std::string KvTest::LayoutImages::*image;
    Damage damage;
};

TEST(LayoutAnalyzerImages, RebuildsLostGeometry)
{
    KV_REQUIRE_TOOLS("sfdisk", "mkfs.vfat", "mcopy", "minfo");
    const KvTest::LayoutImages& images = KvTest::LayoutImages::get();
    ASSERT_TRUE(images.problem.empty()) << images.problem;
    const RebuildCase cases[] = {
        {"FAT12 boot", &KvTest::LayoutImages::fat12, Damage::BootSector},
        {"FAT12 boot+FAT1", &KvTest::LayoutImages::fat12, Damage::BootSectorAndFirstFAT},
        {"FAT12 boot+FATs", &KvTest::LayoutImages::fat12, Damage::BootSectorAndBothFATs},
        {"FAT16 boot", &KvTest::LayoutImages::fat16, Damage::BootSector},
        {"FAT16 boot+FAT1", &KvTest::LayoutImages::fat16, Damage::BootSectorAndFirstFAT},
        {"FAT16 boot+FATs", &KvTest::LayoutImages::fat16, Damage::BootSectorAndBothFATs},
        {"FAT16 4096-byte sectors boot", &KvTest::LayoutImages::fat16Large, Damage::BootSector},
        {"FAT16 4096-byte sectors boot+FATs", &KvTest::LayoutImages::fat16Large, Damage::BootSectorAndBothFATs},
        {"FAT32 boot", &KvTest::LayoutImages::fat32, Damage::BootSector},
        {"FAT32 boot+FAT1", &KvTest::LayoutImages::fat32, Damage::BootSectorAndFirstFAT},
        {"FAT32 boot+FATs", &KvTest::LayoutImages::fat32, Damage::BootSectorAndBothFATs},
    };
    // One view per image, damaged in place and mended after each case.
    std::map<std::string, std::unique_ptr<KvTest::MemoryView>> views;
    for (const RebuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& path = images.*c.image;
        const KvTest::MinfoGeometry intact = KvTest::LayoutImages::minfo(path, 0);
        ASSERT_TRUE(intact.valid);
        std::unique_ptr<KvTest::MemoryView>& slot = views[path];
        if (!slot)
            slot = std::make_unique<KvTest::MemoryView>(KvTest::LayoutImages::read(path));
        KvTest::MemoryView& view = *slot;
        if (c.damage == Damage::BootSector) {
            // Intact, as a partition image: one volume from its boot sector in both searches.
            for (std::uint64_t mode : {1u, 2u})
                expectVolumes(search(view, mode), {{0, intact.dataStart, intact.clusterSize}});
        }
        const bool fat32 = c.image == &KvTest::LayoutImages::fat32;
        const std::uint64_t fatSectors = intact.sectorsPerFATBytes / 512;
        std::vector<Extent> zeroed = {{0, 1}};
        if (fat32)
            zeroed.push_back({6, 1});  // and its backup
        if (c.damage != Damage::BootSector)
            zeroed.push_back({intact.firstFAT, fatSectors});
        if (c.damage == Damage::BootSectorAndBothFATs)
            zeroed.push_back({intact.firstFAT + fatSectors, fatSectors});
        std::vector<std::vector<std::uint8_t>> saved;
        for (const Extent extent : zeroed) {
            std::uint8_t* at = view.bytes().data() + extent.offset * 512;
            saved.emplace_back(at, at + extent.length * 512);
            std::memset(at, 0, extent.length * 512);
        }
        struct Mend {
            KvTest::MemoryView& view;
            const std::vector<Extent>& zeroed;
            const std::vector<std::vector<std::uint8_t>>& saved;
            ~Mend()
            {
                for (std::size_t i = 0; i < zeroed.size(); ++i)
                    std::memcpy(view.bytes().data() + zeroed[i].offset * 512, saved[i].data(), saved[i].size());
            }
        } mend{view, zeroed, saved};
        const std::vector<FileSystemInfo> found = search(view, 2);
        const auto record = std::find_if(found.begin(), found.end(), [&](const FileSystemInfo& r) {
            return r.start + r.relativeDataSector == intact.dataStart && r.blockSize == intact.clusterSize;
        });
        ASSERT_NE(record, found.end()) << describeAll(found);
        EXPECT_EQ(found.size(), 1u) << describeAll(found);
        EXPECT_LT(record->score, 1.0f);
        switch (c.damage) {
        case Damage::BootSector:
            EXPECT_EQ(record->start, intact.firstFAT);
            EXPECT_EQ(record->numberOfFATs, 2u);
            break;
        case Damage::BootSectorAndFirstFAT:
            // The second copy, measured up to the root region, carries the volume.
            EXPECT_EQ(record->start, intact.firstFAT + fatSectors);
            EXPECT_EQ(record->numberOfFATs, 1u);
            break;
        case Damage::BootSectorAndBothFATs:
            // FAT12 and FAT16: the root region; FAT32: the data area.
            EXPECT_EQ(record->start, fat32 ? intact.dataStart : intact.firstFAT + 2 * fatSectors);
            break;
        }
        if (fat32) {
            EXPECT_EQ(record->fat32.rootDirectoryCluster, 2u);
        }
        // The four subdirectories' sectors are known to the record.
        EXPECT_GE(directorySectors(*record), 4u * record->blockSize / 512) << record->description();
    }
}

TEST(LayoutAnalyzerImages, BootCodeBytesWhereAPartitionTableWouldLieMakeNoTable)
{
    KV_REQUIRE_TOOLS("sfdisk", "mkfs.vfat", "mcopy", "minfo");
    const KvTest::LayoutImages& images = KvTest::LayoutImages::get();
    ASSERT_TRUE(images.problem.empty()) << images.problem;
    const KvTest::MinfoGeometry intact = KvTest::LayoutImages::minfo(images.fat16, 0);
    ASSERT_TRUE(intact.valid);
    KvTest::MemoryView view(KvTest::LayoutImages::read(images.fat16));
    // One byte of boot code where a partition entry keeps its first sector: the boot sector
    // still proves the volume, in the window searches and in the exhaustive one.
    for (const std::size_t at : {454u, 470u, 486u, 502u}) {
        SCOPED_TRACE(at);
        const std::uint8_t old = view.bytes()[at];
        view.bytes()[at] = 0x3F;
        for (std::uint64_t mode : {0u, 1u, 2u})
            expectVolumes(search(view, mode, mode == 0 ? 1 : 4096, mode == 0 ? 1 : 4096),
                          {{0, intact.dataStart, intact.clusterSize}});
        view.bytes()[at] = old;
    }
}

// A subdirectory's first sector: "." naming its own cluster, ".." naming cluster 0, one file
// naming the given cluster.
void putSubdirectory(std::uint8_t* sector, std::uint32_t self, std::uint32_t fileCluster)
{
    std::memset(sector, 0, 512);
    const auto entry = [&](int index, const char* name, std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size) {
        std::uint8_t* e = sector + 32 * index;
        std::memcpy(e, name, 11);
        e[11] = attributes;
        put16(e + 14, 0x6000);  // 12:00:00
        put16(e + 16, 0x5821);  // 2024-01-01
        put16(e + 18, 0x5821);
        put16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
        put16(e + 22, 0x6000);
        put16(e + 24, 0x5821);
        put16(e + 26, static_cast<std::uint16_t>(cluster));
        put32(e + 28, size);
    };
    entry(0, ".          ", 0x10, self, 0);
    entry(1, "..         ", 0x10, 0, 0);
    entry(2, "FILE    BIN", 0x20, fileCluster, 0xFFFFFFFF);
}

TEST(LayoutAnalyzer, HostileOverlappingCandidates)
{
    // 2 MiB where every 16-sector block begins with a FAT16 table start and holds fifteen
    // one-sector directories naming scattered clusters (some in pairs that agree on a
    // geometry), a FAT32 table start in every 64th block, and boot sectors with absurd
    // values: thousands of candidates and directories, all overlapping.
    const std::uint64_t sectors = 4096;
    std::vector<std::uint8_t> disk(sectors * 512, 0);
    std::uint32_t state = 12345;
    const auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (std::uint64_t block = 0; block < sectors; block += 16) {
        std::uint8_t* table = &disk[block * 512];
        if (block % 1024 == 0) {
            put32(table, 0x0FFFFFF8);
            put32(table + 4, 0x0FFFFFFF);
        } else {
            table[0] = 0xF8;
            table[1] = table[2] = table[3] = 0xFF;
        }
        for (std::uint64_t i = 1; i < 16; ++i) {
            const std::uint32_t self = i % 2 ? static_cast<std::uint32_t>(2 + (block + i) / 2) : 2 + next() % 5000;
            std::uint8_t* sector = &disk[(block + i) * 512];
            putSubdirectory(sector, self, next() % 0x20000);
            // In every second block the first directory sector lacks "." and "..": a further
            // cluster of some directory, which every candidate below it is asked about.
            if (i == 1 && block % 32 == 16) {
                std::memcpy(sector, sector + 64, 32);
                std::memset(sector + 32, 0, 64);
            }
        }
    }
    // Boot sectors: FAT16 with every count at its maximum, FAT32 whose backup field points
    // before the device and whose FAT lies past its end.
    std::vector<std::uint8_t> fat16 = fat16BootSector(0xFFFF);
    put16(&fat16[22], 0xFFFF);
    put16(&fat16[17], 0xFFFF);
    fat16[13] = 128;
    put16(&fat16[11], 512);
    std::memcpy(&disk[100 * 512], fat16.data(), 512);
    std::vector<std::uint8_t> fat32(512, 0);
    put16(&fat32[11], 4096);
    fat32[13] = 16;
    put16(&fat32[14], 8192);
    fat32[16] = 255;
    put32(&fat32[32], 0xFFFFFFFF);
    put32(&fat32[36], 0xFFFFFFFF);
    put32(&fat32[44], 0xFFFFFFFF);
    put16(&fat32[50], 0xFFFF);
    std::memcpy(&fat32[82], "FAT32   ", 8);
    put16(&fat32[510], 0xAA55);
    std::memcpy(&disk[200 * 512], fat32.data(), 512);
    std::memcpy(&disk[(sectors - 1) * 512], fat32.data(), 512);

    KvTest::MemoryView view(disk);
    const std::vector<FileSystemInfo> exhaustive = search(view, 2);
    for (const FileSystemInfo& record : exhaustive) {
        EXPECT_LE(record.start, record.start + record.relativeDataSector);
        EXPECT_NE(record.blockSize, 0u);
    }
    // The absurd boot sectors still make records: their fields are what the scanner checks.
    EXPECT_GE(exhaustive.size(), 2u);
    const std::vector<FileSystemInfo> window = search(view, 1, 4096, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_GE(window.size(), 2u);
}

} // namespace

// The whole pipeline on volumes that lost their boot sector and both FATs: the exhaustive
// search rebuilds the geometry from directories, the volume analyzer walks the record, and
// every file in a folder comes back with the bytes the intact volume gives (the files were
// written unfragmented, so a run from their first cluster holds them whole).
TEST(LayoutAnalyzerImages, RebuiltVolumesGiveTheFilesOfTheirFoldersBack)
{
    const KvTest::LayoutImages& images = KvTest::LayoutImages::get();
    ASSERT_TRUE(images.problem.empty()) << images.problem;
    for (const std::string* path : {&images.fat12, &images.fat16, &images.fat16Large, &images.fat32}) {
        SCOPED_TRACE(*path);
        const bool fat32 = path == &images.fat32;
        const KvTest::MinfoGeometry intact = KvTest::LayoutImages::minfo(*path, 0);
        ASSERT_TRUE(intact.valid);
        KvTest::MemoryView view(KvTest::LayoutImages::read(*path));
        const std::vector<FileSystemInfo> whole = search(view, 1);
        ASSERT_EQ(whole.size(), 1u) << describeAll(whole);
        const std::multimap<std::string, std::string> expected = filesInFolders(view, whole[0], view.bytes());
        ASSERT_GE(expected.size(), 12u);

        const std::uint64_t fatSectors = intact.sectorsPerFATBytes / 512;
        std::memset(view.bytes().data(), 0, 512);
        if (fat32)
            std::memset(view.bytes().data() + 6 * 512, 0, 512);
        std::memset(view.bytes().data() + intact.firstFAT * 512, 0, 2 * fatSectors * 512);
        const std::vector<FileSystemInfo> found = search(view, 2);
        const auto record = std::find_if(found.begin(), found.end(), [&](const FileSystemInfo& r) {
            return r.start + r.relativeDataSector == intact.dataStart && r.blockSize == intact.clusterSize;
        });
        ASSERT_NE(record, found.end()) << describeAll(found);
        const std::multimap<std::string, std::string> rebuilt = filesInFolders(view, *record, view.bytes());
        EXPECT_GE(rebuilt.size(), expected.size());
        for (const auto& [name, content] : expected) {
            SCOPED_TRACE(name);
            bool same = false;
            for (auto [it, end] = rebuilt.equal_range(name); it != end && !same; ++it)
                same = it->second == content;
            EXPECT_TRUE(same) << "not found with the intact volume's " << content.size() << " bytes";
        }
    }
}
