#include "engine/src/FileSystems/FAT/FATTable.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/FAT/AnalyzerFATDirectory.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/FAT/FATCopyJudge.h"
#include "engine/tests/FileSystemTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

using namespace FileSystems;

namespace {

void putTable16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putTable32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// FAT12 entries packed two in three bytes.
std::vector<std::uint8_t> packFAT12(const std::vector<std::uint16_t>& entries, std::size_t bytes)
{
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i + 1 < entries.size() && (i / 2) * 3 + 2 < bytes; i += 2) {
        const std::uint32_t value = (entries[i] & 0xFFFu) | (std::uint32_t{entries[i + 1] & 0xFFFu} << 12);
        out[i / 2 * 3] = static_cast<std::uint8_t>(value);
        out[i / 2 * 3 + 1] = static_cast<std::uint8_t>(value >> 8);
        out[i / 2 * 3 + 2] = static_cast<std::uint8_t>(value >> 16);
    }
    return out;
}

// A census table with `good` single-cluster chains and `bad` chains pointing past the end.
std::vector<std::uint16_t> censusEntries(int good, int bad)
{
    std::vector<std::uint16_t> entries = {0xFFF8, 0xFFFF};
    for (int i = 0; i < good; ++i)
        entries.push_back(0xFFFF);
    for (int i = 0; i < bad; ++i)
        entries.push_back(0x7000);
    entries.resize(entries.size() + 20, 0);
    return entries;
}

TEST(FATTableCensus, GoodMustOutnumberBadThreeToOne)
{
    struct Case {
        int good;
        int bad;
        bool believable;
    };
    for (const Case c : {Case{30, 10, true}, Case{29, 10, false}, Case{0, 0, true}, Case{0, 1, false}}) {
        const FATChainCensus census = countFAT16Chains(censusEntries(c.good, c.bad));
        EXPECT_EQ(census.good, static_cast<std::uint32_t>(c.good));
        EXPECT_EQ(census.bad, static_cast<std::uint32_t>(c.bad));
        EXPECT_EQ(census.believable(), c.believable) << c.good << "/" << c.bad;
    }
    // 5-6-end and 7-5: the walk from 7 runs into the head 5 and is joined: one good chain.
    std::vector<std::uint16_t> joined(16, 0);
    joined[5] = 6;
    joined[6] = 0xFFFF;
    joined[7] = 5;
    FATChainCensus census = countFAT16Chains(joined);
    EXPECT_EQ(census.good, 1u);
    EXPECT_EQ(census.bad, 0u);
    // Two chains into the middle of one: the second is bad; a loop is bad; 1 is bad.
    std::vector<std::uint16_t> broken(16, 0);
    broken[2] = 3;
    broken[3] = 4;
    broken[4] = 0xFFFF;
    broken[9] = 3;
    broken[10] = 11;
    broken[11] = 10;
    broken[12] = 1;
    census = countFAT16Chains(broken);
    EXPECT_EQ(census.good, 1u);
    EXPECT_EQ(census.bad, 3u);
    // FAT12 ends chains at 0xFF0.
    census = countFAT12Chains({0xFF8, 0xFFF, 0xFF0, 0xFF7, 0});
    EXPECT_EQ(census.good, 2u);
}

