// The FAT boot-sector and table analyzers on mkfs.vfat images and on crafted sectors.

#include "engine/src/FileSystems/FAT/AnalyzerFAT12Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT16Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT1XBootSector.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT32Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFATDirectory.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"

#include "core/src/ByteOrder.h"
#include "engine/tests/FileSystemTestSupport.h"
#include "engine/tests/LittleEndianBytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace FileSystems;

namespace {

using KvTest::put16;
using KvTest::put32;

std::vector<std::uint8_t> makeVfatImage(KvTest::TempFolder& folder, int fat, int megabytes)
{
    const std::string image = folder.file("fat" + std::to_string(fat) + ".img");
    EXPECT_EQ(KvTest::runTool("truncate", {"-s", std::to_string(megabytes) + "M", image}).exitCode, 0);
    const KvTest::ToolResult made = KvTest::runTool("mkfs.vfat", {"-F", std::to_string(fat), "-s", "1", image});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    const std::string file = folder.file("some.bin");
    KvTest::writeWholeFile(file, std::string(5000, 'q'));
    for (const char* name : {"::/a.bin", "::/b.bin", "::/c.bin"})
        EXPECT_EQ(KvTest::runToolWith({"mcopy", "-i", image, file, name}, options).exitCode, 0);
    return KvTest::readWholeFile(image);
}

struct ImageTable {
    int fat;
    int megabytes;
};

TEST(FATAnalyzers, MkfsImagesGiveTheirBootSectorsAndTables)
{
    KV_REQUIRE_TOOLS("mkfs.vfat", "mcopy", "truncate");
    KvTest::TempFolder folder;
    for (const ImageTable c : {ImageTable{12, 2}, ImageTable{16, 4}, ImageTable{32, 40}}) {
        SCOPED_TRACE(c.fat);
        std::vector<std::uint8_t> bytes = makeVfatImage(folder, c.fat, c.megabytes);
        const std::uint32_t reserved = Utils::readLittleEndian16(&bytes[14]);
        const std::uint32_t sectorsPerFat = c.fat == 32 ? Utils::readLittleEndian32(&bytes[36]) : Utils::readLittleEndian16(&bytes[22]);
        KvTest::MemoryView view(bytes);
        std::unique_ptr<Component> boot;
        if (c.fat == 32) {
            boot = AnalyzerFAT32BootSector().analyze(bytes.data(), 0, view);
            ASSERT_TRUE(boot);
            EXPECT_EQ(boot->getKind(), ctFAT32BootSector);
            ASSERT_EQ(boot->children.size(), 1u);
            EXPECT_EQ(boot->children[0]->getKind(), ctFAT32BackupBootSector);
            EXPECT_EQ(boot->children[0]->getExtent().offset, 6u);
            EXPECT_FALSE(AnalyzerFAT1XBootSector().analyze(bytes.data(), 0, view));
        } else {
            boot = AnalyzerFAT1XBootSector().analyze(bytes.data(), 0, view);
            ASSERT_TRUE(boot);
            EXPECT_EQ(boot->getKind(), c.fat == 12 ? ctFAT12BootSector : ctFAT16BootSector);
            EXPECT_FALSE(AnalyzerFAT32BootSector().analyze(bytes.data(), 0, view));
        }

        const auto tableAt = [&](std::uint64_t sector) -> std::unique_ptr<Component> {
            const std::uint8_t* data = view.bytes().data() + sector * 512;
            if (c.fat == 12)
                return AnalyzerFAT12Table().analyze(data, sector, view);
            if (c.fat == 16)
                return AnalyzerFAT16Table().analyze(data, sector, view);
            return AnalyzerFAT32Table().analyze(data, sector, view);
        };
        const auto copiesAndLength = [&](const Component& table) -> std::pair<std::uint64_t, std::uint64_t> {
            if (c.fat == 32) {
                const auto& fat32 = dynamic_cast<const ComponentFAT32Table&>(table);
                return {fat32.numberOfCopies, fat32.sectorsPerFAT};
            }
            const auto& fat = dynamic_cast<const ComponentFATTable&>(table);
            return {fat.getCopies().size(), fat.sectorsPerCopy()};
        };
        std::unique_ptr<Component> table = tableAt(reserved);
        ASSERT_TRUE(table);
        EXPECT_EQ(copiesAndLength(*table), (std::pair<std::uint64_t, std::uint64_t>{2, sectorsPerFat}));
        EXPECT_EQ(table->getExtent(), (Extent{reserved, 2ull * sectorsPerFat}));
        if (c.fat == 16) {
            view.bytes()[reserved * 512 + 3] = 0x7F;  // not cleanly unmounted
            table = tableAt(reserved);
            ASSERT_TRUE(table);
            EXPECT_EQ(copiesAndLength(*table).first, 2u);
        }
        // The first copy's start destroyed: the second copy is still found, measured up to
        // the root directory behind it (FAT12/16) or the data (FAT32), with its own length.
        std::memset(view.bytes().data() + reserved * 512, 0, 512);
        EXPECT_FALSE(tableAt(reserved));
        table = tableAt(reserved + sectorsPerFat);
        ASSERT_TRUE(table);
        EXPECT_EQ(copiesAndLength(*table), (std::pair<std::uint64_t, std::uint64_t>{1, sectorsPerFat}));
    }
}

// A sector with a FAT boot signature and the given fields.
std::vector<std::uint8_t> bootSector(bool fat32, const char* type, std::uint16_t bytesPerSector, std::uint8_t sectorsPerCluster,
                                     std::uint16_t reserved)
{
    std::vector<std::uint8_t> sector(512, 0);
    put16(&sector[11], bytesPerSector);
    sector[13] = sectorsPerCluster;
    put16(&sector[14], reserved);
    sector[16] = 2;
    put16(&sector[19], 60000);
    if (fat32) {
        put32(&sector[36], 1000);
        put32(&sector[44], 2);
        std::memcpy(&sector[82], type, 8);
    } else {
        put16(&sector[22], 100);
        std::memcpy(&sector[54], type, 8);
    }
    put16(&sector[510], 0xAA55);
    return sector;
}

TEST(FATAnalyzers, BootSectorParameters)
{
    KvTest::MemoryView none(std::vector<std::uint8_t>(512, 0));
    AnalyzerFAT1XBootSector fat1x;
    AnalyzerFAT32BootSector fat32;
    struct Case {
        bool isFat32;
        const char* type;
        std::uint16_t bytesPerSector;
        std::uint8_t sectorsPerCluster;
        std::uint16_t reserved;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {false, "FAT16   ", 1024, 64, 1, true},   {false, "FAT12   ", 1024, 64, 1, true},  {false, "FAT12   ", 512, 8, 1, true},
        {false, "FAT12   ", 512, 16, 1, true},    {false, "FAT12   ", 512, 128, 128, true}, {false, "FAT12   ", 1024, 128, 1, false},
        {false, "FAT16   ", 2048, 64, 1, false},  {false, "FAT16   ", 512, 3, 1, false},   {false, "FAT16   ", 768, 1, 1, false},
        {false, "FAT16   ", 512, 1, 0, false},    {false, "FAT16   ", 512, 1, 129, false}, {false, "FAT     ", 512, 1, 1, false},
        {true, "FAT32   ", 512, 8, 0, false},     {true, "FAT32   ", 512, 8, 8192, true}, {true, "FAT32   ", 512, 8, 8193, false},
        {true, "FAT32   ", 4096, 16, 32, true},   {true, "FAT32   ", 4096, 32, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.bytesPerSector) + "x" + std::to_string(c.sectorsPerCluster) +
                     " reserved " + std::to_string(c.reserved));
        const auto sector = bootSector(c.isFat32, c.type, c.bytesPerSector, c.sectorsPerCluster, c.reserved);
        const bool found = c.isFat32 ? fat32.analyze(sector.data(), 0, none) != nullptr : fat1x.analyze(sector.data(), 0, none) != nullptr;
        EXPECT_EQ(found, c.accepted);
    }
}

