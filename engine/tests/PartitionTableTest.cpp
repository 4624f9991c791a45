/*
 * Runs the MBR partition-table analyzer over images held in memory and compares the partitions,
 * the extended boot records (EBRs), the log lines and the number of reads it makes with expected
 * values. Small tables are written byte by byte with writeTable, and larger ones by sfdisk and
 * mkfs.vfat, whose layout is read back from two independent tools. The table's own sector goes to
 * the analyzer as a pointer, while EBRs are fetched through the view, so the view's request count
 * measures the chain walk alone. An MBR's children come deepest EBR first, the reverse of the
 * order on disk, and the tests that check order depend on this.
 */
#include "FileSystemTestSupport.h"
#include "LittleEndianBytes.h"
#include "testsupport/LogCapture.h"
#include "SampleFiles.h"

#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"
#include "engine/src/FileSystems/ComponentExtendedBootRecord.h"
#include "engine/src/FileSystems/ComponentMasterBootRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using FileSystems::AnalyzerMBRPartitionScheme;
using FileSystems::ComponentExtendedBootRecord;
using FileSystems::ComponentMasterBootRecord;
using FileSystems::Extent;
using FileSystems::PartitionEntry;
using KvTest::MemoryView;

namespace {

using KvTest::put32;

// One 16-byte table slot with its fields in on-disk order. The zero defaults matter: a slot left
// at {} has LBA 0, which the analyzer reports in the log and leaves out of the partitions.
struct RawEntry {
    std::uint8_t status = 0;
    std::array<std::uint8_t, 3> chsBegin{};
    std::uint8_t type = 0;
    std::array<std::uint8_t, 3> chsEnd{};
    std::uint32_t lba = 0;
    std::uint32_t count = 0;
};

// Writes the entries into consecutive slots of a 512-byte sector. Slots without an entry keep the
// bytes they had, so the sector should be zeroed first. At most four entries fit: the fourth ends
// at 446 + 64 = 510, where the signature begins.
void writeTable(std::uint8_t* sector, const std::vector<RawEntry>& entries, bool signature = true)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* at = sector + 446 + 16 * i;
        const RawEntry& e = entries[i];
        at[0] = e.status;
        std::copy(e.chsBegin.begin(), e.chsBegin.end(), at + 1);
        at[4] = e.type;
        std::copy(e.chsEnd.begin(), e.chsEnd.end(), at + 5);
        put32(at + 8, e.lba);
        put32(at + 12, e.count);
    }
    if (signature) {
        sector[510] = 0x55;
        sector[511] = 0xAA;
    }
}

// Analyzes the table that lies at the given sector of the view, which must be inside its bytes.
// Returns null when the analyzer finds no table; otherwise the caller owns the result.
std::unique_ptr<ComponentMasterBootRecord> analyzeAt(MemoryView& view, std::uint64_t sector)
{
    AnalyzerMBRPartitionScheme analyzer;
    std::unique_ptr<FileSystems::Component> found = analyzer.analyze(view.bytes().data() + sector * 512, sector, view);
    if (!found)
        return nullptr;
    EXPECT_EQ(found->getKind(), FileSystems::ctMasterBootRecord);
    // The kind checked above is what justifies the downcast. release() hands the object over, so
    // exactly one unique_ptr owns it at the end.
    return std::unique_ptr<ComponentMasterBootRecord>(static_cast<ComponentMasterBootRecord*>(found.release()));
}

// Lists the MBR's EBRs in the order of its children. The pointers are borrowed, so the MBR must
// outlive the list.
std::vector<const ComponentExtendedBootRecord*> ebrsOf(const ComponentMasterBootRecord& mbr)
{
    std::vector<const ComponentExtendedBootRecord*> ebrs;
    for (const auto& child : mbr.children) {
        EXPECT_EQ(child->getKind(), FileSystems::ctExtendedBootRecord);
        ebrs.push_back(static_cast<const ComponentExtendedBootRecord*>(child.get()));
    }
    return ebrs;
}

// A valid CHS triple (head, sector | cylinder high bits, cylinder low bits).
constexpr std::array<std::uint8_t, 3> chs(std::uint32_t cylinder, std::uint8_t head, std::uint8_t sector)
{
    // The cylinder has ten bits: its top two share a byte with the six-bit sector. Cylinder 515
    // (0x203) with sector 1 gives 1 | 2 << 6 = 0x81 for the middle byte and 0x03 for the last.
    return {head, static_cast<std::uint8_t>((sector & 0x3F) | ((cylinder >> 8) << 6)),
            static_cast<std::uint8_t>(cylinder & 0xFF)};
}

