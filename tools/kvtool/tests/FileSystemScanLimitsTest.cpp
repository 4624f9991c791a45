// kvtool scan --fs on FAT volumes whose entries claim more than their data hold, whose bytes
// cannot be vouched for, that nest folders ten thousand deep or hold more entries in one
// folder than the format allows. Volumes are made by mkfs.vfat and mtools, then patched.

#include "FsReadBack.h"

#include "core/tests/TestFolders.h"
#include "engine/tests/LyingEntriesCard.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string limitsKvtool()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

struct LimitsRow {
    std::string path, name, outcome, sha256, file;
    bool deleted = false;
};

struct LimitsRun {
    KvTest::ToolResult tool;
    std::vector<LimitsRow> rows;
};

LimitsRun limitsScan(const std::string& image, const std::string& out, int timeoutSeconds = 120)
{
    LimitsRun run;
    run.tool = KvTest::runTool(limitsKvtool(), {"scan", "--fs", image, out}, {}, 1 << 20, timeoutSeconds);
    const std::vector<std::uint8_t> manifest = KvTest::readWholeFile(out + "/manifest.tsv");
    std::istringstream lines(std::string(manifest.begin(), manifest.end()));
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');)
            cells.push_back(cell);
        cells.resize(8);
        run.rows.push_back({cells[1], cells[2], cells[5], cells[6], cells[7], cells[4] == "1"});
    }
    return run;
}

std::string limitsSha256(const std::string& path)
{
    const KvTest::ToolResult result = KvTest::runTool("sha256sum", {path});
    return result.out.substr(0, result.out.find(' '));
}

// A FAT12/16 volume image in memory: where its areas lie, and writers for its entries and
// FAT16 links.
struct LimitsVolume {
    std::vector<std::uint8_t> bytes;
    std::uint32_t fatStart = 0, fatSectors = 0, fats = 0, root = 0, rootEntries = 0, dataStart = 0;
    std::uint32_t perCluster = 0;

    std::uint32_t word(std::size_t at) const { return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8; }
    void load(const std::string& path)
    {
        bytes = KvTest::readWholeFile(path);
        perCluster = bytes[13];
        fatStart = word(14);
        fats = bytes[16];
        rootEntries = word(17);
        fatSectors = word(22);
        root = fatStart + fats * fatSectors;
        dataStart = root + (rootEntries * 32 + 511) / 512;
    }
    std::uint8_t* rootEntry(std::uint32_t index) { return &bytes[std::size_t{root} * 512 + std::size_t{index} * 32]; }
    std::uint8_t* cluster(std::uint32_t n)
    {
        return &bytes[(std::size_t{dataStart} + std::size_t{n - 2} * perCluster) * 512];
    }
    // The root entry whose 11 name bytes are these (byte 0 not compared when it is '?').
    std::uint8_t* findRootEntry(const std::string& name11)
    {
        for (std::uint32_t i = 0; i < rootEntries; ++i) {
            std::uint8_t* at = rootEntry(i);
            if ((name11[0] == '?' || at[0] == static_cast<std::uint8_t>(name11[0])) &&
                std::memcmp(at + 1, name11.data() + 1, 10) == 0)
                return at;
        }
        return nullptr;
    }
    std::uint16_t fat16(std::uint32_t n) const
    {
        return static_cast<std::uint16_t>(word(std::size_t{fatStart} * 512 + std::size_t{n} * 2));
    }
    void link16(std::uint32_t n, std::uint16_t next)
    {
        for (std::uint32_t copy = 0; copy < fats; ++copy) {
            const std::size_t at = (std::size_t{fatStart} + std::size_t{copy} * fatSectors) * 512 + std::size_t{n} * 2;
            bytes[at] = static_cast<std::uint8_t>(next);
            bytes[at + 1] = static_cast<std::uint8_t>(next >> 8);
        }
    }
};

std::uint32_t firstClusterOf(const std::uint8_t* entry)
{
    return std::uint32_t{entry[26]} | std::uint32_t{entry[27]} << 8;
}

