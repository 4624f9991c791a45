// A FAT32 volume made by mkfs.vfat and mtools, 3,000 small files in folders two levels deep, a
// third of them removed, then both FATs zeroed with the boot sector intact. The deep search
// gives back at least as many files byte for byte under their names as The Sleuth Kit's
// tsk_recover -e gives byte for byte under any name on the same image (it puts the files of
// folders it cannot place in $OrphanFiles, by their short names), checked against the
// originals' SHA-256; and no file is handed back whole and vouched for with bytes that are
// not its own.

#include "ToolMadeFATFiles.h"

#include "testsupport/CardImage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using FATFiles::run;
using KvTest::OfferedFile;
using KvTest::RecordingListener;
namespace fs = std::filesystem;

constexpr int kFolders = 5;
constexpr int kSubfolders = 6;
constexpr int kFilesPerFolder = 100;

// The names cameras and people give photos; every third file of a folder is removed.
std::string fileName(int index)
{
    char name[64];
    std::snprintf(name, sizeof name, index % 2 ? "IMG_%05d.JPG" : "Photo %05d with a long name.jpg", index);
    return name;
}

std::string zeroBothFATs(const std::string& image)
{
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    std::uint8_t boot[512] = {};
    file.read(reinterpret_cast<char*>(boot), sizeof boot);
    const auto u16 = [&](int at) { return std::uint64_t{boot[at]} | std::uint64_t{boot[at + 1]} << 8; };
    const std::uint64_t reserved = u16(14);
    const std::uint64_t perFAT = u16(36) | u16(38) << 16;
    const std::vector<char> zeros(boot[16] * perFAT * 512, 0);
    file.seekp(static_cast<std::streamoff>(reserved * 512));
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    return file.good() && !zeros.empty() ? std::string() : "cannot zero the FATs";
}

// sources/ (the originals), volume.img (damaged) and tsk/ (what tsk_recover -e wrote).
std::string makeVolume(const std::string& dir)
{
    std::mt19937 random(58);
    std::uniform_int_distribution<int> sizes(700, 9000);
    const std::string sources = dir + "/sources";
    std::vector<std::string> removed;
    int index = 0;
    for (int f = 0; f < kFolders; ++f) {
        for (int s = 0; s < kSubfolders; ++s) {
            char folder[32];
            std::snprintf(folder, sizeof folder, "Folder %03d/Sub %02d", f, s);
            fs::create_directories(sources + "/" + folder);
            for (int i = 0; i < kFilesPerFolder; ++i, ++index) {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sizes(random)));
                for (std::uint8_t& b : bytes)
                    b = static_cast<std::uint8_t>(random());
                const std::string name = std::string(folder) + "/" + fileName(index);
                if (!KvTest::writeWholeFile(sources + "/" + name, bytes))
                    return "cannot write a source";
                if (i % 3 == 0)
                    removed.push_back("::/" + name);
            }
        }
    }
    const std::string image = dir + "/volume.img";
    std::string problem = run({"truncate", "-s", "300M", image});
    if (problem.empty())
        problem = run({"mkfs.vfat", "-F", "32", "-s", "8", "-n", "NOFATS", image});
    std::vector<std::string> copy = {"mcopy", "-s", "-i", image};
    for (int f = 0; f < kFolders; ++f) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "Folder %03d", f);
        copy.push_back(sources + "/" + folder);
    }
    copy.push_back("::/");
    if (problem.empty())
        problem = run(copy);
    std::vector<std::string> remove = {"mdel", "-i", image};
    remove.insert(remove.end(), removed.begin(), removed.end());
    if (problem.empty())
        problem = run(remove);
    if (problem.empty())
        problem = zeroBothFATs(image);
    if (problem.empty())
        problem = run({"tsk_recover", "-e", image, dir + "/tsk"});
    return problem;
}

struct Fixture {
    std::string folder;
    std::string problem;
    // The originals by SHA-256: their full paths on the volume.
    std::map<std::string, std::vector<std::string>> originals;
    std::map<std::string, std::string> digestByPath;
};