// A table and what the analyzer should make of it. The description is compared only when
// partitions are expected; the log lines are checked in either case.
struct TableCase {
    const char* name;
    std::vector<RawEntry> entries;
    bool signature;
    std::vector<PartitionEntry> partitions;  // empty: no component
    std::vector<std::string> logLines;       // expected among the debug lines
    std::string description;
};

// Pins down which faults cost one entry and which cost the table. A bad status byte or an LBA of 0
// drops that entry alone, while a CHS begin after its end rejects everything, even a good entry
// before it. A table left without entries gives no component.
TEST(AnalyzerMBRPartitionScheme, HandMadeTables)
{
    // Part numbers in the descriptions count the accepted entries, not the slots: with status 0x01
    // in slot 0, slot 1 becomes Part0. Ranges exclude their end, so 2048 + 40960 gives
    // [2048,43008>. The protective entry ends at 1 + 0xFFFFFFFF = 4294967296, which no longer fits
    // in 32 bits.
    const std::vector<TableCase> cases = {
        {"two CHS entries",
         {{0x80, chs(0, 32, 33), 0x06, chs(2, 254, 63), 2048, 40960}, {0x00, chs(2, 254, 63), 0x0C, chs(10, 10, 10), 43008, 1000}},
         true,
         {{2048, 40960, 6, true}, {43008, 1000, 12, false}},
         {"At sector 0x0: BR Entry type 6 LBA 0x800 Count 0xa000", "At sector 0x0: BR Entry type 12 LBA 0xa800 Count 0x3e8",
          "BR Entry 2 FirstAbsoluteSectorLBA is 0", "BR Entry 3 FirstAbsoluteSectorLBA is 0"},
         "MBR [0,1>: Part0 at [2048,43008> type 6 active, Part1 at [43008,44008> type 12 inactive"},
        {"reversed CHS rejects the table",
         {{0x80, chs(0, 32, 33), 0x06, chs(2, 254, 63), 2048, 40960}, {0x00, chs(9, 0, 1), 0x0C, chs(8, 0, 1), 43008, 1000}},
         true,
         {},
         {"BR Entry 1 CHS Begin is greater than CHS End"},
         ""},
        {"status 0x01 skips one entry",
         {{0x01, {}, 0x06, {}, 63, 100}, {0x00, {}, 0x83, {}, 200, 300}, {0x80, {}, 0x07, {}, 600, 10}},
         true,
         {{200, 300, 0x83, false}, {600, 10, 7, true}},
         {"At sector 0x0: BR Entry 0 Status 0x1 is not valid", "BR Entry 3 FirstAbsoluteSectorLBA is 0"},
         "MBR [0,1>: Part0 at [200,500> type 131 inactive, Part1 at [600,610> type 7 active"},
        {"four LBA-0 entries give nothing",
         {{0x00, {}, 0x06, {}, 0, 100}, {0x00, {}, 0x06, {}, 0, 100}, {0x80, {}, 0x0B, {}, 0, 5}, {}},
         true,
         {},
         {"BR Entry 0 FirstAbsoluteSectorLBA is 0", "BR Entry 1 FirstAbsoluteSectorLBA is 0",
          "BR Entry 2 FirstAbsoluteSectorLBA is 0", "BR Entry 3 FirstAbsoluteSectorLBA is 0"},
         ""},
        {"LBA-only table", {{0x00, {}, 0x0C, {}, 8192, 65536}}, true, {{8192, 65536, 12, false}}, {},
         "MBR [0,1>: Part0 at [8192,73728> type 12 inactive"},
        {"type 0 with an LBA is accepted", {{0x00, {}, 0x00, {}, 1, 1}}, true, {{1, 1, 0, false}}, {}, "MBR [0,1>: Part0 at [1,2> type 0 inactive"},
        {"protective MBR", {{0x00, {0x00, 0x02, 0x00}, 0xEE, {0xFF, 0xFF, 0xFF}, 1, 0xFFFFFFFF}}, true,
         {{1, 0xFFFFFFFF, 0xEE, false}}, {}, "MBR [0,1>: Part0 at [1,4294967296> type 238 inactive"},
        {"no signature", {{0x80, {}, 0x06, {}, 2048, 40960}}, false, {}, {}, ""},
    };
    for (const TableCase& c : cases) {
        // A fresh capture for each case keeps the counts below from including lines logged by an
        // earlier table.
        KvTest::LogCapture log;
        MemoryView view(std::vector<std::uint8_t>(512 * 4, 0));
        writeTable(view.bytes().data(), c.entries, c.signature);
        const auto mbr = analyzeAt(view, 0);
        if (c.partitions.empty()) {
            EXPECT_EQ(mbr, nullptr) << c.name;
        } else {
            ASSERT_NE(mbr, nullptr) << c.name;
            EXPECT_EQ(mbr->partitions, c.partitions) << c.name;
            EXPECT_EQ(mbr->getExtent(), (Extent{0, 1})) << c.name;
            EXPECT_TRUE(mbr->children.empty()) << c.name;
            EXPECT_EQ(mbr->description(), c.description) << c.name;
        }
        // Exactly one occurrence is required, so a message logged twice fails as well as one that
        // is absent. Further lines that the case does not list are tolerated.
        for (const std::string& line : c.logLines)
            EXPECT_EQ(log.countText(line), 1u) << c.name << ": " << line;
    }
}

