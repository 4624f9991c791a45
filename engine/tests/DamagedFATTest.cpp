// A FAT16 card made by mkfs.vfat and mtools (files in the root, in a folder and in a folder
// of a folder, some deleted), then 100 bytes changed at random in its sectors 1 to 200, where
// the reserved sectors and both FAT copies lie. The boot sector stays: the volume is found at
// every level, and its files are read through damaged FATs. No file may come back whole and
// vouched for with bytes that are not its own original's, under its own path.

#include "ToolMadeFATFiles.h"

#include "testsupport/CardImage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace {

using FATFiles::Planned;
using FATFiles::run;
using KvTest::OfferedFile;
using KvTest::RecordingListener;

// Copied in this order, the deleted ones removed last: every file lies in one piece, and the
// damaged FAT entries are the only thing between a chain and its file.
const std::vector<Planned> kFiles = {
    {"", "readme.txt", 700, false},
    {"", "Root photo.jpg", 70000, false},
    {"", "gone.bin", 9000, true},
    {"", "a.dat", 30000, false},
    {"", "b.dat", 5000, false},
    {"DCIM/", "IMG_0001.JPG", 40000, false},
    {"DCIM/", "deleted in folder.jpg", 3000, true},
    {"DCIM/", "IMG_0003.JPG", 65000, false},
    {"DCIM/100CAMERA/", "IMG_0002.JPG", 120000, false},
    {"DCIM/100CAMERA/", "Clip tres long.mov", 5000, false},
    {"DCIM/100CAMERA/", "IMG_0004.JPG", 33000, false},
    {"DCIM/100CAMERA/", "IMG_0005.JPG", 2100, false},
    {"MISC/", "notes.txt", 1500, false},
    {"MISC/", "list.csv", 12000, false},
    {"MISC/", "old.txt", 4000, true},
    {"MISC/", "x.bin", 90000, false},
    {"", "c.dat", 17000, false},
};

std::string makeCard(const std::string& dir)
{
    std::string problem = FATFiles::writeSources(dir, kFiles);
    const std::string image = dir + "/card.img";
    if (problem.empty())
        problem = run({"truncate", "-s", "64M", image});
    if (problem.empty())
        problem = run({"mkfs.vfat", "-F", "16", "-n", "CARD16", image});
    if (problem.empty())
        problem = FATFiles::copyOnto(image, dir, kFiles);
    return problem;
}

struct Fixture {
    std::string image;
    std::string problem;
    std::map<std::string, std::string> digests;  // of each original, by its full path
};

const Fixture& fixture()
{
    static const Fixture made = [] {
        Fixture f;
        std::ostringstream recipe;
        recipe << "damaged FAT16 card v1, seed 58, 64M -F 16; " << FATFiles::kSourcesRecipe << ":";
        for (const Planned& file : kFiles)
            recipe << ' ' << file.folder << file.name << ' ' << file.size << (file.deleted ? "d" : "");
        const KvTest::CachedFixture cached = KvTest::cachedFixture(
            "engine-damaged-fat16", recipe.str(), {"truncate", "mkfs.vfat", "mmd", "mcopy", "mdel"}, makeCard);
        f.problem = cached.problem;
        if (!f.problem.empty())
            return f;
        f.image = cached.folder + "/card.img";
        f.digests = FATFiles::sourceDigests(cached.folder, kFiles, f.problem);
        return f;
    }();
    return made;
}

// A sparse copy of the card with `count` bytes of sectors 1 to 200 set to random values.
std::string damagedCopy(const KvTest::TempFolder& folder, const std::string& image, std::uint32_t seed)
{
    const std::string copy = folder.file("damaged.img");
    EXPECT_EQ(run({"cp", "--sparse=always", image, copy}), "");
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> where(512, 201 * 512 - 1);
    std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
    for (int i = 0; i < 100; ++i) {
        out.seekp(static_cast<std::streamoff>(where(random)));
        out.put(static_cast<char>(random() & 0xFF));
    }
    EXPECT_TRUE(out.good());
    return copy;
}

TEST(DamagedFATCopies, HostileRandomBytesInTheFATsVouchForNoWrongBytesAndKeepFolders)
{
    const Fixture& f = fixture();
    if (!f.problem.empty())
        KV_SKIP_OR_FAIL() << "FAT16 card not made: " << f.problem;
    struct Case {
        std::uint32_t seed;
        std::uint32_t level;
        std::uint32_t option;
        std::size_t atLeast;  // files back whole, vouched for and byte-identical
        std::size_t back;     // files back whole and byte-identical, in doubt or not
    };
    // Before FAT copies were set against each other, seeds 1 and 17 gave 2 files (both FAT
    // copies too damaged to believe: every file of more than one cluster was in doubt), seed 15
    // gave 15. The three deleted files, and on seed 17 a live one whose chain the damage took,
    // lie in runs no believed chain gives; their bytes (random, of no kind a check can hold
    // them to) do not prove them, so they come back whole but in doubt.
    const std::vector<Case> cases = {
        {1, 2, 2, 14, 17}, {15, 2, 2, 14, 17}, {17, 2, 2, 13, 17}, {4, 0, 0, 14, 17}, {7, 1, 0, 14, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", level " + std::to_string(c.level) + ", option " +
                     std::to_string(c.option));
        KvTest::TempFolder folder;
        const std::string image = damagedCopy(folder, f.image, c.seed);
        RecordingListener listener;
        ASSERT_EQ(FATFiles::scanAt(image, listener, c.level, c.option), Utils::resOK);
        std::size_t correct = 0;
        for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener, true)) {
            const OfferedFile& file = listener.files[i];
            const std::string* original = FATFiles::originalOf(f.digests, kFiles, file);
            EXPECT_TRUE(original && *original == digest)
                << "whole and vouched for, but not the bytes of its own original: " << file.path << file.name;
            correct += original && *original == digest;
        }
        // In doubt or not, the bytes of every file come back.
        std::size_t back = 0;
        for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener)) {
            const std::string* original = FATFiles::originalOf(f.digests, kFiles, listener.files[i]);
            back += original && *original == digest;
        }
        std::cout << "seed " << c.seed << " level " << c.level << ": " << correct << " of " << kFiles.size()
                  << " files byte-identical and vouched for, " << back << " back whole, " << listener.files.size()
                  << " offered\n";
        EXPECT_GE(correct, c.atLeast);
        EXPECT_GE(back, c.back);
    }
}

} // namespace
