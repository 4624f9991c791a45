// FAT volumes made by mkfs.vfat and mtools in the sizes cards, floppies and the format tools
// give, then damaged with the boot sector lost, with the boot sector and both FATs lost, and
// (partitioned) with the MBR lost too. The deep search rebuilds them: every live file comes back
// whole under its full path with the bytes the originals' SHA-256 names, and no file anywhere
// is handed back as whole with bytes that are not a file's own.

#include "ToolMadeFATFiles.h"

#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/CardImage.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using FATFiles::digestsOfWholeFiles;
using FATFiles::Planned;
using FATFiles::run;
using KvTest::OfferedFile;
using KvTest::RecordingListener;

struct VolumeSpec {
    const char* name;
    std::uint32_t sizeMiB;   // of the image (sparse)
    std::vector<std::string> mkfs;
    bool partitioned;        // an MBR with one partition at sector 2048
};

// FAT12 floppy (224-entry root, 512-byte clusters), FAT16 as mkfs.vfat makes it by default and
// with 32 KiB clusters (a 1,024-entry root), FAT32 with 512-byte, 4 KiB and 32 KiB clusters
// (mtools reads FAT32 only from 65,525 clusters on: hence the sizes), and two partitioned
// cards.
const std::vector<VolumeSpec> kVolumes = {
    {"fat12-floppy", 0, {"-F", "12", "-n", "FLOPPY"}, false},
    {"fat16-default", 64, {"-F", "16"}, false},
    {"fat16-32k", 256, {"-F", "16", "-s", "64", "-n", "BIGCLUSTER"}, false},
    {"fat32-512", 64, {"-F", "32", "-s", "1", "-n", "SMALL32"}, false},
    {"fat32-4k", 300, {"-F", "32", "-s", "8"}, false},
    {"fat32-32k", 2100, {"-F", "32", "-s", "64", "-n", "LARGE32"}, false},
    {"card-fat16", 65, {"-F", "16", "-n", "CARD16"}, true},
    {"card-fat32", 301, {"-F", "32", "-s", "8", "-n", "CARD32"}, true},
};

// Each volume gets the same files, copied in this order; the deleted ones are removed last, so
// that every file and folder lies in one piece. The folders stay within one 512-byte cluster.
const std::vector<Planned> kFiles = {
    {"", "readme.txt", 700, false},
    {"", "Root photo.jpg", 70000, false},
    {"", "gone.bin", 9000, true},
    {"DCIM/", "IMG_0001.JPG", 40000, false},
    {"DCIM/", "deleted in folder.jpg", 3000, true},
    {"DCIM/100CAMERA/", "IMG_0002.JPG", 120000, false},
    {"DCIM/100CAMERA/", "Clip très long.mov", 5000, false},
    {"MISC/", "notes.txt", 1500, false},
};

struct Fixture {
    std::string folder;
    std::string problem;
    // SHA-256 of each original by its full path on the volume.
    std::map<std::string, std::string> digests;

    std::string image(const VolumeSpec& spec) const { return folder + "/" + spec.name + ".img"; }
};

std::string makeVolumes(const std::string& dir)
{
    if (std::string problem = FATFiles::writeSources(dir, kFiles); !problem.empty())
        return problem;
    for (const VolumeSpec& spec : kVolumes) {
        const std::string image = dir + "/" + spec.name + ".img";
        std::string problem;
        std::string target = image;
        if (spec.sizeMiB == 0) {
            problem = run({"truncate", "-s", "1440K", image});
        } else {
            problem = run({"truncate", "-s", std::to_string(spec.sizeMiB) + "M", image});
        }
        std::vector<std::string> mkfs = {"mkfs.vfat"};
        if (spec.partitioned) {
            if (problem.empty())
                problem = run({"sfdisk", "-q", image}, "label: dos\nstart=2048, type=" +
                                                           std::string(spec.mkfs[1] == "32" ? "c" : "6") + "\n");
            mkfs.push_back("--offset=2048");
            target = image + "@@" + std::to_string(2048 * 512);
        }
        mkfs.insert(mkfs.end(), spec.mkfs.begin(), spec.mkfs.end());
        mkfs.push_back(image);
        if (spec.partitioned) {
            // The partition's own size, not the image's.
            std::ostringstream sectors;
            sectors << (std::uint64_t{spec.sizeMiB} * 2048 - 2048) / 2;
            mkfs.push_back(sectors.str());
        }
        if (problem.empty())
            problem = run(mkfs);
        if (problem.empty())
            problem = FATFiles::copyOnto(target, dir, kFiles);
        if (!problem.empty())
            return std::string(spec.name) + ": " + problem;
    }
    return {};
}