// Shows which base each number is counted from when the MBR is not at sector 0. The extended
// partition lies at 63 + 100 = 163, and the link of 50 in its EBR counts from there, giving 213.
TEST(AnalyzerMBRPartitionScheme, TableAtALaterSectorIsRelativeToIt)
{
    // An MBR at sector 63 whose extended partition starts 100 sectors after it.
    MemoryView view(std::vector<std::uint8_t>(512 * 400, 0));
    std::uint8_t* mbr = view.bytes().data() + 63 * 512;
    writeTable(mbr, {{0x00, {}, 0x0F, {}, 100, 200}});
    writeTable(view.bytes().data() + 163 * 512, {{0x00, {}, 0x06, {}, 8, 40}, {0x00, {}, 0x05, {}, 50, 60}});
    writeTable(view.bytes().data() + 213 * 512, {{0x00, {}, 0x0B, {}, 4, 30}});
    const auto found = analyzeAt(view, 63);
    ASSERT_NE(found, nullptr);
    const auto ebrs = ebrsOf(*found);
    ASSERT_EQ(ebrs.size(), 2u);
    // The EBR's own extent is absolute, but its partition is given relative to the MBR's sector:
    // 213 + 4 - 63 = 154, and 30 sectors later 184. For the EBR at 163 it is 163 + 8 - 63 = 108.
    EXPECT_EQ(ebrs[0]->description(), "EBR [213,214>: PartitionSectors [154,184> PartitionType 11");
    EXPECT_EQ(ebrs[1]->description(), "EBR [163,164>: PartitionSectors [108,148> PartitionType 6");
    EXPECT_FALSE(ebrs[0]->claimsSectors() == false);
}

// --- Tables made by sfdisk, checked against sfdisk's dump and The Sleuth Kit's mmls ---

struct ToolPartition {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::uint32_t type = 0;
    // Lets whole vectors be compared with EXPECT_EQ, which tests order as well as content.
    bool operator==(const ToolPartition&) const = default;
};

// GoogleTest uses this to print a mismatch readably. The stream is set back to decimal because the
// hex flag would otherwise stick and change the numbers printed after it.
std::ostream& operator<<(std::ostream& out, const ToolPartition& p)
{
    return out << "(" << p.start << "," << p.count << ",0x" << std::hex << p.type << std::dec << ")";
}

// One image and what the tools say about it. The first failure of a tool is kept in problem, for
// the test to report, as the images are built before any test runs.
struct MadeImage {
    std::string problem;
    std::string path;
    std::vector<ToolPartition> primaries;     // sfdisk: nodes 1 to 4
    std::vector<ToolPartition> logicals;      // sfdisk: nodes 5 on, in chain order
    std::vector<ToolPartition> mmlsPartitions; // mmls: numbered slots in table order
    std::vector<std::uint64_t> mmlsTables;    // mmls: sectors of the extended tables
};