// A short entry: 11 name bytes, attributes, first cluster, size; dated 2024-05-17 12:00.
void putLimitsEntry(std::uint8_t* at, const std::string& name11, std::uint8_t attributes, std::uint32_t cluster,
                    std::uint32_t size)
{
    std::memset(at, 0, 32);
    std::memcpy(at, name11.data(), 11);
    at[11] = attributes;
    const std::uint16_t date = (44 << 9) | (5 << 5) | 17;
    const std::uint16_t time = 12 << 11;
    for (std::size_t offset : {14u, 22u}) {
        at[offset] = static_cast<std::uint8_t>(time);
        at[offset + 1] = static_cast<std::uint8_t>(time >> 8);
    }
    for (std::size_t offset : {16u, 18u, 24u}) {
        at[offset] = static_cast<std::uint8_t>(date);
        at[offset + 1] = static_cast<std::uint8_t>(date >> 8);
    }
    at[26] = static_cast<std::uint8_t>(cluster);
    at[27] = static_cast<std::uint8_t>(cluster >> 8);
    at[20] = static_cast<std::uint8_t>(cluster >> 16);
    at[21] = static_cast<std::uint8_t>(cluster >> 24);
    for (int i = 0; i < 4; ++i)
        at[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// An empty FAT16 volume of 16 MiB with 512-byte clusters, made by mkfs.vfat.
std::string makeEmptyFat16(const std::string& folder, LimitsVolume& volume)
{
    if (std::string problem =
            FsReadBack::toolStep({"mkfs.vfat", "-F", "16", "-s", "1", "-C", "empty.img", "16384"}, folder);
        !problem.empty())
        return problem;
    volume.load(folder + "/empty.img");
    return volume.perCluster == 1 ? std::string() : "mkfs.vfat made clusters of more than one sector";
}

std::uint64_t bytesBelow(const std::string& folder)
{
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// A hundred deleted entries that claim 4 GiB each, among five photos, recovered onto a
// 12 MiB file system: each lying entry gets only the free clusters in front of the next
// entry's data, so every photo is saved whole, the liars come out cut (never "saved"), and
// all that is written is less than the card.
TEST(KvtoolFileSystemScanLimits, HostileLyingSizesAreCutToWhatTheirClustersHold)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const KvTest::LyingEntriesCard card = KvTest::lyingEntriesCard();
    if (!card.problem.empty())
        KV_SKIP_OR_FAIL() << "the card was not made: " << card.problem;
    KvTest::SmallTmpfs small("12m", "lying");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    const std::string out = small.path() + "/out";
    const LimitsRun run = limitsScan(card.image, out);
    ASSERT_FALSE(run.tool.timedOut);
    EXPECT_EQ(run.tool.exitCode, 0) << run.tool.err;
    std::set<std::string> saved;
    std::size_t liars = 0;
    for (const LimitsRow& row : run.rows) {
        if (row.outcome == "saved")
            saved.insert(row.sha256);
        if (row.deleted) {
            ++liars;
            EXPECT_TRUE(row.outcome == "partial" || row.outcome == "unverified") << row.name << ": " << row.outcome;
        }
    }
    for (const std::string& photo : card.photos)
        EXPECT_EQ(saved.count(limitsSha256(photo)), 1u) << photo << " is not saved whole";
    EXPECT_GE(liars, 90u);
    EXPECT_LE(bytesBelow(out), std::filesystem::file_size(card.image));
}

// Bytes the scan cannot vouch for are never "saved": a boot sector that claims 0xFFFF root
// entries (which puts the data area 2 MiB too far), a live file whose FAT chain comes back
// to its first cluster (on a card of 44 files, where the FAT is still believed, and on one
// of four, where that one loop makes the FAT unbelievable and every cluster a guess), and a
// deleted file whose first cluster now starts a live file. Every file kvtool calls saved has
// an original's bytes; the damaged ones are listed and not saved.
TEST(KvtoolFileSystemScanLimits, HostileDoubtfulBytesAreNeverSaved)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mcopy", "mdel", "convert", "sha256sum"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder work("kvtool-fs-doubt");
    const std::string folder = work.path();
    std::set<std::string> originals;
    for (const std::string name : {"P1", "P2", "P3", "A"}) {
        ASSERT_EQ(
            FsReadBack::toolStep(
                {"convert", "-size", "200x150", "xc:", "+noise", "Random", "-quality", "90", name + ".JPG"}, folder),
            "");
        originals.insert(limitsSha256(folder + "/" + name + ".JPG"));
    }
    std::vector<std::string> smallFiles;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "S" + std::to_string(10 + i) + ".TXT";
        KvTest::writeWholeFile(folder + "/" + name, "small " + name + "\n");
        originals.insert(limitsSha256(folder + "/" + name));
        smallFiles.push_back(name);
    }
    // small.img holds the four photos, base.img also the 40 small files; A is deleted last.
    for (const std::string image : {"small.img", "base.img"}) {
        std::vector<std::string> copy = {"mcopy", "-i", image, "A.JPG", "P1.JPG", "P2.JPG", "P3.JPG"};
        if (image == "base.img")
            copy.insert(copy.end(), smallFiles.begin(), smallFiles.end());
        copy.push_back("::/");
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"mkfs.vfat", "-F", "16", "-C", image, "16384"}, copy, {"mdel", "-i", image, "::/A.JPG"}})
            ASSERT_EQ(FsReadBack::toolStep(step, folder), "");
    }

    LimitsVolume wide;
    wide.load(folder + "/base.img");
    wide.bytes[17] = wide.bytes[18] = 0xFF;
    KvTest::writeWholeFile(folder + "/wide-root.img", wide.bytes);
    // P2's last cluster leads back to its first; with crossLink, deleted A's first cluster
    // becomes P3's.
    const auto damage = [&folder](const std::string& from, const std::string& to, bool crossLink) {
        LimitsVolume volume;
        volume.load(folder + "/" + from);
        std::uint8_t* p2 = volume.findRootEntry("P2      JPG");
        std::uint8_t* p3 = volume.findRootEntry("P3      JPG");
        std::uint8_t* a = volume.findRootEntry("?       JPG");
        ASSERT_TRUE(p2 && p3 && a && a[0] == 0xE5);
        std::uint32_t last = firstClusterOf(p2);
        for (int guard = 0; volume.fat16(last) < 0xFFF8 && guard < 100000; ++guard)
            last = volume.fat16(last);
        volume.link16(last, static_cast<std::uint16_t>(firstClusterOf(p2)));
        if (crossLink)
            std::memcpy(a + 26, p3 + 26, 2);
        KvTest::writeWholeFile(folder + "/" + to, volume.bytes);
    };
    damage("base.img", "damaged.img", true);
    damage("small.img", "loose-fat.img", false);
    ASSERT_FALSE(HasFatalFailure());

    struct Case {
        const char* image;
        std::set<std::string> notSaved;
        std::set<std::string> saved;
    };
    const Case cases[] = {
        {"wide-root.img", {"P1.JPG", "P2.JPG", "P3.JPG"}, {}},
        {"damaged.img", {"P2.JPG", "?.JPG"}, {"P1.JPG", "P3.JPG", "S10.TXT", "S49.TXT"}},
        {"loose-fat.img", {"P2.JPG"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string out = folder + "/out-" + c.image;
        const LimitsRun run = limitsScan(folder + "/" + c.image, out);
        ASSERT_FALSE(run.tool.timedOut);
        EXPECT_EQ(run.tool.exitCode, 0) << run.tool.err;
        std::set<std::string> listed;
        for (const LimitsRow& row : run.rows) {
            listed.insert(row.name);
            if (row.outcome == "saved") {
                EXPECT_EQ(originals.count(row.sha256), 1u) << row.name << " is saved with bytes of no original";
            }
            if (c.notSaved.count(row.name)) {
                EXPECT_NE(row.outcome, "saved") << row.name;
            }
            if (c.saved.count(row.name)) {
                EXPECT_EQ(row.outcome, "saved") << row.name;
            }
        }
        for (const std::string& name : c.notSaved)
            EXPECT_EQ(listed.count(name), 1u) << name << " is not listed";
        for (const std::string& name : c.saved)
            EXPECT_EQ(listed.count(name), 1u) << name << " is not listed";
    }
}

// Ten thousand folders, each inside the one before, each holding one file. Every folder of
// the card becomes one folder of the output (plus a marker folder for every 128 levels), not
// a fresh chain of 128 for every file, and every file is saved.
TEST(KvtoolFileSystemScanLimits, TenThousandNestedFoldersAreEachWrittenOnce)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder work("kvtool-fs-deep");
    LimitsVolume volume;
    ASSERT_EQ(makeEmptyFat16(work.path(), volume), "");
    constexpr std::uint32_t kDepth = 10000;
    // Folder k lies in cluster 2 + 2k, its file in cluster 3 + 2k.
    putLimitsEntry(volume.rootEntry(0), "D          ", 0x10, 2, 0);
    for (std::uint32_t k = 0; k < kDepth; ++k) {
        const std::uint32_t self = 2 + 2 * k;
        std::uint8_t* entries = volume.cluster(self);
        putLimitsEntry(entries, ".          ", 0x10, self, 0);
        putLimitsEntry(entries + 32, "..         ", 0x10, k == 0 ? 0 : self - 2, 0);
        const std::string text = "file " + std::to_string(k) + "\n";
        putLimitsEntry(entries + 64, "F       TXT", 0x20, self + 1, static_cast<std::uint32_t>(text.size()));
        if (k + 1 < kDepth)
            putLimitsEntry(entries + 96, "D          ", 0x10, self + 2, 0);
        std::memcpy(volume.cluster(self + 1), text.data(), text.size());
        volume.link16(self, 0xFFFF);
        volume.link16(self + 1, 0xFFFF);
    }
    const std::string image = work.path() + "/deep.img";
    KvTest::writeWholeFile(image, volume.bytes);

    // On a tmpfs where one can be mounted: removing 20,000 synced files and folders from a
    // disk file system takes far longer than the scan.
    std::unique_ptr<KvTest::SmallTmpfs> memory;
    if (::geteuid() == 0)
        memory = std::make_unique<KvTest::SmallTmpfs>("256m", "deep");
    const std::string out = (memory && memory->mounted() ? memory->path() : work.path()) + "/out";
    const LimitsRun run = limitsScan(image, out);
    ASSERT_FALSE(run.tool.timedOut) << "the scan took more than two minutes";
    EXPECT_EQ(run.tool.exitCode, 0) << run.tool.err;
    std::size_t saved = 0;
    std::size_t deepest = 0;
    for (const LimitsRow& row : run.rows) {
        saved += row.outcome == "saved";
        deepest = std::max<std::size_t>(deepest, std::count(row.path.begin(), row.path.end(), '/'));
    }
    EXPECT_EQ(saved, kDepth);
    EXPECT_LE(deepest, 129u) << "a path holds at most 128 folders and a marker";
    std::size_t folders = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
        folders += entry.is_directory();
    // The volume's folder, each card folder once, one marker per 128 levels.
    EXPECT_LE(folders, 1 + kDepth + kDepth / 128 + 1);
    EXPECT_GE(folders, kDepth);
}

