// kvtool's deep search and extended road on cards made by mkfs.vfat and mtools whose boot
// sector is lost (on FAT32 its backup too) and whose FAT copies each hold a sector gone bad
// (random bytes or zeros) at another place, so that every cluster's entry is whole in one copy
// or the other. The cards hold camera photos and raws and PDFs of the corpus, a note, and files
// of random bytes over thousands of clusters, whose chains run through the damaged sectors:
// their own bytes prove nothing, so they come back whole only where the chain the copies show
// between them is believed. Every file must come back whole with its own bytes. The FAT32
// card also with its boot sector kept and a single byte gone bad in each copy.

#include "FsReadBack.h"

#include "testsupport/CardImage.h"
#include "testsupport/FatImage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KvTest::FatImage;

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin";
const fs::path kCorpus = fs::path(KV_CORPUS_DIR);
// Photos, raws and a PDF of the corpus, copied before the data files.
const std::vector<std::string> kCorpusFiles = {
    "camera-jpeg/jpg/Canon_40D.jpg", "camera-jpeg/jpg/Nikon_D70.jpg", "camera-jpeg/jpg/Kodak_CX7530.jpg",
    "format-samples/Nikon.nef",      "format-samples/DNG.dng",        "format-samples/CanonRaw.cr2",
    "format-samples/PDF.pdf",
};

struct Card {
    const char* name;
    const char* fatType;
    std::uint32_t sectorsPerCluster;
    const char* size;
    // Files of random bytes and the clusters each takes (less a few bytes).
    std::uint32_t dataFiles;
    std::uint32_t dataClusters;
};

// FAT16 as the 64 MiB card of the issue (FAT copies at sectors 4 and 132): 4,000 clusters of
// data, so that the copies' used part runs over 16 sectors and one of them holds the links
// between clusters 0x0F00 and 0x0FFF.
const Card kFat16{"fat16_2k", "16", 4, "64M", 20, 200};
const Card kFat12{"fat12_2k", "12", 4, "8M", 12, 220};
const Card kFat32{"fat32_4k", "32", 8, "288M", 16, 300};

struct MadeCard {
    std::string problem;
    std::string image;
    // SHA-256 by name of every file put on the card (all live).
    std::map<std::string, std::string> digests;
};

std::string dataName(std::uint32_t i)
{
    return "DATA" + std::to_string(1000 + i) + ".BIN";
}

std::string makeCard(const Card& card, const std::string& folder)
{
    fs::create_directories(folder + "/files");
    for (const std::string& file : kCorpusFiles) {
        std::error_code error;
        fs::copy_file(kCorpus / file, folder + "/files/" + fs::path(file).filename().string(), error);
        if (error)
            return "cannot copy " + file;
    }
    std::mt19937 random(116);
    const std::uint32_t cluster = card.sectorsPerCluster * 512;
    for (std::uint32_t i = 1; i <= card.dataFiles; ++i) {
        std::vector<std::uint8_t> bytes(std::size_t{cluster} * card.dataClusters - 41 * i);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        if (!KvTest::writeWholeFile(folder + "/files/" + dataName(i), bytes))
            return "cannot write a data file";
    }
    if (!KvTest::writeWholeFile(folder + "/files/NOTE.TXT", std::string("Photos, raws, a PDF and data in DCIM.\n")))
        return "cannot write the note";
    const std::vector<std::vector<std::string>> steps = {
        {"truncate", "-s", card.size, "card.img"},
        {"mkfs.vfat", "-F", card.fatType, "-s", std::to_string(card.sectorsPerCluster), "-n", "CARD", "card.img"},
        {"mmd", "-i", "card.img", "::/DCIM"},
    };
    for (const auto& step : steps)
        if (std::string problem = FsReadBack::toolStep(step, folder); !problem.empty())
            return problem;
    std::vector<std::string> copy = {"mcopy", "-i", "card.img"};
    for (const std::string& file : kCorpusFiles)
        copy.push_back("files/" + fs::path(file).filename().string());
    for (std::uint32_t i = 1; i <= card.dataFiles; ++i)
        copy.push_back("files/" + dataName(i));
    copy.push_back("::/DCIM/");
    for (const auto& step : {copy, std::vector<std::string>{"mcopy", "-i", "card.img", "files/NOTE.TXT", "::/"}})
        if (std::string problem = FsReadBack::toolStep(step, folder); !problem.empty())
            return problem;
    return {};
}