// Sorts the partitions of a dump by node number: up to 4 is a primary slot, from 5 on a logical
// volume.
void parseSfdiskDump(const std::string& dump, MadeImage& image)
{
    // The node number is taken from right behind ".img", so the image's name must end that way;
    // digits earlier in the name, as in extended05.img, are not mistaken for it. Header lines of
    // the dump do not match and are passed over.
    const std::regex line(R"(\.img(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+))");
    std::istringstream in(dump);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        const ToolPartition p{std::stoull(m[2]), std::stoull(m[3]), static_cast<std::uint32_t>(std::stoul(m[4], nullptr, 16))};
        (std::stoi(m[1]) <= 4 ? image.primaries : image.logicals).push_back(p);
    }
}

// Collects from a listing the partitions and the sectors of the extended tables. A row with a
// table:slot pair is a partition; the extended partition and the EBRs appear as Meta rows and need
// patterns of their own.
void parseMmls(const std::string& listing, MadeImage& image)
{
    // The groups are start, end, length and hexadecimal type. The end is matched but not used,
    // since a ToolPartition holds a count.
    const std::regex slot(R"(^\d+:\s+\d+:\d+\s+(\d+)\s+(\d+)\s+(\d+)\s+.*\(0x([0-9a-fA-F]+)\)\s*$)");
    const std::regex extended(R"(^\d+:\s+Meta\s+(\d+)\s+\d+\s+\d+\s+Extended Table)");
    const std::regex extendedPartition(R"(^\d+:\s+Meta\s+(\d+)\s+\d+\s+(\d+)\s+.*Extended \(0x([0-9a-fA-F]+)\))");
    std::istringstream in(listing);
    bool primaryExtendedSeen = false;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, slot)) {
            image.mmlsPartitions.push_back(
                {std::stoull(m[1]), std::stoull(m[3]), static_cast<std::uint32_t>(std::stoul(m[4], nullptr, 16))});
        } else if (std::regex_search(text, m, extended)) {
            image.mmlsTables.push_back(std::stoull(m[1]));
        } else if (!primaryExtendedSeen && std::regex_search(text, m, extendedPartition)) {
            // The first extended entry is the primary one; mmls lists the chain's links too.
            primaryExtendedSeen = true;
            image.mmlsPartitions.push_back(
                {std::stoull(m[1]), std::stoull(m[2]), static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16))});
        }
    }
    // mmls lists by position; the primary extended entry comes before the logical ones.
    std::stable_sort(image.mmlsPartitions.begin(), image.mmlsPartitions.end(),
                     [](const ToolPartition& a, const ToolPartition& b) { return a.start < b.start; });
}

// Builds a 96 MiB image with one primary and three logical volumes. The primary ends at 2048 +
// 40960 = 43008, where the extended partition starts; its last logical volume has no size given
// and takes the space that remains.
MadeImage makeImage(const KvTest::TempFolder& folder, const std::string& name, const std::string& extendedType)
{
    MadeImage image;
    image.path = folder.file(name);
    // Runs a tool and returns its output. A failure is recorded without stopping the steps after
    // it, and later failures do not overwrite the first, which is the likeliest cause of the rest.
    auto run = [&](const std::string& tool, const std::vector<std::string>& args, const std::string& input = {}) {
        const KvTest::ToolResult r = KvTest::runTool(tool, args, input);
        if (r.exitCode != 0 && image.problem.empty())
            image.problem = tool + " failed: " + r.err;
        return r.out;
    };
    run("truncate", {"-s", "96M", image.path});
    // A primary FAT16, then an extended partition holding three logical volumes.
    run("sfdisk", {"-q", image.path},
        "label: dos\nstart=2048, size=40960, type=6, bootable\nstart=43008, type=" + extendedType +
            "\nsize=16384, type=e\nsize=16384, type=1\ntype=c\n");
    // The starts that sfdisk chose for the logical volumes are known only from its dump, so this
    // must come before the formatting that uses them as offsets.
    const std::string dump = run("sfdisk", {"-d", image.path});
    parseSfdiskDump(dump, image);
    for (const ToolPartition& p : image.logicals) {
        const std::string fat = p.type == 1 ? "12" : p.type == 0xc ? "32" : "16";
        // mkfs.vfat takes the offset in sectors but the size in KiB, hence the count halved: 16384
        // sectors become 8192. The FAT12 volume needs four sectors to a cluster, since one-sector
        // clusters would come to about 16000, more than 12 bits can number.
        run("mkfs.vfat", {"-F", fat, "-s", fat == "12" ? "4" : "1", "--offset", std::to_string(p.start), image.path, std::to_string(p.count / 2)});
    }
    run("mkfs.vfat", {"-F", "16", "--offset", std::to_string(image.primaries[0].start), image.path,
                      std::to_string(image.primaries[0].count / 2)});
    parseMmls(run("mmls", {image.path}), image);
    return image;
}

