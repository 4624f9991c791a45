// kvtool on copies of cards that stopped before the card's end, on every road: a FAT32 card
// (mkfs.vfat, 512-byte clusters) whose photos mcopy copied into DCIM in one go, so that the
// folder's first cluster lies before the photos and its second after them, cut in the middle
// of the photo whose entry is the first in that second cluster; and a disk whose partition
// table (sfdisk) names a partition past the cut. Each road says that the image ends before
// its volume, once, with how many bytes are missing, and ends with status 4; the photos that
// lie whole in the image come back whole with their own bytes, none whole with other bytes.
// The same card whole says nothing of the kind and ends with 0.

#include "FsReadBack.h"

#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin";
constexpr int kPhotos = 20;
// ".", ".." and 14 photos fill the folder's first cluster of 512 bytes.
constexpr int kPhotosInFirstCluster = 14;
constexpr const char* kTold = "ends before its volume: ";

std::string photoName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
    return name;
}

const FsReadBack::TileCard& card()
{
    static const FsReadBack::TileCard made = [] {
        FsReadBack::TileCardPlan plan;
        plan.fixture = "cut-image-fat32-dcim";
        plan.recipe = "convert -size 320x256 xc: +noise Random -seed 115 -crop 64x64 +repage -quality 85 "
                      "tile-%02d.jpg; renamed IMG_NNNN.JPG; mkfs.vfat -F 32 -S 512 -s 1 -n CARD -C card.img 40960; "
                      "mmd DCIM; one mcopy of the photos into DCIM";
        plan.tools = {"convert", "mkfs.vfat", "mmd", "mcopy"};
        plan.pictures = {{"convert", "-size", "320x256", "xc:", "+noise", "Random", "-seed", "115", "-crop", "64x64",
                          "+repage", "-quality", "85", "photos/tile-%02d.jpg"}};
        plan.tilePrefix = "photos/tile-";
        plan.photos = kPhotos;
        plan.name = photoName;
        plan.card = {{"mkfs.vfat", "-F", "32", "-S", "512", "-s", "1", "-n", "CARD", "-C", "card.img", "40960"},
                     {"mmd", "-i", "card.img", "::/DCIM"}};
        plan.folder = "::/DCIM/";
        return FsReadBack::makeTileCard(plan);
    }();
    return made;
}

// The SHA-256 of every file below the folder (the recover road's scratch folder left out),
// by whether its name ends in .partial.
struct Written {
    std::multiset<std::string> whole;
    std::size_t partial = 0;
};

Written writtenBelow(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_directory() && it->path().filename() == ".kvc.scratch") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().filename() != "manifest.tsv")
            paths.push_back(it->path().string());
    }
    Written written;
    const std::map<std::string, std::string> digests = KvTest::sha256Of(paths);
    for (const std::string& path : paths) {
        if (path.ends_with(".partial"))
            ++written.partial;
        else if (const auto digest = digests.find(path); digest != digests.end())
            written.whole.insert(digest->second);
    }
    return written;
}

struct Road {
    const char* name;
    std::vector<std::string> args; // between "kvtool" and IMAGE OUT
};

const Road kRoads[] = {
    {"scan --fs", {"scan", "--fs"}},
    {"recover --fs=normal", {"recover", "--fs=normal"}},
    {"recover --fs=extended", {"recover", "--fs=extended"}},
    {"recover --content", {"recover", "--content"}},
    {"scan --content", {"scan", "--content"}},
};

KvTest::ToolResult runRoad(const Road& road, const std::string& image, const std::string& out,
                           const std::string& home)
{
    std::vector<std::string> argv = {kBin + "/kvtool"};
    argv.insert(argv.end(), road.args.begin(), road.args.end());
    argv.insert(argv.end(), {image, out});
    KvTest::ToolOptions options;
    options.timeoutSeconds = 600;
    options.environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                           "XDG_CACHE_HOME=" + home + "/cache", "LANG=en_US.UTF-8"};
    return KvTest::runToolWith(argv, options);
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// The card made, or the test skipped (failed under CI) when a tool is missing.
class KvtoolCutCard : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing =
                KvTest::firstMissingTool({"convert", "mkfs.vfat", "mmd", "mcopy", "sha256sum"});
            !missing.empty())
            KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
        if (!fs::exists(kBin + "/kvtool"))
            GTEST_SKIP() << "kvtool is not built";
        ASSERT_EQ(card().problem, "");
    }
    const FsReadBack::TileCard& made = card();
};

