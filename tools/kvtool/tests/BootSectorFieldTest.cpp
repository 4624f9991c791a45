// kvtool on healthy cards made by mkfs.vfat and mtools whose boot sector holds one wrong field
// (on FAT32 its backup the same, as a tool that rewrote both would leave it): reserved sectors
// or sectors per FAT one off, the root entry count doubled or halved. The cards hold real
// camera photos (the corpus's) in DCIM/100CAMERA and a note in the root; the default scan must
// give back every live file whole with its own bytes, never one whole with other bytes, and
// never tell "found 0 files" of a card whose files the deep search finds.
// Then the deep search and the extended road on cards whose first FAT is whole while the boot
// sector says something else (lost, its total sectors 0, its root entry count odd, random with
// random bytes in the FATs' unused tails): the FAT's chains prove the files whole. These
// cards also hold files of random bytes, whose own bytes prove nothing.
// Last, an image of the card cut short inside its photos, as a copy that stopped early leaves
// it: the blocks past its end are unreadable (exit 4), and every file the folders name is
// listed with its size, those cut as .partial.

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
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KvTest::FatImage;

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin";
const fs::path kCameraPhotos = fs::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg";
constexpr std::size_t kPhotos = 12;
constexpr std::uint32_t kDataFiles = 8;

struct Card {
    const char* name;
    const char* fatType;
    std::uint32_t sectorsPerCluster;
    const char* size;
};

const Card kFat12{"fat12_2k", "12", 4, "6M"};
const Card kFat16{"fat16_2k", "16", 4, "16M"};
const Card kFat32{"fat32_4k", "32", 8, "288M"};

struct MadeCard {
    std::string problem;
    std::string image;
    // SHA-256 by name of every file put on the card (all live).
    std::map<std::string, std::string> digests;
};

// The first kPhotos photos of the corpus in name order; empty when it holds fewer.
std::vector<fs::path> cameraPhotos()
{
    std::vector<fs::path> photos;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kCameraPhotos, error))
        if (entry.path().extension() == ".jpg")
            photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());
    if (photos.size() < kPhotos)
        return {};
    photos.resize(kPhotos);
    return photos;
}