TEST(FATAnalyzers, HostileBootSectorsWithoutTables)
{
    KvTest::MemoryView none(std::vector<std::uint8_t>(512, 0));
    auto sector = bootSector(false, "FAT16   ", 512, 4, 1);
    sector[16] = 0;  // no FAT
    EXPECT_FALSE(AnalyzerFAT1XBootSector().analyze(sector.data(), 0, none));
    sector = bootSector(true, "FAT32   ", 512, 4, 32);
    put32(&sector[36], 0);  // FAT of no sectors
    EXPECT_FALSE(AnalyzerFAT32BootSector().analyze(sector.data(), 0, none));

    // A backup differing in one byte is no child; an identical one is.
    std::vector<std::uint8_t> bytes(16 * 512, 0);
    sector = bootSector(true, "FAT32   ", 512, 4, 32);
    put16(&sector[50], 6);
    std::memcpy(bytes.data(), sector.data(), 512);
    std::memcpy(bytes.data() + 6 * 512, sector.data(), 512);
    bytes[6 * 512 + 100] ^= 1;
    KvTest::MemoryView view(bytes);
    auto boot = AnalyzerFAT32BootSector().analyze(view.bytes().data(), 0, view);
    ASSERT_TRUE(boot);
    EXPECT_TRUE(boot->children.empty());
    view.bytes()[6 * 512 + 100] ^= 1;
    boot = AnalyzerFAT32BootSector().analyze(view.bytes().data(), 0, view);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->children.size(), 1u);
    put16(&view.bytes()[50], 0xFFFF);  // backup past the view
    EXPECT_TRUE(AnalyzerFAT32BootSector().analyze(view.bytes().data(), 0, view)->children.empty());
}

