// A FAT16 card made by mkfs.vfat and mtools (files in the root, in a folder and in a folder
// of a folder, some deleted), then 100 bytes changed at random in its sectors 1 to 200, where
// the reserved sectors and both FAT copies lie. The boot sector stays: the volume is found at
// every level, and its files are read through damaged FATs. No file may come back whole and
// vouched for with bytes that are not its own original's, under its own path.

#include "ImageScan.h"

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

using KvTest::OfferedFile;
using KvTest::RecordingListener;

struct Planned {
    const char* folder;  // "" for the root, else ending in "/"
    const char* name;
    std::size_t size;
    bool deleted;
};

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

std::string localName(const Planned& file)
{
    std::string name = std::string(file.folder) + file.name;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

std::string run(const std::vector<std::string>& argv)
{
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
    return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.out + result.err;
}

std::string makeCard(const std::string& dir)
{
    std::mt19937 random(58);
    const std::string sources = dir + "/sources";
    std::filesystem::create_directories(sources);
    for (const Planned& file : kFiles) {
        std::vector<std::uint8_t> bytes(file.size);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        if (!KvTest::writeWholeFile(sources + "/" + localName(file), bytes))
            return "cannot write a source";
    }
    const std::string image = dir + "/card.img";
    std::string problem = run({"truncate", "-s", "64M", image});
    if (problem.empty())
        problem = run({"mkfs.vfat", "-F", "16", "-n", "CARD16", image});
    if (problem.empty())
        problem = run({"mmd", "-i", image, "::/DCIM", "::/DCIM/100CAMERA", "::/MISC"});
    for (const Planned& file : kFiles)
        if (problem.empty())
            problem = run({"mcopy", "-i", image, sources + "/" + localName(file), std::string("::/") + file.folder + file.name});
    for (const Planned& file : kFiles)
        if (problem.empty() && file.deleted)
            problem = run({"mdel", "-i", image, std::string("::/") + file.folder + file.name});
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
        recipe << "damaged FAT16 card v1, seed 58, 64M -F 16:";
        for (const Planned& file : kFiles)
            recipe << ' ' << file.folder << file.name << ' ' << file.size << (file.deleted ? "d" : "");
        const KvTest::CachedFixture cached = KvTest::cachedFixture(
            "engine-damaged-fat16", recipe.str(), {"truncate", "mkfs.vfat", "mmd", "mcopy", "mdel"}, makeCard);
        f.problem = cached.problem;
        if (!f.problem.empty())
            return f;
        f.image = cached.folder + "/card.img";
        std::vector<std::string> paths;
        for (const Planned& file : kFiles)
            paths.push_back(cached.folder + "/sources/" + localName(file));
        const std::map<std::string, std::string> digests = KvTest::sha256Of(paths);
        for (const Planned& file : kFiles) {
            const auto found = digests.find(cached.folder + "/sources/" + localName(file));
            if (found == digests.end()) {
                f.problem = "sha256sum did not read every source";
                return f;
            }
            f.digests[std::string(file.folder) + file.name] = found->second;
        }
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

// The original a file handed back stands for: its own path, or for a deleted file its path
// with any first letter (the entry lost it).
const std::string* originalOf(const Fixture& f, const OfferedFile& file)
{
    const auto own = f.digests.find(file.path + file.name);
    if (own != f.digests.end())
        return &own->second;
    if (!file.deleted || file.name.empty())
        return nullptr;
    for (const Planned& planned : kFiles) {
        const std::string name = planned.name;
        if (planned.deleted && file.path == planned.folder && name.size() == file.name.size() &&
            name.compare(1, std::string::npos, file.name, 1, std::string::npos) == 0)
            return &f.digests.at(std::string(planned.folder) + planned.name);
    }
    return nullptr;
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
    };
    // Before FAT copies were set against each other, seeds 1 and 17 gave 2 files (both FAT
    // copies too damaged to believe: every file of more than one cluster was in doubt), seed 15
    // gave 15; they now give 17, 16 and 17.
    const std::vector<Case> cases = {
        {1, 2, 2, 16}, {15, 2, 2, 16}, {17, 2, 2, 16}, {4, 0, 0, 16}, {7, 1, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", level " + std::to_string(c.level) + ", option " +
                     std::to_string(c.option));
        KvTest::TempFolder folder;
        const std::string image = damagedCopy(folder, f.image, c.seed);
        RecordingListener listener;
        ASSERT_EQ(KvTest::scanImage(image, KV::smFileSystemNormal, listener,
                                    [&](KV::Kelvane& engine) {
                                        EXPECT_EQ(engine.setFileSystemScanLevel(c.level), Utils::resOK);
                                        EXPECT_EQ(engine.setFileSystemOption(c.option), Utils::resOK);
                                    }),
                  Utils::resOK);
        std::vector<std::string> paths;
        std::map<std::string, std::size_t> index;
        for (std::size_t i = 0; i < listener.files.size(); ++i) {
            const OfferedFile& file = listener.files[i];
            if (file.completions != 1 || !file.writer || file.doubtful)
                continue;
            const std::string path = folder.file("out-" + std::to_string(i));
            ASSERT_TRUE(KvTest::writeWholeFile(path, file.writer->bytes));
            paths.push_back(path);
            index[path] = i;
        }
        std::size_t correct = 0;
        for (const auto& [path, digest] : KvTest::sha256Of(paths)) {
            const OfferedFile& file = listener.files[index.at(path)];
            const std::string* original = originalOf(f, file);
            EXPECT_TRUE(original && *original == digest)
                << "whole and vouched for, but not the bytes of its own original: " << file.path << file.name;
            correct += original && *original == digest;
        }
        std::cout << "seed " << c.seed << " level " << c.level << ": " << correct << " of " << kFiles.size()
                  << " files byte-identical and vouched for, " << listener.files.size() << " offered\n";
        EXPECT_GE(correct, c.atLeast);
    }
}

} // namespace