std::string makeCard(const Card& card, const std::vector<fs::path>& photos, const std::string& folder)
{
    fs::create_directories(folder + "/photos");
    fs::create_directories(folder + "/data");
    for (const fs::path& photo : photos) {
        std::error_code error;
        fs::copy_file(photo, folder + "/photos/" + photo.filename().string(), error);
        if (error)
            return "cannot copy " + photo.string();
    }
    // Files of random bytes of 2 to 9 clusters less a few bytes.
    std::mt19937 random(110);
    const std::uint32_t cluster = card.sectorsPerCluster * 512;
    for (std::uint32_t i = 1; i <= kDataFiles; ++i) {
        std::vector<std::uint8_t> bytes(cluster * (2 + i % 8) - 37 * i);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        if (!KvTest::writeWholeFile(folder + "/data/DATA" + std::to_string(1000 + i) + ".BIN", bytes))
            return "cannot write a data file";
    }
    const std::string note = "Twelve photos in DCIM/100CAMERA and the data files in DCIM.\n";
    if (!KvTest::writeWholeFile(folder + "/NOTE.TXT", std::vector<std::uint8_t>(note.begin(), note.end())))
        return "cannot write the note";
    const std::vector<std::vector<std::string>> steps = {
        {"truncate", "-s", card.size, "card.img"},
        {"mkfs.vfat", "-F", card.fatType, "-s", std::to_string(card.sectorsPerCluster), "-n", "CARD", "card.img"},
        {"mmd", "-i", "card.img", "::/DCIM", "::/DCIM/100CAMERA"},
    };
    for (const auto& step : steps)
        if (std::string problem = FsReadBack::toolStep(step, folder); !problem.empty())
            return problem;
    std::vector<std::string> copyPhotos = {"mcopy", "-i", "card.img"};
    for (const fs::path& photo : photos)
        copyPhotos.push_back("photos/" + photo.filename().string());
    copyPhotos.push_back("::/DCIM/100CAMERA/");
    std::vector<std::string> copyData = {"mcopy", "-i", "card.img"};
    for (std::uint32_t i = 1; i <= kDataFiles; ++i)
        copyData.push_back("data/DATA" + std::to_string(1000 + i) + ".BIN");
    copyData.push_back("::/DCIM/");
    for (const auto& step : {copyPhotos, copyData, std::vector<std::string>{"mcopy", "-i", "card.img", "NOTE.TXT", "::/"}})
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
    const std::vector<fs::path> photos = cameraPhotos();
    if (photos.empty()) {
        result.problem = "the corpus's camera photos are missing (" + kCameraPhotos.string() + ")";
        return result;
    }
    std::string recipe = std::string("boot-field v1; mkfs.vfat -F ") + card.fatType + " -s " +
                         std::to_string(card.sectorsPerCluster) + " " + card.size + "; photos";
    for (const fs::path& photo : photos)
        recipe += " " + photo.filename().string() + ":" + std::to_string(fs::file_size(photo));
    const KvTest::CachedFixture fixture =
        KvTest::cachedFixture(std::string("boot-field-") + card.name, recipe, {"truncate", "mkfs.vfat", "mmd", "mcopy"},
                              [&](const std::string& folder) { return makeCard(card, photos, folder); });
    result.problem = fixture.problem;
    if (!result.problem.empty())
        return result;
    result.image = fixture.folder + "/card.img";
    std::vector<std::string> paths;
    for (const fs::path& photo : photos)
        paths.push_back(fixture.folder + "/photos/" + photo.filename().string());
    for (std::uint32_t i = 1; i <= kDataFiles; ++i)
        paths.push_back(fixture.folder + "/data/DATA" + std::to_string(1000 + i) + ".BIN");
    paths.push_back(fixture.folder + "/NOTE.TXT");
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
// The changes, made to a sparse copy of the card.

enum class Change {
    reservedOneShort,
    reservedOneLong,
    fatSizeOneShort,
    fatSizeOneLong,
    rootEntriesDoubled,
    rootEntriesHalved,
    // The deep search's cards: the first FAT whole in each.
    bootZeroedAndSecondFATRandom,
    totalSectorsZero,
    rootEntries255,
    randomBootSectorAndFATTails,
};

// The FAT sectors over the clusters in use: up to the last non-zero one of the first copy.
std::uint32_t usedFATSectors(FatImage& image)
{
    std::uint32_t used = 1;
    for (std::uint32_t s = 0; s < image.fatSectors; ++s) {
        const std::vector<std::uint8_t> sector = image.read((std::uint64_t{image.reserved} + s) * 512, 512);
        if (std::any_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b != 0; }))
            used = s + 1;
    }
    return used;
}

std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

void change(const std::string& path, Change what)
{
    FatImage image(path);
    std::mt19937 random(static_cast<std::uint32_t>(what) + 7);
    const std::size_t fatField = image.fatBits == 32 ? 36 : 22;
    const std::size_t fatFieldLength = image.fatBits == 32 ? 4 : 2;
    switch (what) {
    case Change::reservedOneShort:
    case Change::reservedOneLong:
        image.writeBootField(14, what == Change::reservedOneShort ? image.reserved - 1 : image.reserved + 1, 2);
        return;
    case Change::fatSizeOneShort:
    case Change::fatSizeOneLong:
        image.writeBootField(fatField, what == Change::fatSizeOneShort ? image.fatSectors - 1 : image.fatSectors + 1,
                             fatFieldLength);
        return;
    case Change::rootEntriesDoubled:
        image.writeBootField(17, image.rootEntries * 2, 2);
        return;
    case Change::rootEntriesHalved:
        image.writeBootField(17, image.rootEntries / 2, 2);
        return;
    case Change::rootEntries255:
        image.writeBootField(17, 255, 2);
        return;
    case Change::totalSectorsZero:
        image.writeBootField(19, 0, 2);
        image.writeBootField(32, 0, 4);
        return;
    case Change::bootZeroedAndSecondFATRandom: {
        const std::uint32_t used = usedFATSectors(image);
        image.writeBootSectors(std::vector<std::uint8_t>(512, 0));
        image.write((std::uint64_t{image.reserved} + image.fatSectors) * 512, randomBytes(random, used * 512));
        return;
    }
    case Change::randomBootSectorAndFATTails: {
        const std::uint32_t used = usedFATSectors(image);
        const std::uint32_t reserved = image.reserved;
        const std::uint32_t fatSectors = image.fatSectors;
        const std::uint32_t fats = image.fats;
        image.writeBootSectors(randomBytes(random, 512));
        for (std::uint32_t copy = 0; copy < fats; ++copy) {
            const std::uint32_t tail = std::min<std::uint32_t>(fatSectors - used, 64);
            image.write((std::uint64_t{reserved} + copy * fatSectors + used) * 512, randomBytes(random, tail * 512));
        }
        return;
    }
    }
}

