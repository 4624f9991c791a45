// Cards filled by copies and deletions alone, as a camera shoots and deletes, their FATs
// intact (mkfs.vfat, then mcopy and mdel one file at a time; photos made by ImageMagick): in
// DCIM/100CAMERA, H, F0, F1 and W of 2 clusters each; H and F1 deleted; Z of 4 clusters fills
// their holes in two pieces around F0; S of 1 cluster; F0 deleted; X of 4 clusters fills
// F0's hole and goes on after S; K of 3 clusters after it; at the end X, Z and K deleted.
// X's run guessed from its first cluster (F0's hole and the 2 clusters after it) holds Z's
// second piece and ends where W begins: X must not come back whole. K lies whole where its
// entry says, and its picture decodes: it comes back whole. Every mode of the file-system
// scan, on FAT12, FAT16 and FAT32.

#include "ToolMadeFATFiles.h"

#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using FATFiles::Planned;
using FATFiles::run;
using KvTest::OfferedFile;
using KvTest::RecordingListener;

struct ShootCard {
    const char* name;
    std::vector<std::string> mkfs;
    const char* size;
    std::uint32_t clusterBytes;
};

const ShootCard kShootCards[] = {
    {"FAT16, 2 KiB clusters", {"-F", "16", "-s", "4"}, "32M", 2048},
    {"FAT12, 2 KiB clusters", {"-F", "12", "-s", "4"}, "8M", 2048},
    {"FAT32, 4 KiB clusters", {"-F", "32", "-s", "8"}, "288M", 4096},
};

// The photos by name, each of so many clusters (100 bytes short of the last one's end).
const std::vector<std::pair<const char*, std::uint32_t>> kPhotos = {
    {"IMG_H.JPG", 2}, {"IMG_F0.JPG", 2}, {"IMG_F1.JPG", 2}, {"IMG_W.JPG", 2},
    {"IMG_Z.JPG", 4}, {"IMG_S.JPG", 1},  {"IMG_X.JPG", 4},  {"IMG_K.JPG", 3},
};

// The steps, in order: "+NAME" copies a photo into the folder, "-NAME" deletes it.
const char* const kSteps[] = {"+IMG_H.JPG",  "+IMG_F0.JPG", "+IMG_F1.JPG", "+IMG_W.JPG",  "-IMG_H.JPG",
                              "-IMG_F1.JPG", "+IMG_Z.JPG",  "+IMG_S.JPG",  "-IMG_F0.JPG", "+IMG_X.JPG",
                              "+IMG_K.JPG",  "-IMG_X.JPG",  "-IMG_Z.JPG",  "-IMG_K.JPG"};

const std::vector<std::string> kShootTools = {"truncate", "mkfs.vfat", "mmd", "mcopy", "mdel", "mshowfat", "convert"};

// A photo of exactly `size` bytes: ImageMagick's picture, the smallest size that does not
// pass it tried first, padded with a comment segment after the start of image.
std::string makePhoto(const std::string& path, std::size_t size, int seed)
{
    static const char* const kDimensions[] = {"200x150", "160x120", "128x96", "96x72", "64x48", "48x36", "24x18"};
    for (const char* dimensions : kDimensions) {
        const std::string problem = run(
            {"convert", "-size", dimensions, "plasma:fractal", "-seed", std::to_string(seed), "-quality", "85", path});
        if (!problem.empty())
            return problem;
        std::vector<std::uint8_t> bytes = KvTest::readWholeFile(path);
        if (bytes.size() + 4 > size)
            continue;
        const std::size_t padding = size - bytes.size();
        std::vector<std::uint8_t> comment = {0xFF, 0xFE, static_cast<std::uint8_t>((padding - 2) >> 8),
                                             static_cast<std::uint8_t>(padding - 2)};
        comment.resize(padding, 'k');
        bytes.insert(bytes.begin() + 2, comment.begin(), comment.end());
        return KvTest::writeWholeFile(path, bytes) ? std::string() : "cannot write " + path;
    }
    return "no picture small enough for " + path;
}