const Fixture& fixture()
{
    static const Fixture made = [] {
        Fixture f;
        std::ostringstream recipe;
        recipe << "FAT32 4 KiB, FATs zeroed v1, seed 58: " << kFolders << 'x' << kSubfolders << 'x' << kFilesPerFolder
               << " files of 700 to 9000 bytes, every third removed; tsk_recover -e";
        const KvTest::CachedFixture cached = KvTest::cachedFixture(
            "engine-fat-without-tables", recipe.str(), {"truncate", "mkfs.vfat", "mcopy", "mdel", "tsk_recover"},
            makeVolume);
        f.folder = cached.folder;
        f.problem = cached.problem;
        if (!f.problem.empty())
            return f;
        const std::string sources = f.folder + "/sources";
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(sources))
            if (entry.is_regular_file())
                paths.push_back(entry.path().string());
        for (const auto& [path, digest] : KvTest::sha256Of(paths)) {
            const std::string relative = fs::relative(path, sources).string();
            f.originals[digest].push_back(relative);
            f.digestByPath[relative] = digest;
        }
        if (paths.size() != std::size_t{kFolders} * kSubfolders * kFilesPerFolder)
            f.problem = "the sources are not all there";
        return f;
    }();
    return made;
}

// A deleted short name has lost its first letter: "?" here, "_" in tsk_recover's output.
bool sameName(const std::string& found, const std::string& original)
{
    if (found == original)
        return true;
    return found.size() == original.size() && !found.empty() && (found[0] == '?' || found[0] == '_') &&
           found.compare(1, std::string::npos, original, 1) == 0;
}

struct Count {
    std::set<std::string> byBytes; // originals given back byte for byte, under any name
    std::set<std::string> byName;  // ... under their names, in any folder
    std::set<std::string> byPath;  // ... and in their own folder
};

// path: the recovered file's folder and name as it was handed back.
void countFile(const Fixture& f, const std::string& path, const std::string& digest, Count& count)
{
    const auto found = f.originals.find(digest);
    if (found == f.originals.end())
        return;
    const fs::path recovered(path);
    count.byBytes.insert(found->second.begin(), found->second.end());
    for (const std::string& original : found->second) {
        const fs::path own(original);
        if (!sameName(recovered.filename().string(), own.filename().string()))
            continue;
        count.byName.insert(original);
        if (recovered.parent_path() == own.parent_path())
            count.byPath.insert(original);
    }
}

Count countTskRecover(const Fixture& f)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(f.folder + "/tsk"))
        if (entry.is_regular_file())
            paths.push_back(entry.path().string());
    Count count;
    for (const auto& [path, digest] : KvTest::sha256Of(paths))
        countFile(f, fs::relative(path, f.folder + "/tsk").string(), digest, count);
    return count;
}

TEST(FATVolumeWithoutFATs, GivesBackAtLeastAsManyFilesUnderTheirNamesAsTskRecoverAndNoWrongBytes)
{
    const Fixture& f = fixture();
    if (!f.problem.empty())
        KV_SKIP_OR_FAIL() << "FAT volume not made: " << f.problem;
    const Count tsk = countTskRecover(f);

    KvTest::TempFolder folder;
    RecordingListener listener;
    ASSERT_EQ(FATFiles::scanAt(f.folder + "/volume.img", listener), Utils::resOK);
    Count ours;
    Count vouched;
    std::size_t wrong = 0;
    for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener)) {
        const OfferedFile& file = listener.files[i];
        countFile(f, file.path + file.name, digest, ours);
        if (file.doubtful)
            continue;
        // Vouched for: the bytes are an original's, and the original's of that path when
        // there is one.
        const auto own = f.digestByPath.find(file.path + file.name);
        if (f.originals.count(digest) == 0 || (own != f.digestByPath.end() && own->second != digest)) {
            ++wrong;
            ADD_FAILURE() << "whole and vouched for, but not the original's bytes: " << file.path << file.name;
        }
        countFile(f, file.path + file.name, digest, vouched);
    }
    std::cout << "originals " << kFolders * kSubfolders * kFilesPerFolder << "; tsk_recover -e: " << tsk.byBytes.size()
              << " byte for byte, " << tsk.byName.size() << " under their names, " << tsk.byPath.size() << " under their paths; the deep search: "
              << ours.byName.size() << " under their names (" << vouched.byName.size() << " vouched for), "
              << ours.byPath.size() << " under their paths\n";
    // tsk_recover names the files of folders it cannot place by their short names: all of
    // its files count, whatever their names.
    EXPECT_GE(ours.byName.size(), tsk.byBytes.size());
    EXPECT_GE(ours.byPath.size(), tsk.byPath.size());
    EXPECT_EQ(wrong, 0u);
}

} // namespace