const Fixture& fixture()
{
    static const Fixture made = [] {
        Fixture f;
        std::ostringstream recipe;
        recipe << "rebuilt volumes v1, seed 58; " << FATFiles::kSourcesRecipe << ":";
        for (const VolumeSpec& spec : kVolumes) {
            recipe << ' ' << spec.name << ' ' << spec.sizeMiB << (spec.partitioned ? "p" : "");
            for (const std::string& option : spec.mkfs)
                recipe << ' ' << option;
        }
        for (const Planned& file : kFiles)
            recipe << ' ' << file.folder << file.name << ' ' << file.size << (file.deleted ? "d" : "");
        const KvTest::CachedFixture cached = KvTest::cachedFixture(
            "engine-rebuilt-volumes", recipe.str(), {"truncate", "sfdisk", "mkfs.vfat", "mmd", "mcopy", "mdel"},
            makeVolumes);
        f.folder = cached.folder;
        f.problem = cached.problem;
        if (!f.problem.empty())
            return f;
        f.digests = FATFiles::sourceDigests(f.folder, kFiles, f.problem);
        return f;
    }();
    return made;
}

// What the boot sector of a volume says of where its parts lie, in sectors from its start.
struct Geometry {
    std::uint64_t reserved = 0;
    std::uint64_t fatsEnd = 0; // reserved + all FAT copies
};

Geometry geometryOf(const std::string& image, std::uint64_t volumeSector)
{
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(volumeSector * 512));
    std::uint8_t boot[512] = {};
    in.read(reinterpret_cast<char*>(boot), sizeof(boot));
    const auto u16 = [&](int at) { return std::uint64_t{boot[at]} | std::uint64_t{boot[at + 1]} << 8; };
    const auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    const std::uint64_t bytesPerSector = u16(11);
    const std::uint64_t perFAT = u16(22) != 0 ? u16(22) : u32(36);
    Geometry g;
    g.reserved = u16(14) * bytesPerSector / 512;
    g.fatsEnd = g.reserved + boot[16] * perFAT * bytesPerSector / 512;
    return g;
}

enum class Damage { BootSector, BootSectorAndFATs, TableBootSectorAndFATs };

const char* damageName(Damage damage)
{
    switch (damage) {
    case Damage::BootSector:
        return "boot sector lost";
    case Damage::BootSectorAndFATs:
        return "boot sector and FATs lost";
    default:
        return "MBR, boot sector and FATs lost";
    }
}

// A sparse copy of the image with the damage done to it.
std::string damagedCopy(const KvTest::TempFolder& folder, const std::string& image, const VolumeSpec& spec, Damage damage)
{
    const std::string copy = folder.file("damaged.img");
    std::filesystem::remove(copy);
    EXPECT_EQ(run({"cp", "--sparse=always", image, copy}), "");
    const std::uint64_t volume = spec.partitioned ? 2048 : 0;
    const Geometry g = geometryOf(image, volume);
    const std::uint64_t end = damage == Damage::BootSector ? g.reserved : g.fatsEnd;
    std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<char> zeros((end) * 512, 0);
    out.seekp(static_cast<std::streamoff>(volume * 512));
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    if (damage == Damage::TableBootSectorAndFATs) {
        out.seekp(0);
        out.write(zeros.data(), 512);
    }
    EXPECT_TRUE(out.good());
    return copy;
}

// Every file handed back whole and not in doubt is one of the originals, byte for byte: a live
// one under its own path, a deleted one under its path with any first letter.
void expectNoWrongBytesAsWhole(const Fixture& f, const RecordingListener& listener,
                               const std::map<std::size_t, std::string>& digests)
{
    std::set<std::string> originals;
    for (const auto& [path, digest] : f.digests)
        originals.insert(digest);
    for (const auto& [i, digest] : digests) {
        const OfferedFile& file = listener.files[i];
        if (file.doubtful)
            continue;
        EXPECT_EQ(originals.count(digest), 1u) << "whole and vouched for, but no original's bytes: " << file.path
                                               << file.name;
        if (const std::string* original = FATFiles::originalOf(f.digests, kFiles, file)) {
            EXPECT_EQ(*original, digest) << file.path << file.name;
        }
    }
}