TEST(FATTableSectors, SectorTests)
{
    std::vector<std::uint8_t> sector(512, 0);
    EXPECT_TRUE(isPlausibleFAT16Sector(sector.data()));
    putTable16(sector, 100, 0xFFF0);
    EXPECT_FALSE(isPlausibleFAT16Sector(sector.data()));
    putTable16(sector, 100, 1);
    EXPECT_FALSE(isPlausibleFAT16Sector(sector.data()));
    putTable16(sector, 100, 0xFFF8);
    EXPECT_TRUE(isPlausibleFAT16Sector(sector.data()));
    putTable16(sector, 0, 0xFFF8);
    putTable16(sector, 2, 0xFFFF);
    EXPECT_TRUE(isFirstFAT16Sector(sector.data()));
    sector[3] = 0x7F;  // clean-shutdown bit cleared
    EXPECT_TRUE(isFirstFAT16Sector(sector.data()));
    sector[3] = 0x3F;
    EXPECT_FALSE(isFirstFAT16Sector(sector.data()));

    std::vector<std::uint8_t> fat12 = packFAT12({0xFF0, 0xFFF, 3, 0xFFF, 0, 0}, 512);
    EXPECT_TRUE(isFirstFAT12Sector(fat12.data()));
    EXPECT_TRUE(isPlausibleFAT12Sector(fat12.data()));
    fat12 = packFAT12({0xFF0, 0xFFF, 3, 0xFFF, 0, 1}, 512);
    EXPECT_FALSE(isPlausibleFAT12Sector(fat12.data()));
    EXPECT_FALSE(isFirstFAT12Sector(fat12.data()));

    struct Case {
        std::uint32_t entry0;
        std::uint32_t entry1;
        bool first;
    };
    const std::vector<Case> starts = {
        {0x0FFFFFF8, 0xFFFFFFFF, true},  {0xFFFFFFF8, 0x0FFFFFFF, true}, {0x0FFFFFF8, 0x0FFFFFFF, true},  // mkfs.vfat
        {0x0FFFFFF8, 0x07FFFFFF, true},  {0x0FFFFFF8, 0x03FFFFFF, true}, {0x0FFFFFF0, 0x0FFFFFFF, false},
        {0x0FFFFFF8, 0x00000000, false}, {0x00000000, 0x0FFFFFFF, false},
    };
    for (const Case& c : starts) {
        std::vector<std::uint8_t> fat32(512, 0);
        putTable32(fat32, 0, c.entry0);
        putTable32(fat32, 4, c.entry1);
        EXPECT_EQ(isFirstFAT32Sector(fat32.data()), c.first) << std::hex << c.entry0 << " " << c.entry1;
    }
    std::vector<std::uint8_t> fat32(512, 0);
    putTable32(fat32, 40, 0x0FFFFFF5);
    EXPECT_FALSE(isPlausibleFAT32Sector(fat32.data()));
    putTable32(fat32, 40, 0x10000003);
    EXPECT_FALSE(isPlausibleFAT32Sector(fat32.data()));
    putTable32(fat32, 40, 0x0FFFFFEF);
    EXPECT_TRUE(isPlausibleFAT32Sector(fat32.data()));
}

TEST(FATTableSectors, FAT16ReaderStopsAtTheNextCopy)
{
    KvTest::MemoryView view(std::vector<std::uint8_t>(300 * 512, 0));
    auto& bytes = view.bytes();
    putTable16(bytes, 0, 0xFFF8);
    putTable16(bytes, 2, 0xFFFF);
    putTable16(bytes, 120 * 512, 0xFFF8);
    putTable16(bytes, 120 * 512 + 2, 0xFFFF);
    putTable16(bytes, 120 * 512 + 10, 0x0040);
    std::vector<std::uint16_t> entries;
    ASSERT_TRUE(readFAT16(view, 0, 200, entries));
    EXPECT_EQ(entries.size(), 120u * 256u);
    // An implausible sector ends the copy too; an unreadable first sector fails.
    putTable16(bytes, 120 * 512, 0);
    putTable16(bytes, 50 * 512 + 8, 0xFFF3);
    entries.clear();
    ASSERT_TRUE(readFAT16(view, 0, 200, entries));
    EXPECT_EQ(entries.size(), 50u * 256u);
    entries.clear();
    EXPECT_FALSE(readFAT16(view, 400, 10, entries));
    EXPECT_TRUE(entries.empty());
}

TEST(FATTableSectors, FAT12ReaderDecodesOneStreamAcrossSectors)
{
    std::vector<std::uint16_t> expected = {0xFF8, 0xFFF};
    for (std::uint16_t i = 2; i < 1200; ++i)
        expected.push_back(static_cast<std::uint16_t>(i % 7 == 0 ? 0xFFF : i + 1));
    KvTest::MemoryView view(packFAT12(expected, 12 * 512));
    std::vector<std::uint16_t> entries;
    ASSERT_TRUE(readFAT12(view, 0, 3, entries));  // three sectors: 1024 entries exactly
    ASSERT_EQ(entries.size(), 1024u);
    EXPECT_TRUE(std::equal(entries.begin(), entries.end(), expected.begin()));
    entries.clear();
    ASSERT_TRUE(readFAT12(view, 0, 2, entries));  // two sectors end inside a group
    ASSERT_GE(entries.size(), 680u);
    EXPECT_TRUE(std::equal(entries.begin(), entries.end(), expected.begin()));
}