// Shares two images, one with extended type 5 and one with type f, among the tests of the suite,
// so that the tools run once.
class SfdiskImages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the tools the list stays empty; SetUp checks for the same tools before each
        // test.
        if (!KvTest::missingTool({"sfdisk", "mkfs.vfat", "mmls", "truncate"}).empty())
            return;
        s_folder = std::make_unique<KvTest::TempFolder>();
        s_images.push_back(makeImage(*s_folder, "extended05.img", "5"));
        s_images.push_back(makeImage(*s_folder, "extended0f.img", "f"));
    }
    static void TearDownTestSuite()
    {
        // Emptied here and not left to static destruction, with the images dropped before the
        // folder their paths point into.
        s_images.clear();
        s_folder.reset();
    }
    void SetUp() override { KV_REQUIRE_TOOLS("sfdisk", "mkfs.vfat", "mmls", "truncate"); }

    static std::unique_ptr<KvTest::TempFolder> s_folder;
    static std::vector<MadeImage> s_images;
};

std::unique_ptr<KvTest::TempFolder> SfdiskImages::s_folder;
std::vector<MadeImage> SfdiskImages::s_images;

// Compares the analyzer's view of both images with sfdisk's and mmls's, for the primary entries,
// the logical partitions and the EBR sectors.
TEST_F(SfdiskImages, PartitionsAndChainEqualTheTools)
{
    ASSERT_EQ(s_images.size(), 2u);
    for (const MadeImage& image : s_images) {
        SCOPED_TRACE(image.path);
        ASSERT_EQ(image.problem, "");
        // The FAT16 partition and the extended partition itself, which the MBR lists as an
        // ordinary entry. The three logical volumes take one EBR each, hence three tables.
        ASSERT_EQ(image.primaries.size(), 2u);
        ASSERT_EQ(image.logicals.size(), 3u);
        ASSERT_EQ(image.mmlsTables.size(), 3u);

        MemoryView view(KvTest::readWholeFile(image.path));
        const auto mbr = analyzeAt(view, 0);
        ASSERT_NE(mbr, nullptr);
        std::vector<ToolPartition> primaries;
        for (const PartitionEntry& p : mbr->partitions)
            primaries.push_back({p.start, p.count, p.type});
        EXPECT_EQ(primaries, image.primaries);
        EXPECT_TRUE(mbr->partitions[0].active);
        EXPECT_FALSE(mbr->partitions[1].active);

        // The children hold the deepest EBR first; the tools list the chain from its head.
        const auto ebrs = ebrsOf(*mbr);
        ASSERT_EQ(ebrs.size(), 3u);
        std::vector<ToolPartition> logicals;
        std::vector<std::uint64_t> tables;
        // Walked backwards to get the chain from its head. The MBR is at sector 0 here, so
        // partition extents relative to it equal the absolute sectors the tools print.
        for (auto it = ebrs.rbegin(); it != ebrs.rend(); ++it) {
            logicals.push_back({(*it)->partitionExtent.offset, (*it)->partitionExtent.length, (*it)->partitionType});
            tables.push_back((*it)->getExtent().offset);
            EXPECT_EQ((*it)->getExtent().length, 1u);
        }
        EXPECT_EQ(logicals, image.logicals);
        EXPECT_EQ(tables, image.mmlsTables);

        // mmls gives one list by position, so the primaries and logicals are merged and sorted by
        // start in the same way before comparing.
        std::vector<ToolPartition> all = primaries;
        all.insert(all.end(), logicals.begin(), logicals.end());
        std::stable_sort(all.begin(), all.end(), [](const ToolPartition& a, const ToolPartition& b) { return a.start < b.start; });
        EXPECT_EQ(all, image.mmlsPartitions);
    }
}

// --- Hostile chains: each must end after a bounded number of reads, without a crash ---