#define REQUIRE_FIXTURE()                                                     \
    const Fixture& f = fixture();                                             \
    do {                                                                      \
        if (!f.problem.empty())                                               \
            KV_SKIP_OR_FAIL() << "FAT volumes not made: " << f.problem;       \
    } while (false)

TEST(RebuiltFATVolume, EveryLiveFileComesBackWholeUnderItsFullPathAndNothingWrongIsVouchedFor)
{
    REQUIRE_FIXTURE();
    for (const VolumeSpec& spec : kVolumes) {
        std::vector<Damage> damages = {Damage::BootSector, Damage::BootSectorAndFATs};
        if (spec.partitioned)
            damages.push_back(Damage::TableBootSectorAndFATs);
        for (Damage damage : damages) {
            SCOPED_TRACE(std::string(spec.name) + ", " + damageName(damage));
            KvTest::TempFolder folder;
            const std::string image = damagedCopy(folder, f.image(spec), spec, damage);
            RecordingListener listener;
            ASSERT_EQ(FATFiles::scanAt(image, listener), Utils::resOK);
            const std::map<std::size_t, std::string> digests = digestsOfWholeFiles(folder, listener);
            // Where the FATs went with the boot sector (and on the floppy, whose rebuilt volume
            // believes neither copy), every file's run is guessed, and the files' random bytes
            // cannot prove it: they come back whole, but in doubt.
            const bool chainsKept = damage == Damage::BootSector && std::string(spec.name) != "fat12-floppy";
            for (const Planned& planned : kFiles) {
                if (planned.deleted)
                    continue;
                const std::string path = std::string(planned.folder) + planned.name;
                std::size_t whole = 0;
                for (const auto& [i, digest] : digests) {
                    const OfferedFile& file = listener.files[i];
                    if (file.path + file.name != path)
                        continue;
                    if (chainsKept) {
                        EXPECT_FALSE(file.doubtful) << path;
                    }
                    EXPECT_EQ(digest, f.digests.at(path)) << path;
                    ++whole;
                }
                EXPECT_EQ(whole, 1u) << path << " is not back whole once";
            }
            expectNoWrongBytesAsWhole(f, listener, digests);
        }
    }
}

// Every "." entry of the volume names the cluster 7 after its own: the directories agree with
// each other on a data start 7 clusters early, but their entries, which name each other's
// clusters, do not. No layout is confirmed; the files are handed back in doubt, never whole
// with another file's bytes.
TEST(RebuiltFATVolume, HostileSelfReferencesThatContradictTheLayoutVouchForNoWrongBytes)
{
    REQUIRE_FIXTURE();
    for (const char* name : {"fat16-default", "fat32-512"}) {
        SCOPED_TRACE(name);
        const VolumeSpec& spec = *std::find_if(kVolumes.begin(), kVolumes.end(),
                                               [&](const VolumeSpec& v) { return std::string(v.name) == name; });
        KvTest::TempFolder folder;
        const std::string image = damagedCopy(folder, f.image(spec), spec, Damage::BootSector);
        std::vector<std::uint8_t> bytes = KvTest::readWholeFile(image);
        ASSERT_FALSE(bytes.empty());
        std::size_t shifted = 0;
        for (std::size_t at = 0; at + 64 <= bytes.size(); at += 512) {
            const std::uint8_t* e = bytes.data() + at;
            const bool dot = std::memcmp(e, ".          ", 11) == 0 && (e[11] & 0x10) != 0;
            const bool dotDot = std::memcmp(e + 32, "..         ", 11) == 0 && (e[43] & 0x10) != 0;
            if (!dot || !dotDot)
                continue;
            const std::uint32_t self = e[26] | e[27] << 8;
            bytes[at + 26] = static_cast<std::uint8_t>(self + 7);
            bytes[at + 27] = static_cast<std::uint8_t>((self + 7) >> 8);
            ++shifted;
        }
        ASSERT_EQ(shifted, 3u);
        ASSERT_TRUE(KvTest::writeWholeFile(image, bytes));
        RecordingListener listener;
        ASSERT_EQ(FATFiles::scanAt(image, listener), Utils::resOK);
        const std::map<std::size_t, std::string> digests = digestsOfWholeFiles(folder, listener);
        expectNoWrongBytesAsWhole(f, listener, digests);
        std::size_t doubtful = 0;
        for (const OfferedFile& file : listener.files)
            doubtful += file.doubtful;
        EXPECT_GT(doubtful, 0u) << "the root's files are still named, in doubt";
    }
}

} // namespace