// A small FAT32 volume in memory: the FAT at sector 1, one copy.
struct FAT32Volume {
    FAT32Volume(std::uint32_t clusters, std::uint32_t blockSize = 4096)
        : view(std::vector<std::uint8_t>((1 + (clusters + 2 + 127) / 128) * 512, 0))
    {
        info.kind = fsFAT32;
        info.blockSize = blockSize;
        info.blockCount = clusters;
        info.numberOfFATs = 1;
        info.fat32.offsetOfFirstFAT = 512;
        info.fat32.lengthOfFAT = (clusters + 2 + 127) / 128 * 512;
        set(0, 0x0FFFFFF8);
        set(1, 0x0FFFFFFF);
    }
    void set(std::uint32_t cluster, std::uint32_t value) { putTable32(view.bytes(), 512 + std::size_t{cluster} * 4, value); }

    KvTest::MemoryView view;
    FileSystemInfo info;
};

// What a copy's sector tells of the entries it holds: a plausible sector tells them (a free
// entry among used ones too); a sector of zeros may be free clusters or a sector lost; a
// zeroed first sector (which always holds the media byte), an implausible one and one past
// the copy tell nothing; on FAT16, the sectors behind an implausible one still tell theirs.
TEST(FATTableSectors, HostileWhatASectorTellsOfItsEntries)
{
    using Word = FATTable::EntryWord;
    FAT32Volume volume(1000);
    volume.set(2, 3);
    volume.set(3, 0x0FFFFFFF);
    volume.set(400, 401);
    volume.set(401, 0x0FFFFFFF);
    for (std::uint32_t c = 256; c < 384; ++c)
        volume.set(c, 0xFFFFFFF0u - c);  // garbage: no entry value a FAT holds
    FATTable table(volume.view, volume.info, 0);
    const std::vector<std::pair<std::uint32_t, Word>> fat32 = {
        {2, Word::Told},   {100, Word::Told}, {200, Word::ZeroSector},
        {300, Word::Lost}, {450, Word::Told}, {2000, Word::Lost},
    };
    for (const auto& [cluster, word] : fat32) {
        SCOPED_TRACE(cluster);
        EXPECT_EQ(table.entryWord(cluster), word);
    }
    FAT32Volume wiped(1000);
    wiped.set(0, 0);
    wiped.set(1, 0);
    wiped.set(300, 0x0FFFFFFF);
    FATTable firstLost(wiped.view, wiped.info, 0);
    EXPECT_EQ(firstLost.entryWord(5), Word::Lost);
    EXPECT_EQ(firstLost.entryWord(300), Word::Told);

    std::vector<std::uint8_t> bytes(4 * 512, 0);
    putTable16(bytes, 0, 0xFFF8);
    putTable16(bytes, 2, 0xFFFF);
    putTable16(bytes, 2 * 10, 0xFFFF);
    for (std::size_t at = 512; at < 1024; at += 2)
        putTable16(bytes, at, 0xFFF3);  // reserved values: the reader stops there
    KvTest::MemoryView view(bytes);
    FileSystemInfo info;
    info.kind = fsFAT16;
    info.blockSize = 2048;
    info.blockCount = 1000;
    info.fat.offsetOfFirstFAT = 0;
    info.fat.lengthOfFAT = 4 * 512;
    FATTable fat16(view, info, 0);
    EXPECT_EQ(fat16.entryWord(10), Word::Told);
    EXPECT_EQ(fat16.entryWord(100), Word::Told);
    EXPECT_EQ(fat16.entryWord(300), Word::Lost);
    // The sector gone bad costs only its own entries: those behind it are told.
    EXPECT_EQ(fat16.entryWord(600), Word::ZeroSector);
}

