/*
 * Builds FAT directory sectors in memory, runs AnalyzerFATDirectory over them and checks the
 * component that comes back. putEntry writes one 32-byte entry, subdirectoryStart the opening
 * entries of a folder, and asDirectory reaches the directory fields of a result. Every analyze
 * call takes a pointer to a sector's bytes, that sector's number and a view of the whole buffer,
 * so pointer and number must name the same sector. The last test reads its sectors from an image
 * formatted by real tools and finds them through the boot sector.
 */
#include "engine/src/FileSystems/FAT/AnalyzerFATDirectory.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"

#include "engine/tests/FileSystemTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace FileSystems;

namespace {

// Writes a short entry at byte offset `at`.
void putEntry(std::vector<std::uint8_t>& bytes, std::size_t at, const char* name11, std::uint8_t attributes, std::uint32_t cluster,
              std::uint32_t size = 0)
{
    // name11 must supply 11 bytes, padded with blanks; the literal's terminator is not copied.
    std::memcpy(&bytes[at], name11, 11);
    bytes[at + 11] = attributes;
    // The cluster's high half goes to bytes 20-21 and its low half to 26-27, low byte first:
    // 0x00123456 is stored as 12 00 and 56 34. The time stamps are not written and stay zero here,
    // which the analyzer accepts.
    bytes[at + 20] = static_cast<std::uint8_t>(cluster >> 16);
    bytes[at + 21] = static_cast<std::uint8_t>(cluster >> 24);
    bytes[at + 26] = static_cast<std::uint8_t>(cluster);
    bytes[at + 27] = static_cast<std::uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i)
        bytes[at + 28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
}

// The ".." entry gets cluster 0, which is how FAT names the root as a parent. The sector's other
// 13 slots are left as they were.
void subdirectoryStart(std::vector<std::uint8_t>& bytes, std::size_t sector, std::uint32_t self, std::uint32_t fileCluster)
{
    putEntry(bytes, sector * 512, ".          ", 0x10, self);
    putEntry(bytes, sector * 512 + 32, "..         ", 0x10, 0);
    putEntry(bytes, sector * 512 + 64, "FILE    TXT", 0x20, fileCluster, 777);
}

// The component is dereferenced, so callers assert that it is not null first. Another component
// type makes the cast throw std::bad_cast. The reference dies with the component and must not be
// kept across a new assignment to it.
const ComponentFATDirectory& asDirectory(const std::unique_ptr<Component>& component)
{
    return dynamic_cast<const ComponentFATDirectory&>(*component);
}

TEST(FATDirectoryAnalyzer, RunsAndZeroCounts)
{
    // One analyzer serves all four buffers, so anything it carried over from one call would upset
    // the next.
    AnalyzerFATDirectory analyzer;
    {
        // One subdirectory sector, three zero sectors, then file data.
        std::vector<std::uint8_t> bytes(6 * 512, 0);
        subdirectoryStart(bytes, 0, 40, 41);
        std::memset(&bytes[4 * 512], 'x', 1024);
        KvTest::MemoryView view(bytes);
        auto found = analyzer.analyze(view.bytes().data(), 0, view);
        ASSERT_TRUE(found);
        const auto& directory = asDirectory(found);
        EXPECT_EQ(directory.validCount, 1u);
        EXPECT_EQ(directory.zeroCount, 3u);
        EXPECT_TRUE(directory.containsStart);
        EXPECT_FALSE(directory.root);
        EXPECT_EQ(directory.selfReference, 40u);
        EXPECT_EQ(directory.highCluster, 41u);
        EXPECT_EQ(directory.highClusterSize, 777u);
        EXPECT_EQ(found->getExtent(), (Extent{0, 4}));
        // One sector's worth of bytes: the three zero sectors count in the extent (1 + 3 = 4) but
        // add nothing here.
        EXPECT_EQ(directory.entries.size(), 512u);
    }
    {
        // A root sector: a volume label, no ".".
        std::vector<std::uint8_t> bytes(2 * 512, 0);
        putEntry(bytes, 0, "MY DISK    ", 0x08, 0);
        putEntry(bytes, 32, "FOO     TXT", 0x20, 5, 10);
        KvTest::MemoryView view(bytes);
        const auto found = analyzer.analyze(view.bytes().data(), 0, view);
        ASSERT_TRUE(found);
        EXPECT_TRUE(asDirectory(found).root);
        EXPECT_TRUE(asDirectory(found).containsStart);
        EXPECT_EQ(asDirectory(found).selfReference, 0u);
    }
    {
        // Two subdirectories in consecutive sectors: the first takes the second's high cluster.
        std::vector<std::uint8_t> bytes(3 * 512, 0);
        subdirectoryStart(bytes, 0, 40, 41);
        // The second "." begins another directory, so the first run ends after one sector. The
        // zero sector behind it does not adjoin the first, hence a zeroCount of 0.
        subdirectoryStart(bytes, 1, 90, 91);
        KvTest::MemoryView view(bytes);
        auto found = analyzer.analyze(view.bytes().data(), 0, view);
        ASSERT_TRUE(found);
        EXPECT_EQ(asDirectory(found).validCount, 1u);
        EXPECT_EQ(asDirectory(found).zeroCount, 0u);
        EXPECT_EQ(asDirectory(found).highCluster, 91u);
        found = analyzer.analyze(view.bytes().data() + 512, 1, view);
        ASSERT_TRUE(found);
        EXPECT_EQ(asDirectory(found).selfReference, 90u);
    }
    {
        // A middle sector on its own; a directory of 130 sectors whose zero run stops at s + 256.
        std::vector<std::uint8_t> bytes(400 * 512, 0);
        for (std::size_t s = 0; s < 130; ++s)
            putEntry(bytes, s * 512, "FOO     TXT", 0x20, static_cast<std::uint32_t>(100 + s), 10);
        KvTest::MemoryView view(bytes);
        auto found = analyzer.analyze(view.bytes().data(), 0, view);
        ASSERT_TRUE(found);
        EXPECT_FALSE(asDirectory(found).containsStart);
        EXPECT_EQ(asDirectory(found).selfReference, 0u);
        EXPECT_EQ(asDirectory(found).validCount, 130u);
        // 130 + 126 = 256. There are 270 zero sectors after the entries, so it is the limit that
        // ends the run and not the end of the data.
        EXPECT_EQ(asDirectory(found).zeroCount, 126u);
        EXPECT_EQ(asDirectory(found).highCluster, 229u);
        EXPECT_FALSE(analyzer.analyze(view.bytes().data() + 300 * 512, 300, view));  // all zero
    }
}

TEST(FATDirectoryAnalyzer, HostileEndlessDirectoryIsCapped)
{
    // 5000 sectors that all look like directory sectors: the run stops at the largest
    // directory a FAT volume can hold.
    std::vector<std::uint8_t> bytes(5000 * 512, 0);
    // The buffer has to be longer than kMaximumSectors, or the end of the data would stop the run
    // before the cap does.
    for (std::size_t s = 0; s < 5000; ++s)
        putEntry(bytes, s * 512, "FOO     TXT", 0x20, 0xFFFFFFFF, 0xFFFFFFFF);
    KvTest::MemoryView view(bytes);
    AnalyzerFATDirectory analyzer;
    const auto found = analyzer.analyze(view.bytes().data(), 0, view);
    ASSERT_TRUE(found);
    EXPECT_EQ(asDirectory(found).validCount, AnalyzerFATDirectory::kMaximumSectors);
    EXPECT_EQ(asDirectory(found).highCluster, 0xFFFFFFFFu);
}

TEST(FATDirectoryAnalyzer, MkfsImageDirectories)
{
    KV_REQUIRE_TOOLS("mkfs.vfat", "mmd", "mcopy", "truncate");
    KvTest::TempFolder folder;
    const std::string image = folder.file("fat16.img");
    ASSERT_EQ(KvTest::runTool("truncate", {"-s", "4M", image}).exitCode, 0);
    // One sector per cluster gives this 4 MiB image some 8000 clusters, enough for FAT16, which
    // needs at least 4085. The label CARD is stored in the root directory and marks it as a root.
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-F", "16", "-s", "1", "-n", "CARD", image}).exitCode, 0);
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8"};
    ASSERT_EQ(KvTest::runToolWith({"mmd", "-i", image, "::/Photos"}, options).exitCode, 0);
    const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(image);
    KvTest::MemoryView view(bytes);
    // Boot sector fields are little-endian: reserved sectors at 14, root entry count at 17,
    // sectors per FAT at 22. The root follows the reserved sectors and both FAT copies.
    const std::uint64_t reserved = bytes[14] | (bytes[15] << 8);
    const std::uint64_t perFat = bytes[22] | (bytes[23] << 8);
    const std::uint64_t root = reserved + 2 * perFat;
    // Each root entry takes 32 bytes, so 512 entries would fill 32 sectors. Data begins right
    // after them, with cluster 2.
    const std::uint64_t rootSectors = (std::uint64_t{bytes[17]} | (bytes[18] << 8)) * 32 / 512;
    AnalyzerFATDirectory analyzer;
    auto found = analyzer.analyze(view.bytes().data() + root * 512, root, view);
    ASSERT_TRUE(found);
    EXPECT_TRUE(asDirectory(found).root);
    EXPECT_EQ(asDirectory(found).validCount, 1u);
    EXPECT_EQ(asDirectory(found).highCluster, 2u);  // Photos
    // The first data cluster is the Photos folder: "." names cluster 2.
    const std::uint64_t data = root + rootSectors;
    found = analyzer.analyze(view.bytes().data() + data * 512, data, view);
    ASSERT_TRUE(found);
    EXPECT_TRUE(asDirectory(found).containsStart);
    EXPECT_FALSE(asDirectory(found).root);
    EXPECT_EQ(asDirectory(found).selfReference, 2u);
}

} // namespace