// A folder of 65,600 entries: the format allows 65,536, so the scan reads that many and says,
// in its summary, that a folder was cut; the files before the cut are saved.
TEST(KvtoolFileSystemScanLimits, HostileFolderPastTheEntryLimitIsReported)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder work("kvtool-fs-wide");
    LimitsVolume volume;
    ASSERT_EQ(makeEmptyFat16(work.path(), volume), "");
    constexpr std::uint32_t kEntries = 65600;
    constexpr std::uint32_t kClusters = kEntries / 16;
    // BIG holds clusters 2 .. 2 + kClusters - 1 in one chain; its file F0 lies behind them.
    const std::uint32_t dataCluster = 2 + kClusters;
    putLimitsEntry(volume.rootEntry(0), "BIG        ", 0x10, 2, 0);
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        std::uint8_t* at = volume.cluster(2 + i / 16) + (i % 16) * 32;
        if (i == 0) {
            putLimitsEntry(at, ".          ", 0x10, 2, 0);
        } else if (i == 1) {
            putLimitsEntry(at, "..         ", 0x10, 0, 0);
        } else {
            char name[12];
            std::snprintf(name, sizeof name, "F%07uTXT", i);
            // Two files with data: one before the limit, one past it.
            const bool withData = i == 2 || i == kEntries - 1;
            putLimitsEntry(at, name, 0x20, withData ? dataCluster + (i == 2 ? 0 : 1) : 0, withData ? 5 : 0);
        }
    }
    for (std::uint32_t c = 2; c < 2 + kClusters; ++c)
        volume.link16(c, static_cast<std::uint16_t>(c + 1 < 2 + kClusters ? c + 1 : 0xFFFF));
    std::memcpy(volume.cluster(dataCluster), "first", 5);
    std::memcpy(volume.cluster(dataCluster + 1), "later", 5);
    volume.link16(dataCluster, 0xFFFF);
    volume.link16(dataCluster + 1, 0xFFFF);
    const std::string image = work.path() + "/wide.img";
    KvTest::writeWholeFile(image, volume.bytes);

    const LimitsRun run = limitsScan(image, work.path() + "/out");
    ASSERT_FALSE(run.tool.timedOut);
    EXPECT_EQ(run.tool.exitCode, 0) << run.tool.err;
    std::set<std::string> names;
    for (const LimitsRow& row : run.rows)
        names.insert(row.name);
    EXPECT_EQ(names.count("F0000002.TXT"), 1u);
    EXPECT_EQ(names.count("F0065599.TXT"), 0u) << "entries past the limit are not read";
    EXPECT_NE(run.tool.err.find("1 folders hold more than 65,536 entries"), std::string::npos) << run.tool.err;
}