TEST(FATTableWalk, StatusesAndLengths)
{
    FAT32Volume volume(5000);
    volume.set(2, 3);
    volume.set(3, 0xFFFFFFFF);  // end of chain with the reserved bits set
    volume.set(10, 0xF000000B); // reserved bits set on a next-cluster value
    volume.set(11, 0x0FFFFFF8);
    volume.set(20, 21);
    volume.set(21, 0);          // free inside a chain
    volume.set(30, 6000);       // past the clusters
    volume.set(40, 0);          // a deleted file: 41, 42 free, 43 used
    volume.set(43, 0x0FFFFFFF);
    FATTable table(volume.view, volume.info, 0);
    std::deque<std::uint32_t> chain;

    struct Case {
        std::uint32_t first;
        std::uint64_t size;
        FATChainStatus status;
        FATChainLength length;
        std::deque<std::uint32_t> chain;
    };
    const std::vector<Case> cases = {
        {2, 8192, fcsEndOfChain, fclExact, {2, 3}},
        {2, 4097, fcsEndOfChain, fclExact, {2, 3}},
        {2, 9000, fcsEndOfChain, fclShort, {2, 3}},
        {2, 100, fcsEndOfChain, fclLong, {2, 3}},
        {10, 8192, fcsEndOfChain, fclExact, {10, 11}},
        {20, 8192, fcsFreeEntry, fclExact, {20, 21}},
        {30, 4096, fcsOutOfRange, fclExact, {30}},
        {40, 5000, fcsStartFree, fclExact, {40, 41}},
        {40, 40000, fcsStartFree, fclShort, {40, 41, 42}},
        {1, 10, fcsOutOfRange, fclShort, {}},
        {5002, 10, fcsOutOfRange, fclShort, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const auto [status, length] = table.walkChain(c.first, chain, c.size);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(chain, c.chain);
    }
    EXPECT_EQ(table.getEntry(10), 0xF000000Bu);  // stored value, unmasked
    EXPECT_EQ(table.getEntry(4999), 0u);
    EXPECT_EQ(table.getEntry(0x7FFFFFFF), 0u);   // past the table
}

TEST(FATTableWalk, HostileLoopsEndAsLoops)
{
    FAT32Volume volume((1u << 20) + 200, 512);
    volume.set(3, 4);
    volume.set(4, 3);
    const std::uint32_t big = 1u << 20;
    for (std::uint32_t c = 100; c < 100 + big - 1; ++c)
        volume.set(c, c + 1);
    volume.set(100 + big - 1, 100);
    FATTable table(volume.view, volume.info, 0);
    EXPECT_FALSE(table.isPlausible());  // two loops, no good chain
    std::deque<std::uint32_t> chain;
    auto result = table.walkChain(3, chain, 4 * std::uint64_t{1} << 32);  // a 4 GiB size
    EXPECT_EQ(result.first, fcsLoop);
    EXPECT_EQ(chain, (std::deque<std::uint32_t>{3, 4}));
    result = table.walkChain(100, chain, 512);
    EXPECT_EQ(result.first, fcsLoop);
    EXPECT_EQ(result.second, fclLong);
    EXPECT_EQ(chain.size(), big);
    // The walk forgets its clusters: the same walk gives the same answer.
    result = table.walkChain(3, chain, 1024);
    EXPECT_EQ(result.first, fcsLoop);
    EXPECT_EQ(result.second, fclExact);
}

TEST(FATTableWalk, HostileFAT32TableLongerThanTheMedium)
{
    // A boot sector may claim a FAT of 2^28 entries on a medium of a few sectors: the census
    // ends at the first sector it cannot read, and a walk from a high cluster holds no bits
    // for the clusters below it.
    FAT32Volume volume(1000, 512);
    volume.set(2, 0x0FFFFFFF);
    volume.set(3, 4);
    volume.set(4, 0x0FFFFFFF);
    volume.set(5, 0x0FFFFFF0);  // into the part that cannot be read: a broken chain
    for (std::uint32_t single : {6u, 7u, 8u})
        volume.set(single, 0x0FFFFFF8);
    volume.info.blockCount = 0x0FFFFFF0;
    volume.info.fat32.lengthOfFAT = std::uint64_t{1} << 29;  // 2^20 sectors
    FATTable table(volume.view, volume.info, 0);
    EXPECT_TRUE(table.isPlausible());  // five good chains, one broken
    EXPECT_LT(volume.view.requests, 20u);  // a few windows, not a read for each missing entry
    std::deque<std::uint32_t> chain;
    for (std::uint32_t first : {0x0FFFFF00u, 0x08000000u, 0x0FFFFF00u}) {
        const auto result = table.walkChain(first, chain, 4096);
        EXPECT_EQ(result.first, fcsStartFree);
        EXPECT_EQ(result.second, fclExact);
        EXPECT_EQ(chain.size(), 8u);
    }
    EXPECT_EQ(table.walkChain(3, chain, 1024).first, fcsEndOfChain);
}

TEST(FATTableWalk, HostileFAT16CopiesAndSectorsOfOnes)
{
    // A FAT16 copy of 0xFF sectors fails the census and holds no entries.
    KvTest::MemoryView ones(std::vector<std::uint8_t>(64 * 512, 0xFF));
    FileSystemInfo info;
    info.kind = fsFAT16;
    info.blockSize = 512;
    info.blockCount = 0xFFFFFFFFFFull;
    info.fat.offsetOfFirstFAT = 512;
    info.fat.lengthOfFAT = 0xFFFFFFFF;
    FATTable table(ones, info, 7);
    EXPECT_FALSE(table.isPlausible());
    std::deque<std::uint32_t> chain;
    EXPECT_EQ(table.walkChain(5, chain, 1u << 30).first, fcsStartFree);
    // A FAT12 table whose chain loops and one past the view.
    std::vector<std::uint16_t> entries = {0xFF8, 0xFFF, 3, 2, 0xFFF, 0xFFF, 0xFFF, 0xFFF};
    KvTest::MemoryView fat12(packFAT12(entries, 2 * 512));
    info.kind = fsFAT12;
    info.blockCount = 100;
    info.fat.offsetOfFirstFAT = 0;
    info.fat.lengthOfFAT = 1024;
    FATTable looped(fat12, info, 0);
    EXPECT_TRUE(looped.isPlausible());
    EXPECT_EQ(looped.walkChain(2, chain, 1024).first, fcsLoop);
    FATTable missing(fat12, info, 5);
    EXPECT_FALSE(missing.isPlausible());
}

// The one FAT copy read, which the census refuses for chains broken elsewhere in it, proves a
// file whose chain in it ends with an end mark exactly where its size says; a chain that does
// not, and a folder's, which has no size to end at, it does not answer for.
TEST(FATCopyJudge, HostileALoneCopyTheCensusRefusesProvesExactChainsOnly)
{
    FAT32Volume volume(1000);
    volume.set(2, 3);
    volume.set(3, 0x0FFFFFFF);
    volume.set(10, 11);
    volume.set(11, 12);
    volume.set(12, 0x0FFFFFFF);
    for (std::uint32_t c = 100; c < 150; ++c)
        volume.set(c, 6000); // broken: past the clusters
    auto table = std::make_unique<FATTable>(volume.view, volume.info, 0);
    ASSERT_FALSE(table->isPlausible());
    FATCopyJudge judge;
    judge.reset(1u << 20);
    judge.addCopy(0, std::move(table), volume.view.bytes().data() + 512);
    ASSERT_FALSE(judge.anyBelieved());
    std::deque<std::uint32_t> chain;
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    EXPECT_EQ(judge.resolveChain(2, 8000, false, chain, walk), FATCopyJudge::Verdict::Resolved);
    EXPECT_EQ(chain, (std::deque<std::uint32_t>{2, 3}));
    EXPECT_EQ(walk, (std::pair<FATChainStatus, FATChainLength>{fcsEndOfChain, fclExact}));
    EXPECT_EQ(judge.resolveChain(10, 4096, false, chain, walk), FATCopyJudge::Verdict::NoCopy);
    EXPECT_TRUE(chain.empty());
    EXPECT_EQ(judge.resolveChain(2, 0, true, chain, walk), FATCopyJudge::Verdict::NoCopy);
}

// Two FAT16 copies of 8 sectors, each with a sector gone bad at another place: files of 300
// clusters one after another, chained through every sector. Whether the census believes a
// copy without its bad sector or not, the chain that every entry on its way shows in one copy
// or the other is believed as one whole copy's (Resolved), a sector of zeros counting as lost
// against the other copy's entries; a chain through a sector both copies lost is not, nor one
// through an entry both copies hold as a sane link each, differently.
TEST(FATCopyJudge, HostileCopiesEachWithASectorGoneBadShowTheChainsBetweenThem)
{
    constexpr std::size_t kCopy = 8 * 512;
    const auto volume = [&](std::size_t badInFirst, bool zeroed, std::size_t badInSecond) {
        std::vector<std::uint8_t> bytes(2 * kCopy, 0);
        for (std::size_t copy = 0; copy < 2; ++copy) {
            putTable16(bytes, copy * kCopy, 0xFFF8);
            putTable16(bytes, copy * kCopy + 2, 0xFFFF);
            for (std::uint32_t cluster = 2; cluster < 2002; ++cluster)
                putTable16(bytes, copy * kCopy + 2 * cluster,
                           static_cast<std::uint16_t>((cluster - 1) % 300 == 0 ? 0xFFFF : cluster + 1));
        }
        std::uint32_t state = 116;
        for (const auto& [at, fill] : {std::pair{badInFirst * 512, !zeroed}, std::pair{kCopy + badInSecond * 512, true}})
            for (std::size_t i = 0; i < 512; ++i) {
                state = state * 1103515245u + 12345u;
                bytes[at + i] = fill ? static_cast<std::uint8_t>(state >> 16) : 0;
            }
        return bytes;
    };
    FileSystemInfo info;
    info.kind = fsFAT16;
    info.blockSize = 2048;
    info.blockCount = 4000;
    info.numberOfFATs = 2;
    info.fat.offsetOfFirstFAT = 0;
    info.fat.lengthOfFAT = kCopy;
    const auto judgeOf = [&](KvTest::MemoryView& view) {
        auto judge = std::make_unique<FATCopyJudge>();
        judge->reset(1u << 20);
        for (std::uint32_t copy = 0; copy < 2; ++copy)
            judge->addCopy(copy, std::make_unique<FATTable>(view, info, copy), view.bytes().data() + copy * kCopy);
        return judge;
    };
    std::deque<std::uint32_t> chain;
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    const auto chainOf = [](std::uint32_t first) {
        std::deque<std::uint32_t> clusters;
        for (std::uint32_t c = first; c < first + 300; ++c)
            clusters.push_back(c);
        return clusters;
    };
    struct Case {
        const char* name;
        std::size_t badInFirst;
        bool zeroed;
        std::size_t badInSecond;
    };
    // The file at 302-601 runs through sectors 1 and 2 (clusters 256-767).
    for (const Case& c : {Case{"random in each", 1, false, 2}, Case{"zeros in the first", 1, true, 2},
                          Case{"random in each, the other way", 2, false, 1}}) {
        SCOPED_TRACE(c.name);
        KvTest::MemoryView view(volume(c.badInFirst, c.zeroed, c.badInSecond));
        const auto judge = judgeOf(view);
        EXPECT_EQ(judge->resolveChain(302, 300 * 2048, false, chain, walk), FATCopyJudge::Verdict::Resolved);
        EXPECT_EQ(chain, chainOf(302));
        EXPECT_EQ(walk, (std::pair<FATChainStatus, FATChainLength>{fcsEndOfChain, fclExact}));
        EXPECT_EQ(judge->copiesAgreeingOnLastChain(), 0u);
        // The chain at 2-301 lies in sectors the copies hold alike but for one: as before.
        EXPECT_NE(judge->resolveChain(2, 300 * 2048, false, chain, walk), FATCopyJudge::Verdict::Disputed);
        EXPECT_EQ(chain, chainOf(2));
        // A cluster in either bad sector is in use, as the other copy shows.
        EXPECT_FALSE(judge->isFree(300));
        EXPECT_FALSE(judge->isFree(600));
        std::uint32_t word = 0;
        EXPECT_TRUE(judge->weighedEntry(600, word));
        EXPECT_EQ(word, 601u);
        // Every entry is told by one copy: the file's first cluster begins a chain, its next
        // one (linked from a bad sector's entry) does not.
        EXPECT_FALSE(judge->anyUndecidedLink(4002));
        EXPECT_TRUE(judge->isChainHead(302, 4002));
        EXPECT_FALSE(judge->isChainHead(601, 4002));
    }
    // Both copies lost sector 1: no chain through it is believed.
    {
        KvTest::MemoryView view(volume(1, false, 1));
        const auto judge = judgeOf(view);
        EXPECT_NE(judge->resolveChain(302, 300 * 2048, false, chain, walk), FATCopyJudge::Verdict::Resolved);
        std::uint32_t word = 0;
        EXPECT_FALSE(judge->weighedEntry(300, word));
        // The chain runs on into sector 2 through an entry no copy tells: cluster 512 is
        // reached by no entry told, while a chain may still lead there.
        EXPECT_TRUE(judge->anyUndecidedLink(4002));
        EXPECT_TRUE(judge->isChainHead(512, 4002));
        EXPECT_FALSE(judge->isChainHead(513, 4002));
    }
    // One link each copy holds sanely but otherwise (the first copy's link at 600 leads to
    // 777): undecided, while the copies lost other sectors; a word no FAT writes there (a link
    // past the clusters) is left out for the other copy's.
    {
        std::vector<std::uint8_t> bytes = volume(5, false, 6);
        putTable16(bytes, 2 * 600, 777);
        putTable16(bytes, 2 * 650, 9000);
        KvTest::MemoryView view(std::move(bytes));
        const auto judge = judgeOf(view);
        std::uint32_t word = 0;
        EXPECT_FALSE(judge->weighedEntry(600, word));
        EXPECT_TRUE(judge->weighedEntry(650, word));
        EXPECT_EQ(word, 651u);
    }
}

// Two FAT32 copies of 16 sectors (512-byte clusters), files of 80 clusters each with 20 free
// ones behind: the file at 402-481 runs through sector 3 (clusters 384-511), free 482-501 too.
// One word a FAT never writes (a top nibble set, as one damaged byte leaves it) costs a copy
// its sector; the sector's other entries are still a table's. A walk through them is sound
// where it ends exactly at the file's size, against the other copy's link damaged to a free
// cluster, and two copies that walk alike through such sectors agree; a sector of garbage
// (four words no FAT writes) still vouches for no walk.
TEST(FATCopyJudge, HostileSectorsLostForOneDamagedWordStillTellTheirChains)
{
    constexpr std::size_t kCopy = 16 * 512;
    constexpr std::uint32_t kFirst = 402;
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> first; // cluster, word
        std::vector<std::pair<std::uint32_t, std::uint32_t>> second;
        bool resolved; // the file's right chain is given (Agreed or Resolved), else not its walk in either copy
    };
    const std::vector<Case> cases = {
        {"the first copy's link to a free cluster, the second's sector lost for a word off the chain",
         {{450, 1500}},
         {{490, 0xD8000000}},
         true},
        {"each copy's sector 3 lost for a word off the chain", {{485, 0x72000000}}, {{490, 0xD8000000}}, true},
        {"the second copy's sector 3 garbage",
         {{450, 1500}},
         {{482, 0xD8000000}, {483, 0x72000000}, {484, 0xB0000000}, {485, 0x10000005}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(2 * kCopy, 0);
        for (std::size_t copy = 0; copy < 2; ++copy) {
            putTable32(bytes, copy * kCopy, 0x0FFFFFF8);
            putTable32(bytes, copy * kCopy + 4, 0x0FFFFFFF);
            for (std::uint32_t cluster = 2; cluster < 1002; ++cluster) {
                const std::uint32_t at = (cluster - 2) % 100;
                if (at < 80)
                    putTable32(bytes, copy * kCopy + 4 * cluster, at == 79 ? 0x0FFFFFFF : cluster + 1);
            }
            for (const auto& [cluster, word] : copy == 0 ? c.first : c.second)
                putTable32(bytes, copy * kCopy + 4 * cluster, word);
        }
        KvTest::MemoryView view(std::move(bytes));
        FileSystemInfo info;
        info.kind = fsFAT32;
        info.blockSize = 512;
        info.blockCount = 2000;
        info.numberOfFATs = 2;
        info.fat32.offsetOfFirstFAT = 0;
        info.fat32.lengthOfFAT = kCopy;
        FATCopyJudge judge;
        judge.reset(1u << 20);
        for (std::uint32_t copy = 0; copy < 2; ++copy)
            judge.addCopy(copy, std::make_unique<FATTable>(view, info, copy), view.bytes().data() + copy * kCopy);
        std::deque<std::uint32_t> chain;
        std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
        const FATCopyJudge::Verdict verdict = judge.resolveChain(kFirst, 80 * 512, false, chain, walk);
        std::deque<std::uint32_t> right;
        for (std::uint32_t cluster = kFirst; cluster < kFirst + 80; ++cluster)
            right.push_back(cluster);
        if (c.resolved) {
            EXPECT_TRUE(verdict == FATCopyJudge::Verdict::Agreed || verdict == FATCopyJudge::Verdict::Resolved)
                << static_cast<int>(verdict);
            EXPECT_EQ(chain, right);
            EXPECT_EQ(walk, (std::pair<FATChainStatus, FATChainLength>{fcsEndOfChain, fclExact}));
        } else {
            EXPECT_NE(verdict, FATCopyJudge::Verdict::Agreed);
            EXPECT_NE(verdict, FATCopyJudge::Verdict::Resolved);
        }
        // The files beside it lie in sectors no damage touched.
        EXPECT_EQ(judge.resolveChain(302, 80 * 512, false, chain, walk), FATCopyJudge::Verdict::Agreed);
    }
}

TEST(FATTableWalk, HostileFourGiBSizesOnAOneMiBImage)
{
    // A 1 MiB FAT12 volume made by mkfs.vfat: a live file and a deleted one whose directory
    // entries then claim the largest size the field holds (4 GiB - 1).
    KV_REQUIRE_TOOLS("mkfs.vfat", "mcopy", "mdel", "truncate");
    KvTest::TempFolder folder;
    const std::string image = folder.file("small.img");
    ASSERT_EQ(KvTest::runTool("truncate", {"-s", "1M", image}).exitCode, 0);
    const KvTest::ToolResult made = KvTest::runTool("mkfs.vfat", {"-F", "12", "-s", "1", image});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    const std::string live = folder.file("live.bin");
    const std::string gone = folder.file("gone.bin");
    KvTest::writeWholeFile(live, std::string(3000, 'l'));
    KvTest::writeWholeFile(gone, std::string(2000, 'g'));
    ASSERT_EQ(KvTest::runToolWith({"mcopy", "-i", image, live, gone, "::/"}, options).exitCode, 0);
    ASSERT_EQ(KvTest::runToolWith({"mdel", "-i", image, "::/gone.bin"}, options).exitCode, 0);
    std::vector<std::uint8_t> bytes = KvTest::readWholeFile(image);
    ASSERT_EQ(bytes.size(), 1u << 20);

    const std::uint32_t reserved = Utils::readLittleEndian16(&bytes[14]);
    const std::uint32_t fats = bytes[16];
    const std::uint32_t rootEntries = Utils::readLittleEndian16(&bytes[17]);
    const std::uint32_t totalSectors = Utils::readLittleEndian16(&bytes[19]);
    const std::uint32_t sectorsPerFat = Utils::readLittleEndian16(&bytes[22]);
    const std::uint64_t rootSector = reserved + std::uint64_t{fats} * sectorsPerFat;
    const std::uint64_t dataSector = rootSector + (rootEntries * 32 + 511) / 512;
    std::uint32_t liveCluster = 0;
    std::uint32_t goneCluster = 0;
    for (std::uint32_t i = 0; i < rootEntries; ++i) {
        std::uint8_t* entry = &bytes[rootSector * 512 + i * 32];
        const bool isLive = std::memcmp(entry, "LIVE    BIN", 11) == 0;
        const bool isGone = entry[0] == 0xE5 && std::memcmp(entry + 1, "ONE    BIN", 10) == 0;
        if (!isLive && !isGone)
            continue;
        (isLive ? liveCluster : goneCluster) = Utils::readLittleEndian16(entry + 26);
        std::memset(entry + 28, 0xFF, 4);
    }
    ASSERT_NE(liveCluster, 0u);
    ASSERT_NE(goneCluster, 0u);

    FileSystemInfo info;
    info.kind = fsFAT12;
    info.blockSize = 512;
    info.blockCount = totalSectors - dataSector;
    info.numberOfFATs = fats;
    info.fat.lengthOfFAT = sectorsPerFat * 512;
    info.fat.offsetOfFirstFAT = reserved * 512;
    KvTest::MemoryView view(bytes);
    FATTable table(view, info, 0);
    ASSERT_TRUE(table.isPlausible());
    std::deque<std::uint32_t> chain;
    auto result = table.walkChain(liveCluster, chain, 0xFFFFFFFFu);
    EXPECT_EQ(result.first, fcsEndOfChain);
    EXPECT_EQ(result.second, fclShort);
    EXPECT_EQ(chain.size(), 6u);  // 3000 bytes in 512-byte clusters
    // The deleted file gathers the free clusters behind its start up to the volume's end,
    // no further.
    result = table.walkChain(goneCluster, chain, 0xFFFFFFFFu);
    EXPECT_EQ(result.first, fcsStartFree);
    EXPECT_EQ(result.second, fclShort);
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), goneCluster);
    EXPECT_EQ(chain.back(), info.blockCount + 1);
    EXPECT_EQ(chain.size(), info.blockCount + 2 - goneCluster);

    // The root directory still reads as one; its highest cluster carries the claimed size.
    AnalyzerFATDirectory analyzer;
    auto found = analyzer.analyze(view.bytes().data() + rootSector * 512, rootSector, view);
    ASSERT_TRUE(found);
    const auto& directory = dynamic_cast<const ComponentFATDirectory&>(*found);
    EXPECT_EQ(directory.highCluster, goneCluster);
    EXPECT_EQ(directory.highClusterSize, 0xFFFFFFFFu);
}

} // namespace