const MadeCard& madeCard(const Card& card)
{
    static std::mutex lock;
    static std::map<std::string, MadeCard> made;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = made.find(card.name); found != made.end())
        return found->second;
    MadeCard& result = made[card.name];
    for (const std::string& file : kCorpusFiles)
        if (!fs::exists(kCorpus / file)) {
            result.problem = "the corpus file " + (kCorpus / file).string() + " is missing";
            return result;
        }
    std::string recipe = std::string("lost-boot-damaged-copies v1; mkfs.vfat -F ") + card.fatType + " -s " +
                         std::to_string(card.sectorsPerCluster) + " " + card.size + "; data " +
                         std::to_string(card.dataFiles) + "x" + std::to_string(card.dataClusters) + "; corpus";
    for (const std::string& file : kCorpusFiles)
        recipe += " " + file + ":" + std::to_string(fs::file_size(kCorpus / file));
    const KvTest::CachedFixture fixture =
        KvTest::cachedFixture(std::string("lost-boot-copies-") + card.name, recipe, {"truncate", "mkfs.vfat", "mmd", "mcopy"},
                              [&](const std::string& folder) { return makeCard(card, folder); });
    result.problem = fixture.problem;
    if (!result.problem.empty())
        return result;
    result.image = fixture.folder + "/card.img";
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(fixture.folder + "/files"))
        paths.push_back(entry.path().string());
    const std::map<std::string, std::string> digests = KvTest::sha256Of(paths);
    for (const std::string& path : paths) {
        const auto digest = digests.find(path);
        if (digest == digests.end()) {
            result.problem = "sha256sum did not read " + path;
            return result;
        }
        result.digests[fs::path(path).filename().string()] = digest->second;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// The damage: the boot sector lost, and one sector of each FAT copy (counted from the copy's
// first) filled with random bytes or zeroed.

struct Damaged {
    std::uint32_t sector;
    bool zeroed;
};

void damage(const std::string& path, Damaged first, Damaged second)
{
    FatImage image(path);
    std::mt19937 random(first.sector * 31 + second.sector);
    const auto fill = [&](std::uint64_t sector, bool zeroed) {
        std::vector<std::uint8_t> bytes(512, 0);
        if (!zeroed)
            for (std::uint8_t& b : bytes)
                b = static_cast<std::uint8_t>(random());
        image.write(sector * 512, bytes);
    };
    fill(std::uint64_t{image.reserved} + first.sector, first.zeroed);
    fill(std::uint64_t{image.reserved} + image.fatSectors + second.sector, second.zeroed);
    image.writeBootSectors(std::vector<std::uint8_t>(512, 0));
}

struct Row {
    const char* name;
    const Card* card;
    Damaged first;   // in FAT1
    Damaged second;  // in FAT2
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class LostBootDamagedCopies : public ::testing::TestWithParam<Row> {};

TEST_P(LostBootDamagedCopies, EveryFileComesBackWholeWithItsOwnBytes)
{
    const Row& row = GetParam();
    if (const std::string missing = KvTest::firstMissingTool({"truncate", "mkfs.vfat", "mmd", "mcopy", "sha256sum", "cp"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool") || !fs::exists(kBin + "/kvtool-app"))
        GTEST_SKIP() << "kvtool is not built";
    const MadeCard& card = madeCard(*row.card);
    if (card.problem.find("corpus") != std::string::npos)
        KV_SKIP_OR_FAIL() << card.problem;
    ASSERT_EQ(card.problem, "");
    KvTest::TempFolder work("lost-boot-copies");
    const std::string image = work.path() + "/damaged.img";
    ASSERT_EQ(KvTest::runTool("cp", {"--sparse=always", card.image, image}).exitCode, 0);
    damage(image, row.first, row.second);

    const FsReadBack::ScanRun scan = FsReadBack::scanFs(kBin + "/kvtool", image, work.path() + "/scan", true, 600);
    ASSERT_FALSE(scan.tool.timedOut);
    EXPECT_EQ(scan.tool.exitCode, 0) << scan.tool.err.substr(0, 2000);
    for (const std::string& problem : FsReadBack::wholeFileProblems(card.digests, FsReadBack::savedWhole(scan)))
        ADD_FAILURE() << "scan --fs --level 2 --option 2: " << problem;

    const FsReadBack::RecoverRun recover =
        FsReadBack::recoverFs(kBin + "/kvtool", "extended", image, work.path() + "/recover", work.path() + "/home", 600);
    ASSERT_FALSE(recover.tool.timedOut);
    EXPECT_EQ(recover.tool.exitCode, 0) << recover.tool.err.substr(0, 2000);
    for (const std::string& problem : FsReadBack::wholeFileProblems(card.digests, FsReadBack::savedWhole(recover)))
        ADD_FAILURE() << "recover --fs=extended: " << problem;
}

const Row kRows[] = {
    // The card: FAT1's fifth sector and FAT2's second random.
    {"fat16_2k_random_in_each_copy", &kFat16, {4, false}, {1, false}},
    // A sector of zeros in one copy, random bytes in the next sector of the other: the chains
    // that run from the one into the other are shown, link by link, by neither copy alone.
    {"fat16_2k_zeros_in_one_copy_random_in_the_other", &kFat16, {4, true}, {5, false}},
    // FAT1's first sector gone: the copy is found behind FAT2, by its next sectors.
    {"fat16_2k_first_copy_lost_its_first_sector", &kFat16, {0, false}, {3, false}},
    // FAT2's first sector gone: the copy is found in front of the root, by its next sectors.
    {"fat16_2k_second_copy_lost_its_first_sector", &kFat16, {5, false}, {0, true}},
    {"fat12_2k_random_in_each_copy", &kFat12, {1, false}, {3, false}},
    {"fat32_4k_random_in_each_copy", &kFat32, {2, false}, {9, false}},
    {"fat32_4k_first_copy_lost_its_first_sector", &kFat32, {0, true}, {5, false}},
};

INSTANTIATE_TEST_SUITE_P(KvtoolLostBootDamagedCopies, LostBootDamagedCopies, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The FAT32 card with its boot sector kept and one byte gone bad in each copy, in the same
// sector: FAT1's link from a data file's cluster leads to a free cluster, and FAT2's sector
// holds, off that file's chain, a word with its top nibble set (a word no FAT writes, which
// costs FAT2 the sector). FAT2's walk of the file through its other entries there ends exactly
// where the file's size says: the file comes back whole, as every other file.
TEST(KvtoolDamagedCopies, AFAT32SectorLostForOneDamagedWordStillTellsItsChains)
{
    if (const std::string missing = KvTest::firstMissingTool({"truncate", "mkfs.vfat", "mmd", "mcopy", "sha256sum", "cp"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool") || !fs::exists(kBin + "/kvtool-app"))
        GTEST_SKIP() << "kvtool is not built";
    const MadeCard& card = madeCard(kFat32);
    if (card.problem.find("corpus") != std::string::npos)
        KV_SKIP_OR_FAIL() << card.problem;
    ASSERT_EQ(card.problem, "");
    KvTest::TempFolder work("damaged-copies");
    const std::string image = work.path() + "/damaged.img";
    ASSERT_EQ(KvTest::runTool("cp", {"--sparse=always", card.image, image}).exitCode, 0);
    {
        FatImage fat(image);
        ASSERT_TRUE(fat.good());
        const std::uint64_t at = fat.findEntry(fat.folder("DCIM"), "DATA1005BIN");
        ASSERT_NE(at, 0u);
        const std::vector<std::uint32_t> chain = fat.chain(fat.firstCluster(at));
        ASSERT_EQ(chain.size(), kFat32.dataClusters);
        // A link of the file whose FAT sector also holds an entry off its chain.
        std::uint32_t link = 0;
        std::uint32_t off = 0;
        for (std::size_t i = chain.size() - 2; i > 0 && link == 0; --i)
            for (std::uint32_t c = chain[i] / 128 * 128; c < chain[i] / 128 * 128 + 128; ++c)
                if (c >= 2 && std::find(chain.begin(), chain.end(), c) == chain.end()) {
                    link = chain[i];
                    off = c;
                    break;
                }
        ASSERT_NE(link, 0u);
        const std::uint32_t free = fat.clusterCount() + 1;
        ASSERT_EQ(fat.fatEntry(free), 0u);
        const std::uint64_t fat1 = std::uint64_t{fat.reserved} * 512;
        const std::uint64_t fat2 = fat1 + std::uint64_t{fat.fatSectors} * 512;
        fat.writeDword(fat1 + 4 * std::uint64_t{link}, free);
        fat.writeDword(fat2 + 4 * std::uint64_t{off}, fat.readDword(fat2 + 4 * std::uint64_t{off}) | 0xD0000000u);
    }

    const FsReadBack::ScanRun scan = FsReadBack::scanFs(kBin + "/kvtool", image, work.path() + "/scan", true, 600);
    ASSERT_FALSE(scan.tool.timedOut);
    EXPECT_EQ(scan.tool.exitCode, 0) << scan.tool.err.substr(0, 2000);
    for (const std::string& problem : FsReadBack::wholeFileProblems(card.digests, FsReadBack::savedWhole(scan)))
        ADD_FAILURE() << "scan --fs --level 2 --option 2: " << problem;
    const FsReadBack::RecoverRun recover =
        FsReadBack::recoverFs(kBin + "/kvtool", "extended", image, work.path() + "/recover", work.path() + "/home", 600);
    ASSERT_FALSE(recover.tool.timedOut);
    EXPECT_EQ(recover.tool.exitCode, 0) << recover.tool.err.substr(0, 2000);
    for (const std::string& problem : FsReadBack::wholeFileProblems(card.digests, FsReadBack::savedWhole(recover)))
        ADD_FAILURE() << "recover --fs=extended: " << problem;
}

} // namespace
