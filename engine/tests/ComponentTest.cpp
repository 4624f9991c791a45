/*
 * Checks the components that describe FAT boot sectors, FAT tables, directories and partition
 * records, mostly through the text of description(). Boot sectors are either built byte by byte
 * from a ComponentBpb or read from images that mkfs.vfat made. For the hand-made ones the expected
 * numbers are written out; for the images they come from what minfo and fsstat print. Positions in
 * the descriptions count 512-byte sectors, whatever sector size the volume uses, which is why
 * several checks scale them.
 */
#include "FileSystemTestSupport.h"
#include "SampleFiles.h"

#include "engine/src/FileSystems/ComponentExtendedBootRecord.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/ComponentFATBootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"
#include "engine/src/FileSystems/ComponentMasterBootRecord.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace FileSystems;

namespace {

// The parameter block fields a test case can set. Cases use designated initializers, which must
// follow this order; a field left out keeps the default given here.
struct ComponentBpb {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reserved = 1;
    std::uint8_t fats = 2;
    std::uint16_t rootEntries = 512;
    // The 16-bit total: when it is 0 the component takes total32 instead, as the case with 100,000
    // sectors shows.
    std::uint16_t total16 = 0;
    std::uint16_t sectorsPerFAT16 = 0;
    std::uint32_t total32 = 0;
    std::uint32_t sectorsPerFAT32 = 0;
    std::uint32_t rootCluster = 0;
    std::uint16_t fsInfo = 0;
    std::uint16_t backup = 0;
};

// Lays the fields out in a 512-byte sector at their places in the on-disk format, and leaves every
// other byte 0. The FAT16 and FAT32 fields are both written whatever the kind, so the kind is
// chosen only by makeBootSector.
std::vector<std::uint8_t> componentBootSector(const ComponentBpb& b)
{
    std::vector<std::uint8_t> s(512, 0);
    // Low byte first, as FAT stores its numbers: 512 (0x0200) at 11 becomes 0x00 at 11 and 0x02 at
    // 12.
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        s[at] = static_cast<std::uint8_t>(v);
        s[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(11, b.bytesPerSector);
    s[13] = b.sectorsPerCluster;
    put16(14, b.reserved);
    s[16] = b.fats;
    put16(17, b.rootEntries);
    put16(19, b.total16);
    put16(22, b.sectorsPerFAT16);
    put32(32, b.total32);
    put32(36, b.sectorsPerFAT32);
    put32(44, b.rootCluster);
    put16(48, b.fsInfo);
    put16(50, b.backup);
    // The signature stays at bytes 510 and 511 even when bytesPerSector is 4096.
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// Builds the component class for a kind. The constructors are given just a pointer, so the sector
// must hold a full 512 bytes.
std::unique_ptr<Component> makeBootSector(EComponentType kind, const std::vector<std::uint8_t>& sector, std::uint64_t at)
{
    switch (kind) {
    case ctFAT12BootSector:
        return std::make_unique<ComponentFAT12BootSector>(sector.data(), at);
    case ctFAT16BootSector:
        return std::make_unique<ComponentFAT16BootSector>(sector.data(), at);
    case ctFAT32BootSector:
        return std::make_unique<ComponentFAT32BootSector>(sector.data(), at);
    // Any other kind ends here as a FAT32 backup boot sector, which differs from the main one by
    // the last argument.
    default:
        return std::make_unique<ComponentFAT32BootSector>(sector.data(), at, true);
    }
}

struct BootCase {
    const char* name;
    EComponentType kind;
    ComponentBpb bpb;
    // Where the sector lies on the medium. It shows in the leading extent only; FAT, Root and Data
    // are counted from the volume's start and don't move with it.
    std::uint64_t sector;
    std::string description;
};

TEST(ComponentBootSector, DescriptionsOfHandMadeSectors)
{
    // The floppy case traced: the FAT starts after 1 reserved sector, the root after 2 × 9 more at
    // 19, and the data after 224 × 32 / 512 = 14 more at 33, leaving 2880 - 33 = 2847 clusters.
    // With 4096-byte sectors the same sums are multiplied by 8, so 1, 11 and 15 become 8, 88 and
    // 120. A last cluster that is not whole is dropped: 99,567 sectors in clusters of 4 give
    // 24,891.
    const std::vector<BootCase> cases = {
        {"FAT12 floppy, 224 root entries", ctFAT12BootSector,
         {.sectorsPerCluster = 1, .reserved = 1, .fats = 2, .rootEntries = 224, .total16 = 2880, .sectorsPerFAT16 = 9},
         0, "FAT12BS [0,1>: FAT 1 Root 19 Data 33 ClusterSize 512 ClusterCount 2847"},
        {"FAT12, 225 root entries round down", ctFAT12BootSector,
         {.sectorsPerCluster = 1, .reserved = 1, .fats = 2, .rootEntries = 225, .total16 = 2880, .sectorsPerFAT16 = 9},
         7, "FAT12BS [7,8>: FAT 1 Root 19 Data 33 ClusterSize 512 ClusterCount 2847"},
        {"FAT16 total from the 32-bit field", ctFAT16BootSector,
         {.sectorsPerCluster = 4, .reserved = 1, .fats = 2, .rootEntries = 512, .total16 = 0, .sectorsPerFAT16 = 200, .total32 = 100000},
         63, "FAT16BS [63,64>: FAT 1 Root 401 Data 433 ClusterSize 2048 ClusterCount 24891"},
        {"FAT16 with 4096-byte sectors, positions in 512-byte sectors", ctFAT16BootSector,
         {.bytesPerSector = 4096, .sectorsPerCluster = 1, .reserved = 1, .fats = 2, .rootEntries = 512, .total16 = 10240, .sectorsPerFAT16 = 5},
         0, "FAT16BS [0,1>: FAT 8 Root 88 Data 120 ClusterSize 4096 ClusterCount 10225"},
        {"FAT32", ctFAT32BootSector,
         {.sectorsPerCluster = 8, .reserved = 32, .fats = 2, .rootEntries = 0, .total32 = 614400, .sectorsPerFAT32 = 600, .rootCluster = 2, .fsInfo = 1, .backup = 6},
         2048, "FAT32BS [2048,2049>: FAT 32 Data 1232 ClusterSize 4096 ClusterCount 76646 RootCluster 2"},
        {"FAT32 backup copy", ctFAT32BackupBootSector,
         {.sectorsPerCluster = 8, .reserved = 32, .fats = 2, .rootEntries = 0, .total32 = 614400, .sectorsPerFAT32 = 600, .rootCluster = 5, .fsInfo = 1, .backup = 6},
         2054, "FAT32BS [2054,2055>: FAT 32 Data 1232 ClusterSize 4096 ClusterCount 76646 RootCluster 5"},
    };
    for (const BootCase& c : cases) {
        const auto component = makeBootSector(c.kind, componentBootSector(c.bpb), c.sector);
        EXPECT_EQ(component->getKind(), c.kind) << c.name;
        EXPECT_TRUE(component->claimsSectors()) << c.name;
        EXPECT_EQ(component->description(), c.description) << c.name;
    }
}

// Parameter blocks read from a damaged or crafted medium: no division by zero, no wrapped
// cluster count, positions in 64 bits.
TEST(ComponentBootSector, HostileParameterBlocks)
{
    // Data may lie far past the total, and the count is then 0 instead of a wrapped difference. In
    // the last case Data is 32 + 255 × 4,294,967,295, which needs more than 32 bits. That case
    // also keeps the default 512 root entries, and the FAT32 layout takes no space for them.
    const std::vector<BootCase> cases = {
        {"0 bytes per sector", ctFAT16BootSector,
         {.bytesPerSector = 0, .sectorsPerCluster = 4, .reserved = 1, .fats = 2, .rootEntries = 512, .total16 = 60000, .sectorsPerFAT16 = 100},
         0, "FAT16BS [0,1>: FAT 0 Root 0 Data 0 ClusterSize 0 ClusterCount 0"},
        {"0 sectors per cluster", ctFAT16BootSector,
         {.sectorsPerCluster = 0, .reserved = 1, .fats = 2, .rootEntries = 512, .total16 = 60000, .sectorsPerFAT16 = 100},
         0, "FAT16BS [0,1>: FAT 1 Root 201 Data 233 ClusterSize 0 ClusterCount 0"},
        {"total below the metadata", ctFAT12BootSector,
         {.sectorsPerCluster = 1, .reserved = 1, .fats = 255, .rootEntries = 0xFFFF, .total16 = 100, .sectorsPerFAT16 = 0xFFFF},
         0, "FAT12BS [0,1>: FAT 1 Root 16711426 Data 16715521 ClusterSize 512 ClusterCount 0"},
        {"FAT32 total below the FATs", ctFAT32BootSector,
         {.sectorsPerCluster = 8, .reserved = 32, .fats = 255, .total32 = 1000, .sectorsPerFAT32 = 0xFFFFFFFF, .rootCluster = 2},
         0, "FAT32BS [0,1>: FAT 32 Data 1095216660257 ClusterSize 4096 ClusterCount 0 RootCluster 2"},
    };
    // The component must still be made, and keep its kind and its claim, however bad the fields
    // are.
    for (const BootCase& c : cases) {
        const auto component = makeBootSector(c.kind, componentBootSector(c.bpb), c.sector);
        EXPECT_EQ(component->getKind(), c.kind) << c.name;
        EXPECT_TRUE(component->claimsSectors()) << c.name;
        EXPECT_EQ(component->description(), c.description) << c.name;
    }
}

TEST(ComponentBootSector, FieldsAsRead)
{
    // Values picked so that no two size fields are equal, to show a field read from the wrong
    // place.
    const auto sector = componentBootSector({.bytesPerSector = 4096, .sectorsPerCluster = 2, .reserved = 3, .fats = 1,
                                    .rootEntries = 225, .total16 = 0, .sectorsPerFAT16 = 7, .total32 = 70000});
    // Placed at sector 9 to show that the positions below stay relative to the volume.
    const ComponentFAT16BootSector b(sector.data(), 9);
    EXPECT_EQ(b.bytesPerSector, 4096u);
    EXPECT_EQ(b.totalSectors, 70000u);
    EXPECT_EQ(b.numberOfFATs, 1u);
    EXPECT_EQ(b.sectorsPerFAT, 7u);
    EXPECT_EQ(b.sectorsPerCluster, 2u);
    EXPECT_EQ(b.reservedSectors, 3u);
    EXPECT_EQ(b.rootDirectorySectors, 1u);  // 225 × 32 / 4096, rounded down
    EXPECT_EQ(b.clusterSize, 8192u);
    // Reserved sectors, one FAT and the root are taken off before dividing: 69,989 / 2 gives
    // 34,994.
    EXPECT_EQ(b.clusterCount, (70000u - 3 - 7 - 1) / 2);
    // (3 + 7) sectors of 4096 bytes are 80 of 512; the root's one sector adds 8 more for the data.
    EXPECT_EQ(b.rootDirectorySector(), 80u);
    EXPECT_EQ(b.firstDataSector(), 88u);
}

TEST(ComponentTables, Descriptions)
{
    // A table without copies has an empty extent. Each copy added below makes it longer by that
    // copy's sectors, the copies lying one behind the other.
    ComponentFAT16Table fat16(64);
    EXPECT_FALSE(fat16.claimsSectors());
    EXPECT_EQ(fat16.description(), "FAT16Table [64,64>: FATCount 0 FATSectors 0");
    // 25,600 entries of 2 bytes are 51,200 bytes, which is 100 sectors.
    fat16.addCopy(std::vector<std::uint16_t>(25600, 0));
    EXPECT_EQ(fat16.description(), "FAT16Table [64,164>: FATCount 1 FATSectors 100");
    fat16.addCopy(std::vector<std::uint16_t>(25600, 0));
    EXPECT_EQ(fat16.description(), "FAT16Table [64,264>: FATCount 2 FATSectors 100");
    EXPECT_EQ(fat16.getKind(), ctFAT16Table);

    ComponentFAT12Table fat12(1);
    // Entries are handed over as 16-bit values but counted as the 12 bits they take on disk.
    fat12.addCopy(std::vector<std::uint16_t>(3072, 0));  // 4608 bytes: 9 sectors
    fat12.addCopy(std::vector<std::uint16_t>(3072, 0));
    EXPECT_EQ(fat12.description(), "FAT12Table [1,19>: FATCount 2 FATSectors 9");
    ComponentFAT12Table odd(1);
    odd.addCopy(std::vector<std::uint16_t>(341, 0));  // 511 bytes, rounded up to 1 sector
    EXPECT_EQ(odd.sectorsPerCopy(), 1u);

    // The FAT32 table is given its size and its number of copies instead of the entries: 2080 + 2
    // × 600 = 3280.
    const ComponentFAT32Table fat32(2080, 600, 2);
    EXPECT_FALSE(fat32.claimsSectors());
    EXPECT_EQ(fat32.description(), "FAT32Table [2080,3280>: FATCount 2 FATSectors 600");
    EXPECT_EQ(fat32.getKind(), ctFAT32Table);
}

TEST(ComponentOthers, Descriptions)
{
    // highClusterSize is set, yet it has no place in the expected text.
    ComponentFATDirectory::Fields fields;
    fields.validCount = 4;
    fields.zeroCount = 28;
    fields.selfReference = 0;
    fields.highCluster = 517;
    fields.highClusterSize = 1234;
    fields.containsStart = true;
    fields.root = true;
    // The extent's 32 sectors match the 4 valid and 28 zero ones together, while the data passed
    // covers 4 sectors.
    const ComponentFATDirectory dir(496, fields, std::vector<std::uint8_t>(4 * 512, 0));
    EXPECT_EQ(dir.description(),
              "DIR [496,528>: ValidCount 4 ZeroCount 28 ContainsStart true Root true SelfReference 0 HighCluster 517");
    EXPECT_TRUE(dir.claimsSectors());
    EXPECT_EQ(dir.getKind(), ctFATDirectory);

    ComponentMasterBootRecord mbr(0);
    // Start, length, type and active flag. The text gives the end instead of the length: 2048 +
    // 40960 = 43008, where the second partition starts.
    mbr.partitions.push_back({2048, 40960, 6, true});
    mbr.partitions.push_back({43008, 153600, 15, false});
    auto ebr = std::make_unique<ComponentExtendedBootRecord>(43008);
    ebr->partitionExtent = Extent{45056, 16384};
    ebr->partitionType = 14;
    EXPECT_EQ(ebr->description(), "EBR [43008,43009>: PartitionSectors [45056,61440> PartitionType 14");
    // The extended record hangs below the MBR as a child, and the MBR's own text doesn't mention
    // it. Its description is checked before the move, since ebr is empty afterwards.
    mbr.children.push_back(std::move(ebr));
    EXPECT_EQ(mbr.description(), "MBR [0,1>: Part0 at [2048,43008> type 6 active, Part1 at [43008,196608> type 15 inactive");
    EXPECT_TRUE(mbr.claimsSectors());
}

// --- Boot sectors of mkfs.vfat images against minfo and The Sleuth Kit's fsstat ---

struct MkfsCase {
    int fat;
    int sectorsPerCluster;
    int sectorSize;
    int megabytes;
};

// Picks the numbers out of minfo's text by pattern. A field that isn't printed is left out of the
// map, and operator[] at the caller then reads it as 0.
std::map<std::string, std::uint64_t> minfoFields(const std::string& text)
{
    std::map<std::string, std::uint64_t> fields;
    const std::vector<std::pair<std::string, std::regex>> patterns = {
        {"bps", std::regex(R"(sector size: (\d+) bytes)")},
        {"spc", std::regex(R"(cluster size: (\d+) sectors)")},
        {"reserved", std::regex(R"(reserved \(boot\) sectors: (\d+))")},
        {"fats", std::regex(R"(fats: (\d+))")},
        {"rootEntries", std::regex(R"(max available root directory slots: (\d+))")},
        {"small", std::regex(R"(small size: (\d+) sectors)")},
        {"big", std::regex(R"(big size: (\d+) sectors)")},
        {"spf", std::regex(R"(sectors per fat: (\d+))")},
        {"bigFat", std::regex(R"(Big fatlen=(\d+))")},
        {"rootCluster", std::regex(R"(rootCluster=(\d+))")},
        {"infoSector", std::regex(R"(infoSector location=(\d+))")},
        {"backup", std::regex(R"(backup boot sector=(\d+))")},
    };
    for (const auto& [key, pattern] : patterns) {
        std::smatch m;
        if (std::regex_search(text, m, pattern))
            fields[key] = std::stoull(m[1]);
    }
    return fields;
}

// The same for fsstat's layout. Its positions count the volume's own sectors, not 512-byte ones,
// so the caller has to scale them.
std::map<std::string, std::uint64_t> fsstatLayout(const std::string& text)
{
    std::map<std::string, std::uint64_t> fields;
    const std::vector<std::pair<std::string, std::regex>> patterns = {
        {"sectorSize", std::regex(R"(Sector Size: (\d+))")},
        {"fat0", std::regex(R"(\* FAT 0: (\d+) - )")},
        {"root", std::regex(R"(\*\* Root Directory: (\d+) - )")},
        {"data", std::regex(R"(\*\* Cluster Area: (\d+) - )")},
        {"lastCluster", std::regex(R"(Total Cluster Range: 2 - (\d+))")},
    };
    for (const auto& [key, pattern] : patterns) {
        std::smatch m;
        if (std::regex_search(text, m, pattern))
            fields[key] = std::stoull(m[1]);
    }
    return fields;
}

// Makes one image for each case, reads its first 512 bytes and compares the component with both
// tools, so that the expected values don't rest on this program's own arithmetic.
TEST(ComponentBootSector, MkfsImagesEqualMinfoAndFsstat)
{
    KV_REQUIRE_TOOLS("mkfs.vfat", "minfo", "fsstat", "truncate");
    // FAT width, sectors per cluster, sector size and megabytes. Each width is made with small and
    // large clusters and with 4096-byte sectors.
    const std::vector<MkfsCase> cases = {
        {12, 1, 512, 2},   {12, 8, 512, 8},    {16, 4, 512, 32}, {16, 64, 512, 300}, {32, 1, 512, 40},
        {32, 64, 512, 2200}, {12, 1, 4096, 4}, {16, 1, 4096, 40}, {32, 1, 4096, 300},
    };
    KvTest::TempFolder folder;
    for (const MkfsCase& c : cases) {
        const std::string label = "FAT" + std::to_string(c.fat) + " -s " + std::to_string(c.sectorsPerCluster) + " -S " +
                                  std::to_string(c.sectorSize);
        SCOPED_TRACE(label);
        const std::string image = folder.file("fat.img");
        // truncate would keep the bytes of the previous case's image; a new file starts as zeros
        // only.
        std::filesystem::remove(image);
        ASSERT_EQ(KvTest::runTool("truncate", {"-s", std::to_string(c.megabytes) + "M", image}).exitCode, 0);
        const KvTest::ToolResult made = KvTest::runTool("mkfs.vfat", {"-F", std::to_string(c.fat), "-s", std::to_string(c.sectorsPerCluster),
                                                                      "-S", std::to_string(c.sectorSize), image});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const KvTest::ToolResult minfo = KvTest::runTool("minfo", {"-i", image, "::"});
        ASSERT_EQ(minfo.exitCode, 0) << minfo.err;
        const KvTest::ToolResult fsstat = KvTest::runTool("fsstat", {image});
        ASSERT_EQ(fsstat.exitCode, 0) << fsstat.err;
        auto info = minfoFields(minfo.out);
        auto layout = fsstatLayout(fsstat.out);

        std::vector<std::uint8_t> sector(512);
        // 512 bytes are enough for 4096-byte sectors too, as the fields and the signature all lie
        // in the first 512.
        std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(sector.data()), 512);
        // 8 for 4096-byte sectors, 1 for 512. The check on the next line also catches a sector
        // size missing from the text, which would make the scale 0.
        const std::uint64_t scale = layout["sectorSize"] / 512;
        ASSERT_EQ(layout["sectorSize"], static_cast<std::uint64_t>(c.sectorSize));
        // The 16-bit size counts when it is set, as in the component; a 0 or an absent one leaves
        // the 32-bit size.
        const std::uint64_t total = info["small"] != 0 ? info["small"] : info["big"];

        if (c.fat == 32) {
            const ComponentFAT32BootSector b(sector.data(), 0);
            EXPECT_EQ(b.bytesPerSector, info["bps"]);
            EXPECT_EQ(b.sectorsPerCluster, info["spc"]);
            EXPECT_EQ(b.reservedSectors, info["reserved"]);
            EXPECT_EQ(b.numberOfFATs, info["fats"]);
            EXPECT_EQ(b.totalSectors, total);
            // minfo prints the 32-bit FAT length under its own name, so it is compared with bigFat
            // here and with spf in the other branch.
            EXPECT_EQ(b.sectorsPerFAT, info["bigFat"]);
            EXPECT_EQ(b.rootCluster, info["rootCluster"]);
            EXPECT_EQ(b.fsInformationSector, info["infoSector"]);
            EXPECT_EQ(b.backupBootSector, info["backup"]);
            EXPECT_EQ(b.clusterSize, static_cast<std::uint32_t>(c.sectorsPerCluster * c.sectorSize));
            // Cluster numbers start at 2, so a last cluster of N means N - 1 clusters.
            EXPECT_EQ(b.clusterCount, layout["lastCluster"] - 1);
            EXPECT_EQ(b.firstFATSector(), layout["fat0"] * scale);
            EXPECT_EQ(b.firstDataSector(), layout["data"] * scale);
            // Put together from the tools' numbers, so the wording is checked along with the
            // values. The root cluster is written out as 2, where mkfs.vfat puts it.
            std::ostringstream expected;
            expected << "FAT32BS [0,1>: FAT " << layout["fat0"] * scale << " Data " << layout["data"] * scale
                     << " ClusterSize " << b.clusterSize << " ClusterCount " << layout["lastCluster"] - 1 << " RootCluster 2";
            EXPECT_EQ(b.description(), expected.str());
        } else {
            const auto component = makeBootSector(c.fat == 12 ? ctFAT12BootSector : ctFAT16BootSector, sector, 0);
            // FAT12 and FAT16 share this base class, so one set of checks serves both widths.
            const auto& b = static_cast<const ComponentFATBootSector&>(*component);
            EXPECT_EQ(b.bytesPerSector, info["bps"]);
            EXPECT_EQ(b.sectorsPerCluster, info["spc"]);
            EXPECT_EQ(b.reservedSectors, info["reserved"]);
            EXPECT_EQ(b.numberOfFATs, info["fats"]);
            EXPECT_EQ(b.totalSectors, total);
            EXPECT_EQ(b.sectorsPerFAT, info["spf"]);
            // 32 bytes an entry, divided by the volume's own sector size: 512 entries take 32
            // sectors of 512 bytes but 4 of 4096.
            EXPECT_EQ(b.rootDirectorySectors, info["rootEntries"] * 32 / info["bps"]);
            EXPECT_EQ(b.clusterCount, layout["lastCluster"] - 1);
            EXPECT_EQ(b.firstFATSector(), layout["fat0"] * scale);
            EXPECT_EQ(b.rootDirectorySector(), layout["root"] * scale);
            EXPECT_EQ(b.firstDataSector(), layout["data"] * scale);
            // Unlike FAT32, this text has a Root position and no root cluster, the root lying in
            // fixed sectors between the FATs and the data.
            std::ostringstream expected;
            expected << "FAT" << c.fat << "BS [0,1>: FAT " << layout["fat0"] * scale << " Root " << layout["root"] * scale
                     << " Data " << layout["data"] * scale << " ClusterSize " << c.sectorsPerCluster * c.sectorSize
                     << " ClusterCount " << layout["lastCluster"] - 1;
            EXPECT_EQ(b.description(), expected.str());
        }
    }
}

} // namespace