TEST(FATAnalyzers, FAT32TableLengthAndEnd)
{
    // A table start, then plausible sectors, then a second start at `length`.
    const auto table = [](std::uint32_t length, std::uint32_t total) {
        std::vector<std::uint8_t> bytes(std::size_t{total} * 512, 0);
        for (std::uint32_t start : {0u, length}) {
            put32(&bytes[std::size_t{start} * 512], 0x0FFFFFF8);
            put32(&bytes[std::size_t{start} * 512 + 4], 0x0FFFFFFF);
            put32(&bytes[std::size_t{start} * 512 + 8], 0x0FFFFFFF);  // root directory
        }
        return bytes;
    };
    AnalyzerFAT32Table analyzer;
    KvTest::MemoryView short511(table(511, 1100));
    EXPECT_FALSE(analyzer.analyze(short511.bytes().data(), 0, short511));
    KvTest::MemoryView long512(table(512, 1100));
    auto found = analyzer.analyze(long512.bytes().data(), 0, long512);
    ASSERT_TRUE(found);
    const auto& fat = dynamic_cast<const ComponentFAT32Table&>(*found);
    EXPECT_EQ(fat.sectorsPerFAT, 512u);
    EXPECT_EQ(fat.numberOfCopies, 2u);

    // Data after the table: an entry of 0x0FFFFFF7 or 1 ends the measurement there.
    for (std::uint32_t bad : {0x0FFFFFF7u, 1u}) {
        std::vector<std::uint8_t> bytes = table(700, 1100);
        put32(&bytes[600 * 512 + 40], bad);
        KvTest::MemoryView view(bytes);
        found = analyzer.analyze(view.bytes().data(), 0, view);
        ASSERT_TRUE(found);
        EXPECT_EQ(dynamic_cast<const ComponentFAT32Table&>(*found).sectorsPerFAT, 600u);
        EXPECT_EQ(dynamic_cast<const ComponentFAT32Table&>(*found).numberOfCopies, 1u);
    }
    std::vector<std::uint8_t> bytes = table(600, 700);
    put32(&bytes[100], 0x10000000);
    KvTest::MemoryView view(bytes);
    EXPECT_FALSE(analyzer.analyze(view.bytes().data(), 0, view));
}

TEST(FATAnalyzers, HostileFAT12SecondCopyDamaged)
{
    // Two FAT12 copies of three sectors each (1024 entries); the second one's first sector
    // holds an entry of 1: one copy.
    std::vector<std::uint8_t> bytes(8 * 512, 0);
    for (std::size_t start : {0u, 3u * 512u}) {
        bytes[start] = 0xF8;
        bytes[start + 1] = 0xFF;
        bytes[start + 2] = 0xFF;
        bytes[start + 3] = 0xFF;  // entry 2: end of chain
        bytes[start + 4] = 0x0F;
    }
    bytes[3 * 512 + 6] = 0x01;  // entry 4 of the second copy is 1
    KvTest::MemoryView view(bytes);
    auto found = AnalyzerFAT12Table().analyze(view.bytes().data(), 0, view);
    ASSERT_TRUE(found);
    EXPECT_EQ(dynamic_cast<const ComponentFATTable&>(*found).getCopies().size(), 1u);
}

