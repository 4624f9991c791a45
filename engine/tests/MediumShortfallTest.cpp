// A medium that ends before the volumes or partitions it holds, as a copy of a card that
// stopped early: what its first sectors say is missing (partition tables written here, boot
// sectors by mkfs.vfat), and both scans of a cut FAT32 card (mtools) through the engine: the
// file-system scan counts the clusters of a folder's chain past the end as unreadable blocks,
// and either scan tells how many bytes are missing.

#include "FileSystemTestSupport.h"
#include "LittleEndianBytes.h"
#include "RecordingListener.h"
#include "testsupport/FatCard.h"

#include "engine/src/Kelvane.h"
#include "engine/src/MediumShortfall.h"
#include "engine/src/ScanMode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using KvTest::MemoryView;
using KvTest::put32;

constexpr std::uint64_t kMiB = 1 << 20;

struct Entry {
    std::uint8_t status = 0;
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

// A medium of `bytes` bytes (a whole number of sectors) whose table sector at `at` holds the
// entries.
void putTable(std::vector<std::uint8_t>& medium, std::uint64_t at, const std::vector<Entry>& entries)
{
    std::uint8_t* sector = medium.data() + at * 512;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* slot = sector + 446 + 16 * i;
        slot[0] = entries[i].status;
        slot[4] = entries[i].type;
        put32(slot + 8, entries[i].start);
        put32(slot + 12, entries[i].count);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

TEST(MediumShortfall, PartitionTablesSayHowMuchOfTheDiskIsMissing)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::uint64_t expected; // bytes past the end of a 1 MiB medium
    };
    const Case cases[] = {
        {"a partition from 2048 of 30000 sectors", {{0x80, 0x0C, 2048, 30000}}, (2048 + 30000) * 512 - kMiB},
        {"the farthest of two partitions", {{0, 0x0C, 64, 1000}, {0, 0x06, 1100, 5000}}, 6100 * 512 - kMiB},
        {"partitions inside the medium", {{0, 0x0C, 64, 1984}}, 0},
        {"a protective MBR (GPT)", {{0, 0xEE, 1, 0xFFFFFFFF}}, 0},
        {"a status byte no table has", {{0, 0x0C, 2048, 30000}, {0x12, 0x0C, 1, 1}}, 0},
        {"the largest entry a table can hold", {{0, 0x0C, 0xFFFFFFFF, 0xFFFFFFFF}},
         0x1FFFFFFFEull * 512 - kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> medium(kMiB);
        putTable(medium, 0, c.entries);
        MemoryView view(medium);
        EXPECT_EQ(KV::MediumShortfall::measure(view, kMiB), c.expected);
    }
    // Nothing but zeros, and random bytes with the signature: no table.
    std::vector<std::uint8_t> zeros(kMiB);
    MemoryView zeroView(zeros);
    EXPECT_EQ(KV::MediumShortfall::measure(zeroView, kMiB), 0u);
}

TEST(MediumShortfall, ALogicalPartitionPastTheEndCounts)
{
    // An extended partition from sector 100 to the medium's end; its EBR names a logical
    // partition that goes on past it.
    std::vector<std::uint8_t> medium(kMiB);
    putTable(medium, 0, {{0, 0x05, 100, 1948}});
    putTable(medium, 100, {{0, 0x0B, 63, 8000}});
    MemoryView view(medium);
    EXPECT_EQ(KV::MediumShortfall::measure(view, kMiB), (100 + 63 + 8000) * 512 - kMiB);
}

// mkfs.vfat volumes cut short: the size a boot sector gives is believed where its FAT maps
// every cluster of it; one whose size field was doubled is no sign of a short medium.
TEST(MediumShortfall, ABootSectorsSizeCountsWhereItsFATMapsIt)
{
    KV_REQUIRE_TOOLS("mkfs.vfat", "truncate");
    KvTest::TempFolder folder;
    struct Volume {
        const char* fat;
        std::uint64_t size;
        std::uint64_t cut;
    };
    for (const Volume& volume : {Volume{"12", 2 * kMiB, kMiB}, Volume{"16", 8 * kMiB, 2 * kMiB},
                                 Volume{"32", 40 * kMiB, 2 * kMiB}}) {
        const std::string fat = volume.fat;
        SCOPED_TRACE("FAT" + fat);
        const std::string image = folder.file("fat" + fat + ".img");
        const std::uint64_t size = volume.size;
        ASSERT_EQ(KvTest::runTool("truncate", {"-s", std::to_string(size), image}).exitCode, 0);
        ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-F", fat, "-s", "1", image}).exitCode, 0);
        MemoryView wholeView(KvTest::readWholeFile(image));
        EXPECT_EQ(KV::MediumShortfall::measure(wholeView, size), 0u);

        const std::uint64_t cut = volume.cut;
        std::vector<std::uint8_t>& whole = wholeView.bytes();
        MemoryView cutView(std::vector<std::uint8_t>(whole.begin(), whole.begin() + cut));
        EXPECT_EQ(KV::MediumShortfall::measure(cutView, cut), size - cut);

        // Total sectors doubled (the 16-bit field where it is used, else the 32-bit one).
        std::vector<std::uint8_t>& doubled = whole;
        const std::uint32_t total16 = doubled[19] | (doubled[20] << 8);
        if (total16 != 0 && total16 * 2 <= 0xFFFF) {
            doubled[19] = static_cast<std::uint8_t>(total16 * 2);
            doubled[20] = static_cast<std::uint8_t>((total16 * 2) >> 8);
        } else {
            const std::uint32_t total32 = doubled[32] | (doubled[33] << 8) | (doubled[34] << 16) |
                                          (static_cast<std::uint32_t>(doubled[35]) << 24);
            doubled[19] = doubled[20] = 0;
            put32(&doubled[32], (total16 != 0 ? total16 : total32) * 2);
        }
        EXPECT_EQ(KV::MediumShortfall::measure(wholeView, size), 0u);
    }
}

struct Scanned {
    Utils::Result result = Utils::resInternalError;
    std::uint64_t bytesPastEnd = 0;
    std::uint64_t defectiveBlocks = 0;
    std::size_t whole = 0;
};

Scanned scan(const std::string& image, KV::EScanMode mode)
{
    Scanned scanned;
    std::unique_ptr<KV::Kelvane> engine = KV::Kelvane::create();
    EXPECT_EQ(engine->addVirtualDevice(image), Utils::resOK);
    EXPECT_EQ(engine->refreshImageDevices(), Utils::resOK);
    KV::DeviceReference* device = engine->findVirtualDevice(image.c_str());
    if (!device)
        return scanned;
    EXPECT_EQ(KV::applyScanMode(*engine, mode), Utils::resOK);
    KvTest::RecordingListener listener;
    engine->setEventHandler(&listener);
    scanned.result = engine->scan(device);
    engine->setEventHandler(nullptr);
    scanned.bytesPastEnd = engine->getBytesPastMediumEnd();
    for (const auto& defect : listener.defects)
        scanned.defectiveBlocks += defect.second;
    for (const KvTest::OfferedFile& file : listener.files)
        scanned.whole += file.completions == 1 && !file.doubtful ? 1 : 0;
    return scanned;
}

// Twenty files copied into DCIM by one mcopy on a FAT32 card of 512-byte clusters: the
// folder's first cluster (".", ".." and 14 entries) lies before them, its second after them.
// Cut inside the 15th file, the copy holds the folder's first cluster only.
TEST(MediumShortfall, BothScansOfACutCardTellItAndTheFolderPastTheEndIsUnreadable)
{
    KV_REQUIRE_TOOLS("mkfs.vfat", "mmd", "mcopy", "truncate");
    KvTest::TempFolder folder;
    const std::string card = folder.file("card.img");
    ASSERT_EQ(KvTest::runTool("truncate", {"-s", "40M", card}).exitCode, 0);
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-F", "32", "-S", "512", "-s", "1", card}).exitCode, 0);
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    ASSERT_EQ(KvTest::runToolWith({"mmd", "-i", card, "::/DCIM"}, options).exitCode, 0);
    std::vector<std::string> copy = {"mcopy", "-i", card};
    std::vector<std::vector<std::uint8_t>> files;
    for (int i = 0; i < 20; ++i) {
        files.emplace_back(3000 + 17 * i, static_cast<std::uint8_t>('a' + i));
        copy.push_back(folder.file("F" + std::to_string(100 + i) + ".BIN"));
        ASSERT_TRUE(KvTest::writeWholeFile(copy.back(), files.back()));
    }
    copy.push_back("::/DCIM/");
    ASSERT_EQ(KvTest::runToolWith(copy, options).exitCode, 0);
    const std::vector<std::uint8_t> whole = KvTest::readWholeFile(card);
    const std::uint64_t fifteenth = KvTest::findIn(whole, files[14]);
    ASSERT_NE(fifteenth, ~std::uint64_t{0});
    const std::uint64_t cut = (fifteenth + 1024) / 512 * 512;
    const std::string image = folder.file("cut.img");
    ASSERT_TRUE(KvTest::writeWholeFile(image, std::vector<std::uint8_t>(whole.begin(), whole.begin() + cut)));

    const Scanned byFolders = scan(image, KV::smFileSystemNormal);
    EXPECT_EQ(byFolders.result, Utils::resOK);
    EXPECT_EQ(byFolders.bytesPastEnd, 40 * kMiB - cut);
    // The folder's second cluster, one sector: no file the first names lies past the cut.
    EXPECT_EQ(byFolders.defectiveBlocks, 1u);
    EXPECT_EQ(byFolders.whole, 14u);

    const Scanned byContent = scan(image, KV::smContentOverlapping);
    EXPECT_EQ(byContent.result, Utils::resOK);
    EXPECT_EQ(byContent.bytesPastEnd, 40 * kMiB - cut);
    EXPECT_EQ(byContent.defectiveBlocks, 0u);

    // The card whole: nothing is missing.
    EXPECT_EQ(scan(card, KV::smFileSystemNormal).bytesPastEnd, 0u);
    EXPECT_EQ(scan(card, KV::smContentOverlapping).bytesPastEnd, 0u);
}

} // namespace