// An MBR at sector 0 with one extended partition (type 5) at sector base.
MemoryView hostileImage(std::uint64_t sectors, std::uint32_t base)
{
    // The extended entry's count of 0xFFFFFF sectors reaches far past these small images, so its
    // size does not cut the chains short before the walk's own limits do.
    MemoryView view(std::vector<std::uint8_t>(512 * sectors, 0));
    writeTable(view.bytes().data(), {{0x00, {}, 0x06, {}, 1, 1}, {0x00, {}, 0x05, {}, base, 0xFFFFFF}});
    return view;
}

// Writes an EBR at an absolute sector. In its entries a link (type 0x05 or 0x0F) counts from the
// extended partition's start, but a partition counts from this EBR's sector.
void writeEbr(MemoryView& view, std::uint64_t sector, std::vector<RawEntry> entries)
{
    writeTable(view.bytes().data() + sector * 512, entries);
}

// The link of 50 leads to 100 + 50 = 150 from both EBRs, so the second one names itself. The walk
// must cut there, log sector 0x96 (150) once and keep both EBRs.
TEST(AnalyzerMBRPartitionScheme, HostileEbrLinkingToItself)
{
    KvTest::LogCapture log;
    MemoryView view = hostileImage(200, 100);
    writeEbr(view, 100, {{0, {}, 0x06, {}, 10, 5}, {0, {}, 0x05, {}, 50, 10}});
    writeEbr(view, 150, {{0, {}, 0x06, {}, 2, 3}, {0, {}, 0x05, {}, 50, 10}});  // links to itself
    const auto mbr = analyzeAt(view, 0);
    ASSERT_NE(mbr, nullptr);
    const auto ebrs = ebrsOf(*mbr);
    ASSERT_EQ(ebrs.size(), 2u);
    EXPECT_EQ(ebrs[0]->description(), "EBR [150,151>: PartitionSectors [152,155> PartitionType 6");
    EXPECT_EQ(ebrs[1]->description(), "EBR [100,101>: PartitionSectors [110,115> PartitionType 6");
    EXPECT_EQ(log.countText("At sector 0x96: EBR already visited, chain cut"), 1u);
}

// A cycle of two: 100 leads to 150, that to 180, and that back to 150. The link stands in the
// first slot in some EBRs and in the second in another, and the EBR at 100, which names no
// partition, still becomes a child.
TEST(AnalyzerMBRPartitionScheme, HostileEbrsLinkingToEachOther)
{
    MemoryView view = hostileImage(200, 100);
    writeEbr(view, 100, {{0, {}, 0x05, {}, 50, 10}});
    writeEbr(view, 150, {{0, {}, 0x05, {}, 80, 10}, {0, {}, 0x0B, {}, 1, 1}});
    writeEbr(view, 180, {{0, {}, 0x0C, {}, 1, 1}, {0, {}, 0x0F, {}, 50, 10}});  // back to 150
    const auto mbr = analyzeAt(view, 0);
    ASSERT_NE(mbr, nullptr);
    const auto ebrs = ebrsOf(*mbr);
    ASSERT_EQ(ebrs.size(), 3u);
    EXPECT_EQ(ebrs[0]->getExtent().offset, 180u);
    EXPECT_EQ(ebrs[1]->getExtent().offset, 150u);
    EXPECT_EQ(ebrs[2]->getExtent().offset, 100u);
    // Three EBRs are read; the bound leaves room for one more request but not for another trip
    // round the cycle.
    EXPECT_LE(view.requests, 4u);
}

TEST(AnalyzerMBRPartitionScheme, HostileChainOfTenThousandEbrs)
{
    constexpr std::uint32_t kChain = 10000;
    MemoryView view = hostileImage(100 + kChain + 2, 100);
    // EBR k sits at 100 + k and links to k + 1, the sector right after it, so no sector repeats
    // and the visited check cannot end the walk. That leaves the cap.
    for (std::uint32_t k = 0; k < kChain; ++k)
        writeEbr(view, 100 + k, {{0, {}, 0x06, {}, 1, 1}, {0, {}, 0x05, {}, k + 1, 1}});
    const auto mbr = analyzeAt(view, 0);
    ASSERT_NE(mbr, nullptr);
    EXPECT_EQ(mbr->children.size(), AnalyzerMBRPartitionScheme::kMaxExtendedBootRecords);
    // The head of the chain is the last child even when the cap ends the walk, so what is kept is
    // the start of the chain.
    EXPECT_EQ(mbr->children.back()->getExtent().offset, 100u);
    EXPECT_LE(view.requests, AnalyzerMBRPartitionScheme::kMaxExtendedBootRecords + 1);
}