// Two FAT16 copies of four sectors each, every sector of them holding chains of three clusters:
// the second copy lies where the next one begins, however damaged its entries. Its first
// sector gone bad (bytes no table holds there, which still pass the sector test) is told by
// its next sectors, which are the first copy's; a later sector of it gone bad makes the census
// refuse it, not its place.
TEST(FATAnalyzers, HostileFAT16SecondCopyWithASectorGoneBad)
{
    const auto twoCopies = [] {
        std::vector<std::uint8_t> bytes(8 * 512, 0);
        for (std::size_t copy = 0; copy < 2; ++copy) {
            const std::size_t start = copy * 4 * 512;
            for (std::uint32_t cluster = 2; cluster < 1024; ++cluster) {
                const std::uint32_t value = cluster % 3 == 1 || cluster == 1023 ? 0xFFFF : cluster + 1;
                bytes[start + 2 * cluster] = static_cast<std::uint8_t>(value);
                bytes[start + 2 * cluster + 1] = static_cast<std::uint8_t>(value >> 8);
            }
            bytes[start] = 0xF8;
            bytes[start + 1] = bytes[start + 2] = bytes[start + 3] = 0xFF;
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::size_t badSector;
    };
    for (const Case& c : {Case{"the second copy's first sector", 4}, Case{"the second copy's third sector", 6}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = twoCopies();
        for (std::size_t at = c.badSector * 512; at < (c.badSector + 1) * 512; at += 2) {
            bytes[at] = 0x34;
            bytes[at + 1] = 0x12; // cluster 4660: past every copy's entries
        }
        KvTest::MemoryView view(bytes);
        auto found = AnalyzerFAT16Table().analyze(view.bytes().data(), 0, view);
        ASSERT_TRUE(found);
        const auto& table = dynamic_cast<const ComponentFATTable&>(*found);
        EXPECT_EQ(table.getCopies().size(), 2u);
        EXPECT_EQ(table.sectorsPerCopy(), 4u);
    }
}

// Two FAT16 copies of 20 sectors whose chains run through clusters 0x0F00-0x0FFF, one to the
// next (each chain's end mark in the slot bytes of a long-name part's cluster field): the
// table's sector 15 then reads as sixteen long-name parts of a folder (each slot's attribute
// byte a link's high byte 0x0F). It is measured whole, both copies, and no folder begins
// there.
TEST(FATAnalyzers, FAT16SectorOfLinksThroughClusters0F00IsTheTables)
{
    constexpr std::size_t kCopySectors = 20;
    std::vector<std::uint8_t> bytes((2 * kCopySectors + 1) * 512, 0);
    for (std::size_t copy = 0; copy < 2; ++copy) {
        const std::size_t start = copy * kCopySectors * 512;
        bytes[start] = 0xF8;
        bytes[start + 1] = bytes[start + 2] = bytes[start + 3] = 0xFF;
        for (std::uint32_t cluster = 2; cluster < kCopySectors * 256; ++cluster)
            put16(bytes.data() + start + 2 * cluster,
                  static_cast<std::uint16_t>(cluster % 256 == 205 ? 0xFFFF : cluster + 1));
    }
    KvTest::MemoryView view(bytes);
    auto found = AnalyzerFAT16Table().analyze(view.bytes().data(), 0, view);
    ASSERT_TRUE(found);
    const auto& table = dynamic_cast<const ComponentFATTable&>(*found);
    EXPECT_EQ(table.getCopies().size(), 2u);
    EXPECT_EQ(table.sectorsPerCopy(), kCopySectors);
    EXPECT_FALSE(AnalyzerFATDirectory().analyze(view.bytes().data() + 15 * 512, 15, view));
}

// Two copies of a table (FAT12, FAT16, FAT32) whose files' chains run one after another
// through every sector of the copies' used part, each copy with a sector gone bad (random
// bytes or zeros) at another place: the census refuses each copy alone, and the table search
// still finds them where they begin, weighed sector by sector, as one table of two copies. A
// copy whose first sector went bad is found by its next sectors, behind the first copy or in
// front of the second; a lone copy with nothing behind it that its sectors match stays one.
TEST(FATAnalyzers, HostileCopiesEachWithASectorGoneBadAreOneTable)
{
    struct Kind {
        unsigned bits;
        std::uint32_t copySectors;
        std::uint32_t usedSectors;
    };
    struct Damage {
        const char* name;
        std::int32_t inFirst;   // sector of the first copy gone bad, -1 none
        bool firstZeroed;
        std::int32_t inSecond;  // of the second copy
        std::uint32_t copies;   // copies found (0: no table)
        std::uint64_t at;       // where the table begins, in copies' sectors
    };
    std::uint32_t state = 2024;
    const auto randomSector = [&](std::uint8_t* at) {
        for (std::size_t i = 0; i < 512; ++i) {
            state = state * 1103515245u + 12345u;
            at[i] = static_cast<std::uint8_t>(state >> 16);
        }
    };
    for (const Kind kind : {Kind{12, 12, 10}, Kind{16, 64, 30}, Kind{32, 600, 40}}) {
        // Entries per sector, and the entries of the used part: chains of 50 clusters.
        const std::uint32_t perSector = kind.bits == 12 ? 341 : 4096 / kind.bits;
        std::vector<std::uint32_t> entries(kind.usedSectors * perSector, 0);
        const std::uint32_t end = kind.bits == 12 ? 0xFFF : kind.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
        entries[0] = end - 7;
        entries[1] = end;
        for (std::uint32_t c = 2; c + 1 < entries.size(); ++c)
            entries[c] = c % 50 == 1 ? end : c + 1;
        // The copies at sector 1, then a root folder's first sector.
        const auto card = [&](const Damage& d) {
            std::vector<std::uint8_t> bytes((2 * kind.copySectors + 40) * 512, 0);
            for (std::uint32_t copy = 0; copy < 2; ++copy) {
                std::uint8_t* at = bytes.data() + (1 + std::size_t{copy} * kind.copySectors) * 512;
                for (std::size_t n = 0; n < entries.size(); ++n) {
                    if (kind.bits == 32) {
                        put32(at + 4 * n, entries[n]);
                    } else if (kind.bits == 16) {
                        put16(at + 2 * n, static_cast<std::uint16_t>(entries[n]));
                    } else {
                        const std::size_t byte = n * 3 / 2;
                        const std::uint16_t old = static_cast<std::uint16_t>(at[byte] | (at[byte + 1] << 8));
                        const std::uint16_t value = n % 2 != 0 ? static_cast<std::uint16_t>((old & 0x000F) | (entries[n] << 4))
                                                               : static_cast<std::uint16_t>((old & 0xF000) | entries[n]);
                        put16(at + byte, value);
                    }
                }
            }
            std::uint8_t* root = bytes.data() + (1 + 2 * std::size_t{kind.copySectors}) * 512;
            std::memcpy(root, "CARD       \x08", 12);
            put16(root + 22, 0x6000);
            put16(root + 24, 0x5821);
            if (d.inFirst >= 0) {
                std::uint8_t* at = bytes.data() + (1 + std::size_t(d.inFirst)) * 512;
                if (d.firstZeroed)
                    std::memset(at, 0, 512);
                else
                    randomSector(at);
            }
            if (d.inSecond >= 0)
                randomSector(bytes.data() + (1 + kind.copySectors + std::size_t(d.inSecond)) * 512);
            return bytes;
        };
        for (const Damage& d : {Damage{"random in each", 3, false, 5, 2, 0}, Damage{"zeros and random", 4, true, 2, 2, 0},
                                Damage{"the first copy's first sector", 0, false, 4, 2, 0},
                                Damage{"the second copy's first sector", 6, false, 0, 2, 0},
                                Damage{"the second copy lost whole", -1, false, -1, 0, 0}}) {
            SCOPED_TRACE(std::to_string(kind.bits) + " bits, " + d.name);
            std::vector<std::uint8_t> bytes = card(d);
            if (d.copies == 0)
                std::memset(bytes.data() + (1 + kind.copySectors) * 512, 0, kind.copySectors * 512);
            KvTest::MemoryView view(bytes);
            // The search meets the first sector that begins a table.
            const std::uint64_t first = d.inFirst == 0 ? 1 + kind.copySectors : 1;
            std::unique_ptr<Component> found;
            if (kind.bits == 12)
                found = AnalyzerFAT12Table().analyze(view.bytes().data() + first * 512, first, view);
            else if (kind.bits == 16)
                found = AnalyzerFAT16Table().analyze(view.bytes().data() + first * 512, first, view);
            else
                found = AnalyzerFAT32Table().analyze(view.bytes().data() + first * 512, first, view);
            if (d.copies == 0) {
                // One copy, whole, and zeros behind it: one copy.
                ASSERT_TRUE(found);
                if (kind.bits == 32)
                    EXPECT_EQ(dynamic_cast<const ComponentFAT32Table&>(*found).numberOfCopies, 1u);
                else
                    EXPECT_EQ(dynamic_cast<const ComponentFATTable&>(*found).getCopies().size(), 1u);
                continue;
            }
            ASSERT_TRUE(found);
            EXPECT_EQ(found->getExtent().offset, 1u);
            EXPECT_EQ(found->getExtent().length, 2u * kind.copySectors);
            if (kind.bits == 32) {
                EXPECT_EQ(dynamic_cast<const ComponentFAT32Table&>(*found).numberOfCopies, 2u);
                continue;
            }
            const auto& table = dynamic_cast<const ComponentFATTable&>(*found);
            ASSERT_EQ(table.getCopies().size(), 2u);
            // Every entry of the table, in one copy or the other.
            for (std::uint32_t c = 2; c + 1 < entries.size(); ++c)
                ASSERT_TRUE(table.getCopies()[0][c] == entries[c] || table.getCopies()[1][c] == entries[c]) << "entry " << c;
        }
    }
}

// A FAT32 volume at sector 10 in memory: boot sector, its identical backup at 6 of its own
// sectors, and two FAT copies whose first sectors hold the media and end-of-chain entries.
struct BackupCase {
    const char* name;
    std::uint16_t bytesPerSector;
    bool zeroBoot;
    int zeroedCopies;  // 0, the first, or both
    bool backup;       // the sector analysed could be the backup
};

TEST(FATAnalyzers, FAT32BootSectorThatCouldBeTheBackup)
{
    const BackupCase cases[] = {
        {"intact", 512, false, 0, false},
        {"boot zeroed", 512, true, 0, true},
        {"boot and first FAT zeroed", 512, true, 1, true},
        {"boot and both FATs zeroed", 512, true, 2, false},
        {"4096-byte sectors, boot zeroed", 4096, true, 0, true},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t scale = c.bytesPerSector / 512;
        const std::uint64_t start = 10, reserved = 32, perFAT = 600;
        std::vector<std::uint8_t> bytes((start + (reserved + 2 * perFAT + 64) * scale) * 512, 0);
        std::vector<std::uint8_t> boot = bootSector(true, "FAT32   ", c.bytesPerSector, 1, reserved);
        put32(&boot[36], perFAT);
        put16(&boot[50], 6);
        put32(&boot[32], static_cast<std::uint32_t>(bytes.size() / c.bytesPerSector));
        std::memcpy(&bytes[start * 512], boot.data(), 512);
        std::memcpy(&bytes[(start + 6 * scale) * 512], boot.data(), 512);
        for (int copy = 0; copy < 2; ++copy) {
            std::uint8_t* fat = &bytes[(start + (reserved + copy * perFAT) * scale) * 512];
            put32(fat, 0x0FFFFFF8);
            put32(fat + 4, 0x0FFFFFFF);
            put32(fat + 8, 0x0FFFFFFF);
            if (copy < c.zeroedCopies)
                std::memset(fat, 0, 512);
        }
        if (c.zeroBoot)
            std::memset(&bytes[start * 512], 0, 512);
        KvTest::MemoryView view(bytes);
        const std::uint64_t at = c.zeroBoot ? start + 6 * scale : start;
        const auto found = AnalyzerFAT32BootSector().analyze(&bytes[at * 512], at, view);
        ASSERT_TRUE(found);
        const auto& component = dynamic_cast<const ComponentFAT32BootSector&>(*found);
        EXPECT_EQ(component.couldBeBackup, c.backup);
        EXPECT_EQ(component.volumeStart(), c.backup || !c.zeroBoot ? start : at);
        if (!c.zeroBoot) {
            // The identical copy becomes the child, placed in 512-byte sectors.
            ASSERT_EQ(found->children.size(), 1u);
            EXPECT_EQ(found->children[0]->getExtent().offset, start + 6 * scale);
        } else {
            EXPECT_TRUE(found->children.empty());
        }
    }
    // A backup field pointing before sector 0 is no backup.
    std::vector<std::uint8_t> lone = bootSector(true, "FAT32   ", 512, 1, 32);
    put16(&lone[50], 6);
    lone.resize(4 * 512, 0);
    KvTest::MemoryView view(lone);
    const auto found = AnalyzerFAT32BootSector().analyze(lone.data(), 0, view);
    ASSERT_TRUE(found);
    EXPECT_FALSE(dynamic_cast<const ComponentFAT32BootSector&>(*found).couldBeBackup);
}

} // namespace