// ---------------------------------------------------------------------------------------
// The table.

struct Row {
    const char* name;
    const Card* card;
    Change change;
    // Read by the deep search and the extended road (else by the default scan).
    bool deep = false;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class BootSectorField : public ::testing::TestWithParam<Row> {};

TEST_P(BootSectorField, EveryFileComesBackWholeWithItsOwnBytes)
{
    const Row& row = GetParam();
    if (const std::string missing =
            KvTest::firstMissingTool({"truncate", "mkfs.vfat", "mmd", "mcopy", "sha256sum", "cp"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool") || !fs::exists(kBin + "/kvtool-app"))
        GTEST_SKIP() << "kvtool is not built";
    const MadeCard& card = madeCard(*row.card);
    if (card.problem.find("corpus") != std::string::npos)
        KV_SKIP_OR_FAIL() << card.problem;
    ASSERT_EQ(card.problem, "");
    KvTest::TempFolder work("boot-field");
    const std::string image = work.path() + "/changed.img";
    ASSERT_EQ(KvTest::runTool("cp", {"--sparse=always", card.image, image}).exitCode, 0);
    change(image, row.change);

    const FsReadBack::ScanRun scan = FsReadBack::scanFs(kBin + "/kvtool", image, work.path() + "/scan", row.deep, 600);
    ASSERT_FALSE(scan.tool.timedOut);
    EXPECT_EQ(scan.tool.exitCode, 0) << scan.tool.err.substr(0, 2000);
    for (const std::string& problem : FsReadBack::wholeFileProblems(card.digests, FsReadBack::savedWhole(scan)))
        ADD_FAILURE() << (row.deep ? "scan --fs --level 2 --option 2" : "scan --fs") << ": " << problem;

    // The program's road: the normal one at the default level, the extended one beside the
    // deep search.
    const std::string kind = row.deep ? "extended" : "normal";
    const FsReadBack::RecoverRun recover =
        FsReadBack::recoverFs(kBin + "/kvtool", kind, image, work.path() + "/recover", work.path() + "/home", 600);
    ASSERT_FALSE(recover.tool.timedOut);
    EXPECT_EQ(recover.tool.exitCode, 0) << recover.tool.err.substr(0, 2000);
    for (const std::string& problem : FsReadBack::wholeFileProblems(card.digests, FsReadBack::savedWhole(recover)))
        ADD_FAILURE() << "recover --fs=" << kind << ": " << problem;
}

const Row kRows[] = {
    // Read one sector early or late, the root, the FATs and the data area lie elsewhere than
    // the boot sector says: zeros where it puts the root ("found 0 files"), or the photos'
    // clusters a sector off (whole with other bytes).
    {"fat16_2k_reserved_one_short", &kFat16, Change::reservedOneShort},
    {"fat16_2k_fat_size_one_short", &kFat16, Change::fatSizeOneShort},
    {"fat12_2k_fat_size_one_short", &kFat12, Change::fatSizeOneShort},
    {"fat16_2k_root_entries_halved", &kFat16, Change::rootEntriesHalved},
    {"fat32_4k_reserved_one_long", &kFat32, Change::reservedOneLong},
    {"fat32_4k_fat_size_one_long", &kFat32, Change::fatSizeOneLong},
    // A root region twice as wide runs into the data area: the deep search finds the data
    // start, and the FAT the boot sector places proves the chains.
    {"fat16_2k_root_entries_doubled", &kFat16, Change::rootEntriesDoubled},

    {"fat16_2k_deep_boot_zeroed_and_second_fat_random", &kFat16, Change::bootZeroedAndSecondFATRandom, true},
    {"fat12_2k_deep_boot_zeroed_and_second_fat_random", &kFat12, Change::bootZeroedAndSecondFATRandom, true},
    {"fat32_4k_deep_boot_zeroed_and_second_fat_random", &kFat32, Change::bootZeroedAndSecondFATRandom, true},
    {"fat16_2k_deep_total_sectors_zero", &kFat16, Change::totalSectorsZero, true},
    {"fat16_2k_deep_root_entries_255", &kFat16, Change::rootEntries255, true},
    {"fat16_2k_deep_random_boot_sector_and_fat_tails", &kFat16, Change::randomBootSectorAndFATTails, true},
    {"fat32_4k_deep_random_boot_sector_and_fat_tails", &kFat32, Change::randomBootSectorAndFATTails, true},
};

TEST(KvtoolCutImage, EveryFileTheFoldersNameIsListedAndTheEndIsUnreadable)
{
    if (const std::string missing = KvTest::firstMissingTool({"truncate", "mkfs.vfat", "mmd", "mcopy", "sha256sum", "cp"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool"))
        GTEST_SKIP() << "kvtool is not built";
    const MadeCard& card = madeCard(kFat16);
    if (card.problem.find("corpus") != std::string::npos)
        KV_SKIP_OR_FAIL() << card.problem;
    ASSERT_EQ(card.problem, "");
    KvTest::TempFolder work("cut-image");
    const std::string image = work.path() + "/cut.img";
    // The FATs, the root and the folders lie in the first 60 KiB; the photos behind them.
    constexpr std::uintmax_t kCut = 150 * 1024;
    fs::copy_file(card.image, image);
    fs::resize_file(image, kCut);

    const FsReadBack::ScanRun scan = FsReadBack::scanFs(kBin + "/kvtool", image, work.path() + "/scan", false, 600);
    ASSERT_FALSE(scan.tool.timedOut);
    EXPECT_EQ(scan.tool.exitCode, 4) << scan.tool.err.substr(0, 2000);
    EXPECT_NE(scan.tool.err.find("the image ends before its volume"), std::string::npos) << scan.tool.err;
    std::map<std::string, std::uintmax_t> listed;
    std::ifstream manifest(work.path() + "/scan/manifest.tsv");
    for (std::string line; std::getline(manifest, line);) {
        const std::vector<std::string> cells = FsReadBack::tabCells(line);
        if (cells.size() >= 4 && cells[0] != "volume")
            listed[cells[2]] = std::strtoull(cells[3].c_str(), nullptr, 10);
    }
    std::size_t whole = 0;
    std::size_t partial = 0;
    for (const FsReadBack::ManifestRow& row : scan.rows) {
        if (row.outcome != "saved") {
            ++partial;
            continue;
        }
        ++whole;
        const auto original = card.digests.find(row.name);
        EXPECT_TRUE(original != card.digests.end() && original->second == row.written) << row.name << " saved wrong";
    }
    for (const auto& [name, digest] : card.digests) {
        const auto found = listed.find(name);
        ASSERT_NE(found, listed.end()) << name << " is not listed";
        std::error_code error;
        const std::string original = name.ends_with(".BIN") ? "data/" + name : name.ends_with(".TXT") ? name : "photos/" + name;
        EXPECT_EQ(found->second, fs::file_size(fs::path(card.image).parent_path() / original, error)) << name;
    }
    EXPECT_GT(whole, 0u);
    EXPECT_GT(partial, 0u);
}

INSTANTIATE_TEST_SUITE_P(KvtoolBootSectorField, BootSectorField, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