TEST(AnalyzerMBRPartitionScheme, HostileEbrsFanningOut)
{
    // Every EBR links to two further ones: without the visited set and the cap the walk
    // would read 2^depth sectors.
    constexpr std::uint32_t kSectors = 4096;
    MemoryView view = hostileImage(100 + kSectors, 100);
    // EBR 0 links to 2 and 3 (sectors 102 and 103), EBR 1 to 4 and 5, and so on. The modulo sends
    // later links back to EBRs reached before, and the + 1 keeps a link's LBA from being 0.
    for (std::uint32_t k = 0; k < kSectors; ++k)
        writeEbr(view, 100 + k, {{0, {}, 0x05, {}, (2 * k + 1) % kSectors + 1, 1}, {0, {}, 0x05, {}, (2 * k + 2) % kSectors + 1, 1}});
    const auto mbr = analyzeAt(view, 0);
    ASSERT_NE(mbr, nullptr);
    // An upper bound and not an exact count, since the order of the walk decides which EBRs it
    // reaches before it stops.
    EXPECT_LE(mbr->children.size(), AnalyzerMBRPartitionScheme::kMaxExtendedBootRecords);
    EXPECT_LE(view.requests, AnalyzerMBRPartitionScheme::kMaxExtendedBootRecords + 1);
}

TEST(AnalyzerMBRPartitionScheme, HostileLinksAndPartitionsBeyondTheImage)
{
    KvTest::LogCapture log;
    // The extended partition itself lies past the end of the image.
    MemoryView far(std::vector<std::uint8_t>(512 * 4, 0));
    writeTable(far.bytes().data(), {{0x00, {}, 0x05, {}, 0xFFFFFFF0, 0xFFFFFFFF}, {0x00, {}, 0x0C, {}, 0xFFFFFFFF, 0xFFFFFFFF}});
    auto mbr = analyzeAt(far, 0);
    ASSERT_NE(mbr, nullptr);
    EXPECT_TRUE(mbr->children.empty());
    // An EBR that cannot be read costs only the logical partitions: both primary entries stay
    // listed, though they too lie past the image.
    EXPECT_EQ(mbr->partitions.size(), 2u);
    EXPECT_EQ(log.countText("At sector 0xfffffff0: EBR cannot be read"), 1u);

    // An EBR in the image whose link leads past it and whose partition is huge.
    MemoryView view = hostileImage(200, 100);
    writeEbr(view, 100, {{0, {}, 0x06, {}, 0xFFFFFFFF, 0xFFFFFFFF}, {0, {}, 0x05, {}, 0xFFFFFF00, 1}});
    mbr = analyzeAt(view, 0);
    ASSERT_NE(mbr, nullptr);
    const auto ebrs = ebrsOf(*mbr);
    ASSERT_EQ(ebrs.size(), 1u);
    // 0xFFFFFFFF + 100 is 4294967395, so the start has to be summed in 64 bits; in 32 bits it
    // would wrap to 99. The unreadable link does not discard the EBR that holds it.
    EXPECT_EQ(ebrs[0]->partitionExtent, (Extent{0xFFFFFFFFull + 100, 0xFFFFFFFF}));

    // A table analysed at a sector number near the end of the address space: the EBR's
    // sector saturates instead of wrapping to a small number the view could serve.
    MemoryView small(std::vector<std::uint8_t>(512 * 4, 0));
    writeTable(small.bytes().data(), {{0x00, {}, 0x0F, {}, 0x10, 0x20}});
    AnalyzerMBRPartitionScheme analyzer;
    // Called directly because analyzeAt would look for the table at sector * 512 in the view,
    // while these bytes lie at its start and the sector number is made up. It is 2^64 - 5, so
    // adding the entry's 0x10 would wrap to 11.
    const auto found = analyzer.analyze(small.bytes().data(), ~std::uint64_t{0} - 4, small);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->children.empty());
    // The table is still accepted, but not one sector is asked of the view for the EBR.
    EXPECT_EQ(small.requests, 0u);
}

} // namespace