// Clears the FAT32 information sector's hint of the next free cluster.
bool clearNextFreeHint(const std::string& image)
{
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    std::uint8_t boot[512] = {};
    file.read(reinterpret_cast<char*>(boot), sizeof boot);
    const std::uint64_t info = boot[48] | boot[49] << 8;
    const char unknown[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
    file.seekp(static_cast<std::streamoff>(info * 512 + 492));
    file.write(unknown, 4);
    return file.good() && info != 0;
}

std::string makeShootCard(const std::string& dir, const ShootCard& card)
{
    std::filesystem::create_directories(dir + "/photos");
    int seed = 40;
    for (const auto& [name, clusters] : kPhotos) {
        const std::string problem =
            makePhoto(dir + "/photos/" + name, std::size_t{clusters} * card.clusterBytes - 100, seed++);
        if (!problem.empty())
            return problem;
    }
    const std::string image = dir + "/card.img";
    std::vector<std::string> format = {"mkfs.vfat"};
    format.insert(format.end(), card.mkfs.begin(), card.mkfs.end());
    format.insert(format.end(), {"-n", "CAMERA", image});
    for (const auto& step : {std::vector<std::string>{"truncate", "-s", card.size, image}, format,
                             std::vector<std::string>{"mmd", "-i", image, "::/DCIM", "::/DCIM/100CAMERA"}})
        if (const std::string problem = run(step); !problem.empty())
            return problem;
    std::string layout;
    for (const std::string step : kSteps) {
        const std::string name = step.substr(1);
        const std::string onCard = "::/DCIM/100CAMERA/" + name;
        // Where X and Z lie, before they go.
        if (name == "IMG_X.JPG" && step[0] == '-') {
            for (const std::string shown : {"IMG_X.JPG", "IMG_Z.JPG"}) {
                KvTest::ToolOptions options;
                options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
                const KvTest::ToolResult result =
                    KvTest::runToolWith({"mshowfat", "-i", image, "::/DCIM/100CAMERA/" + shown}, options);
                if (result.exitCode != 0)
                    return "mshowfat failed: " + result.err;
                layout += result.out;
            }
        }
        // A camera fills the first free clusters; mtools would go on after the FAT32 volume's
        // hint of the next free one, which is cleared.
        if (step[0] == '+' && card.clusterBytes == 4096 && !clearNextFreeHint(image))
            return "cannot clear the next free cluster hint";
        const std::string problem = step[0] == '+' ? run({"mcopy", "-i", image, dir + "/photos/" + name, onCard})
                                                   : run({"mdel", "-i", image, onCard});
        if (!problem.empty())
            return problem;
    }
    return KvTest::writeWholeFile(dir + "/layout.txt", std::vector<std::uint8_t>(layout.begin(), layout.end()))
               ? std::string()
               : "cannot write the layout";
}

// The clusters of a file as mshowfat lists them ("<4-5> <11-12>"): each piece's first and last.
std::vector<std::pair<std::uint32_t, std::uint32_t>> piecesOf(const std::string& layout, const std::string& name)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    std::istringstream lines(layout);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(name) == std::string::npos)
            continue;
        const std::regex piece(R"(<(\d+)(?:-(\d+))?>)");
        for (auto it = std::sregex_iterator(line.begin(), line.end(), piece); it != std::sregex_iterator(); ++it) {
            const std::uint32_t first = static_cast<std::uint32_t>(std::stoul((*it)[1]));
            pieces.emplace_back(first, (*it)[2].matched ? static_cast<std::uint32_t>(std::stoul((*it)[2])) : first);
        }
    }
    return pieces;
}

TEST(ShootAndDelete, ADeletedPhotoWhoseRunHoldsAnotherPhotosPieceIsNotWrittenWholeAndAnIntactOneIs)
{
    for (const ShootCard& card : kShootCards) {
        SCOPED_TRACE(card.name);
        std::string recipe = "shoot and delete v2, ";
        recipe += card.size;
        for (const std::string& option : card.mkfs)
            recipe += " " + option;
        for (const char* step : kSteps)
            recipe += std::string(" ") + step;
        const KvTest::CachedFixture cached =
            KvTest::cachedFixture("engine-shoot-and-delete", recipe, kShootTools,
                                  [&card](const std::string& dir) { return makeShootCard(dir, card); });
        if (!cached.problem.empty())
            KV_SKIP_OR_FAIL() << "card not made: " << cached.problem;
        const std::vector<std::uint8_t> layoutBytes = KvTest::readWholeFile(cached.folder + "/layout.txt");
        const std::string layout(layoutBytes.begin(), layoutBytes.end());
        // The card is as the issue's camera left it: X in two pieces, Z's second piece right
        // after X's first.
        const auto x = piecesOf(layout, "IMG_X.JPG");
        const auto z = piecesOf(layout, "IMG_Z.JPG");
        ASSERT_EQ(x.size(), 2u) << layout;
        ASSERT_EQ(z.size(), 2u) << layout;
        ASSERT_EQ(z[1].first, x[0].second + 1) << layout;

        std::map<std::string, std::string> digests;
        std::vector<std::string> paths;
        for (const auto& [name, clusters] : kPhotos)
            paths.push_back(cached.folder + "/photos/" + name);
        for (const auto& [path, digest] : KvTest::sha256Of(paths))
            digests[std::filesystem::path(path).filename().string()] = digest;
        ASSERT_EQ(digests.size(), kPhotos.size());

        for (const auto& [level, option] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {1, 0}, {2, 2}}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", option " + std::to_string(option));
            KvTest::TempFolder folder;
            RecordingListener listener;
            ASSERT_EQ(FATFiles::scanAt(cached.folder + "/card.img", listener, level, option), Utils::resOK);
            std::set<std::string> vouched;
            for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener, true)) {
                const OfferedFile& file = listener.files[i];
                // A deleted entry lost its first letter.
                std::string original = file.name;
                if (file.deleted)
                    for (const auto& [name, clusters] : kPhotos)
                        if (std::string(name).size() == original.size() &&
                            original.substr(1) == std::string(name).substr(1))
                            original = name;
                const auto own = digests.find(original);
                EXPECT_TRUE(own != digests.end() && own->second == digest)
                    << "whole and vouched for, but not its own bytes: " << file.path << file.name;
                if (own != digests.end() && own->second == digest)
                    vouched.insert(original);
            }
            EXPECT_EQ(vouched.count("IMG_X.JPG"), 0u);
            EXPECT_EQ(vouched.count("IMG_Z.JPG"), 0u);
            EXPECT_EQ(vouched.count("IMG_K.JPG"), 1u) << "the deleted photo that lies whole did not come back whole";
            EXPECT_EQ(vouched.count("IMG_W.JPG"), 1u);
            EXPECT_EQ(vouched.count("IMG_S.JPG"), 1u);
        }
    }
}

} // namespace