TEST_F(KvtoolCutCard, EveryRoadTellsTheImageEndsBeforeItsVolumeAndGivesBackThePhotosWhole)
{
    const std::vector<std::uint8_t> whole = KvTest::readWholeFile(made.image);
    const std::vector<std::uint8_t> cutPhoto =
        KvTest::readWholeFile(fs::path(made.image).parent_path() / "photos" / photoName(kPhotosInFirstCluster));
    const auto at = std::search(whole.begin(), whole.end(), cutPhoto.begin(), cutPhoto.end());
    ASSERT_NE(at, whole.end());
    const std::size_t cut = static_cast<std::size_t>(at - whole.begin()) + cutPhoto.size() / 2;
    KvTest::TempFolder work("cut-roads");
    const std::string image = work.path() + "/cut.img";
    ASSERT_TRUE(KvTest::writeWholeFile(image, std::vector<std::uint8_t>(whole.begin(), whole.begin() + cut)));
    // The photos whose entries the folder's first cluster holds lie whole before the cut.
    std::set<std::string> lyingWhole;
    for (int i = 0; i < kPhotosInFirstCluster; ++i)
        lyingWhole.insert(made.digests.at(photoName(i)));
    std::set<std::string> everyPhoto;
    for (const auto& [name, digest] : made.digests)
        everyPhoto.insert(digest);
    // Counted from the end of the image's last sector: one the cut goes across is read, its
    // missing bytes as zeros.
    const std::string missing = std::to_string(whole.size() - (cut + 511) / 512 * 512) + " bytes";

    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        const std::string out = work.path() + "/" + std::to_string(&road - kRoads);
        const KvTest::ToolResult run = runRoad(road, image, out, work.path() + "/home");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 4) << run.err.substr(0, 2000);
        EXPECT_EQ(count(run.err, kTold), 1u) << run.err.substr(0, 2000);
        EXPECT_NE(run.err.find(std::string("the image ") + kTold + missing), std::string::npos)
            << run.err.substr(0, 2000);
        const Written written = writtenBelow(out);
        for (const std::string& digest : lyingWhole)
            EXPECT_EQ(written.whole.count(digest), 1u) << "a photo that lies whole in the image is not back whole";
        for (const std::string& digest : written.whole)
            EXPECT_TRUE(everyPhoto.count(digest)) << "a file written whole with bytes that are no photo's";
    }
}

TEST_F(KvtoolCutCard, TheWholeCardSaysNothingOfItsEnd)
{
    KvTest::TempFolder work("whole-roads");
    for (const Road& road : {kRoads[0], kRoads[3]}) {
        SCOPED_TRACE(road.name);
        const std::string out = work.path() + "/" + (road.args[1] == "--fs" ? "fs" : "content");
        const KvTest::ToolResult run = runRoad(road, made.image, out, work.path() + "/home");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(run.err.find("ends before"), std::string::npos) << run.err.substr(0, 2000);
        EXPECT_GE(writtenBelow(out).whole.size(), static_cast<std::size_t>(kPhotos));
    }
}

// A disk whose partition table names a partition from 1 MiB on, copied only up to 768 KiB: no
// volume lies in the copy, and the content road still says how much of the disk is missing.
TEST(KvtoolCutImage, APartitionTablePastTheEndIsToldOnTheContentRoad)
{
    if (const std::string missing = KvTest::firstMissingTool({"sfdisk", "truncate"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool"))
        GTEST_SKIP() << "kvtool is not built";
    KvTest::TempFolder work("cut-partition");
    const std::string disk = work.path() + "/disk.img";
    ASSERT_EQ(KvTest::runTool("truncate", {"-s", "16M", disk}).exitCode, 0);
    KvTest::ToolOptions options;
    options.input = "label: dos\nstart=2048, type=c\n";
    ASSERT_EQ(KvTest::runToolWith({"sfdisk", "--quiet", disk}, options).exitCode, 0);
    ASSERT_EQ(KvTest::runTool("truncate", {"-s", "768K", disk}).exitCode, 0);
    const KvTest::ToolResult run = runRoad(kRoads[4], disk, work.path() + "/out", work.path() + "/home");
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find(std::string("the image ") + kTold + std::to_string((16 << 20) - (768 << 10)) + " bytes"),
              std::string::npos)
        << run.err;
}

} // namespace