// A long name whose emoji (a UTF-16 surrogate pair) has its first unit in one long-name entry
// and its second in the next comes back whole. mtools keeps only 16 bits of such a
// character, so it writes "abcdefghijklQZ.jpg", whose Q and Z fall on both sides of the
// boundary, and the test puts the surrogates there.
TEST(KvtoolFileSystemScanLimits, AnEmojiAcrossTwoLongNameEntriesKeepsItsName)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder work("kvtool-fs-emoji");
    KvTest::writeWholeFile(work.path() + "/data", std::string("emoji\n"));
    ASSERT_EQ(FsReadBack::toolStep({"mkfs.vfat", "-C", "emoji.img", "2048"}, work.path()), "");
    ASSERT_EQ(FsReadBack::toolStep({"mcopy", "-i", "emoji.img", "data", "::/abcdefghijklQZ.jpg"}, work.path()), "");
    LimitsVolume volume;
    volume.load(work.path() + "/emoji.img");
    std::size_t replaced = 0;
    for (std::uint32_t i = 0; i < volume.rootEntries; ++i) {
        std::uint8_t* entry = volume.rootEntry(i);
        if (entry[11] != 0x0F)
            continue;
        for (std::size_t at : {1u, 3u, 5u, 7u, 9u, 14u, 16u, 18u, 20u, 22u, 24u, 28u, 30u}) {
            if (entry[at + 1] != 0 || (entry[at] != 'Q' && entry[at] != 'Z'))
                continue;
            const std::uint16_t unit = entry[at] == 'Q' ? 0xD83D : 0xDE00;
            entry[at] = static_cast<std::uint8_t>(unit);
            entry[at + 1] = static_cast<std::uint8_t>(unit >> 8);
            ++replaced;
        }
    }
    ASSERT_EQ(replaced, 2u);
    KvTest::writeWholeFile(work.path() + "/emoji.img", volume.bytes);
    const LimitsRun run = limitsScan(work.path() + "/emoji.img", work.path() + "/out");
    ASSERT_EQ(run.tool.exitCode, 0) << run.tool.err;
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(run.rows[0].name, "abcdefghijkl\xF0\x9F\x98\x80.jpg");
    EXPECT_EQ(run.rows[0].outcome, "saved");
}

} // namespace
