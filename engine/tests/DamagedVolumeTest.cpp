// FAT volumes made by mkfs.vfat and mtools, then damaged the way cards are damaged: a boot
// sector that holds one wrong field, a folder whose "." names the wrong cluster, a stale copy
// of a folder's cluster inside a deleted file's clusters, deleted entries that all claim a
// live file's clusters, FATs lost under folders whose clusters lie among each other's, a FAT
// sector lost in both copies under a live file that took a deleted one's clusters. Each
// is scanned at the default level and with the deep search. No file may come back whole and
// vouched for with bytes that are not its own original's; the files the card still holds
// come back at their paths where the damage leaves them readable.

#include "ToolMadeFATFiles.h"

#include "testsupport/FatImage.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

using FATFiles::Planned;
using FATFiles::run;
using KvTest::FatImage;
using KvTest::OfferedFile;
using KvTest::RecordingListener;

const std::vector<Planned> kFiles = {
    {"", "readme.txt", 700, false},
    {"", "Root photo.jpg", 70000, false},
    {"", "gone.bin", 9000, true},
    {"DCIM/", "IMG_0001.JPG", 40000, false},
    {"DCIM/", "deleted in folder.jpg", 3000, true},
    {"DCIM/100CAMERA/", "IMG_0002.JPG", 120000, false},
    {"DCIM/100CAMERA/", "IMG_0005.JPG", 2100, false},
    {"MISC/", "notes.txt", 1500, false},
    {"MISC/", "x.bin", 90000, false},
    {"", "c.dat", 17000, false},
};

struct Card {
    const char* name;
    std::vector<std::string> mkfs;  // the options after mkfs.vfat
    bool fat32;
};

const Card kCards[] = {
    {"FAT16, 2 KiB clusters", {"-F", "16", "-s", "4", "-n", "CARD16"}, false},
    {"FAT32, 512 B clusters", {"-F", "32", "-s", "1", "-n", "CARD32"}, true},
};

struct Fixture {
    std::string image;
    std::string problem;
    std::map<std::string, std::string> digests;  // of each original, by its full path
};

// A card of the given files made by mkfs.vfat and mtools once per build, in the fixture cache
// under `cacheName`, its recipe starting with `recipeHead`.
Fixture makeFixture(const Card& card, const std::vector<Planned>& files, const std::string& recipeHead,
                    const std::string& cacheName)
{
    Fixture f;
    std::ostringstream recipe;
    recipe << recipeHead << "; " << FATFiles::kSourcesRecipe;
    for (const std::string& option : card.mkfs)
        recipe << ' ' << option;
    for (const Planned& file : files)
        recipe << ' ' << file.folder << file.name << ' ' << file.size << (file.deleted ? "d" : "");
    const auto make = [&](const std::string& dir) {
        std::string problem = FATFiles::writeSources(dir, files);
        const std::string image = dir + "/card.img";
        if (problem.empty())
            problem = run({"truncate", "-s", "64M", image});
        std::vector<std::string> mkfs{"mkfs.vfat"};
        mkfs.insert(mkfs.end(), card.mkfs.begin(), card.mkfs.end());
        mkfs.push_back(image);
        if (problem.empty())
            problem = run(mkfs);
        if (problem.empty())
            problem = FATFiles::copyOnto(image, dir, files);
        return problem;
    };
    const KvTest::CachedFixture cached =
        KvTest::cachedFixture(cacheName + (card.fat32 ? "fat32" : "fat16"), recipe.str(),
                              {"truncate", "mkfs.vfat", "mmd", "mcopy", "mdel"}, make);
    f.problem = cached.problem;
    if (f.problem.empty()) {
        f.image = cached.folder + "/card.img";
        f.digests = FATFiles::sourceDigests(cached.folder, files, f.problem);
    }
    return f;
}

const Fixture& fixture(const Card& card)
{
    static std::map<std::string, Fixture> made;
    const auto found = made.find(card.name);
    if (found != made.end())
        return found->second;
    return made.emplace(card.name, makeFixture(card, kFiles, "damaged volume card v1, seed 58, 64M",
                                               "engine-damaged-volume-")).first->second;
}

// What the boot sector says of the volume (byte offsets).
struct Geometry {
    bool fat32 = false;
    std::uint64_t clusterBytes = 0;
    std::uint64_t rootOffset = 0;  // FAT16: the root region; FAT32: the root cluster
    std::uint64_t dataOffset = 0;  // cluster 2

    explicit Geometry(FatImage& image, bool isFAT32)
    {
        fat32 = isFAT32;
        const std::uint64_t reserved = image.readWord(14);
        const std::uint64_t fats = image.read(16, 1)[0];
        const std::uint64_t rootEntries = image.readWord(17);
        const std::uint64_t perFAT = fat32 ? image.readDword(36) : image.readWord(22);
        clusterBytes = std::uint64_t{image.read(13, 1)[0]} * 512;
        const std::uint64_t rootSectors = rootEntries * 32 / 512;
        dataOffset = (reserved + fats * perFAT + rootSectors) * 512;
        rootOffset = fat32 ? clusterOffset(image.readDword(44)) : (reserved + fats * perFAT) * 512;
    }
    std::uint64_t clusterOffset(std::uint64_t cluster) const { return dataOffset + (cluster - 2) * clusterBytes; }
};

// The byte offset of the short entry named `shortName` (11 bytes) in the 512-byte sectors
// from `offset`, searched over `sectors`; 0 when none.
std::uint64_t findEntry(FatImage& image, std::uint64_t offset, std::uint64_t sectors, const char* shortName)
{
    for (std::uint64_t s = 0; s < sectors; ++s) {
        const std::vector<std::uint8_t> sector = image.read(offset + s * 512, 512);
        for (std::size_t at = 0; at < 512; at += 32)
            if (std::memcmp(sector.data() + at, shortName, 11) == 0)
                return offset + s * 512 + at;
    }
    return 0;
}

std::uint32_t firstClusterAt(FatImage& image, std::uint64_t entry)
{
    return image.readWord(entry + 26) | (image.readWord(entry + 20) << 16);
}

// A sparse copy of the card's image in the folder.
std::string copyOf(const KvTest::TempFolder& folder, const std::string& image)
{
    const std::string copy = folder.file("damaged.img");
    EXPECT_EQ(run({"cp", "--sparse=always", image, copy}), "");
    return copy;
}

struct Mode {
    std::uint32_t level;
    std::uint32_t option;
};
const Mode kModes[] = {{1, 0}, {2, 2}};

std::string modeName(const Mode& mode)
{
    return "level " + std::to_string(mode.level) + ", option " + std::to_string(mode.option);
}

// The digests of the originals a file given back may stand for: its own path's, else (when
// the damage cost it its folders' names) those of every original of its name.
std::vector<std::string> originalsOf(const Fixture& f, const OfferedFile& file)
{
    if (const std::string* own = FATFiles::originalOf(f.digests, kFiles, file))
        return {*own};
    std::vector<std::string> digests;
    for (const Planned& planned : kFiles) {
        const std::string name = planned.name;
        const bool same = name == file.name || (file.deleted && planned.deleted && name.size() == file.name.size() &&
                                                name.compare(1, std::string::npos, file.name, 1, std::string::npos) == 0);
        if (same)
            digests.push_back(f.digests.at(std::string(planned.folder) + planned.name));
    }
    return digests;
}

// Scans the image; every file given back whole and vouched for must hold the bytes of its
// original. Answers the full paths of the files that came back right at their own paths.
std::set<std::string> scanAndCheck(const KvTest::TempFolder& folder, const Fixture& f, const std::string& image,
                                   const Mode& mode, RecordingListener& listener)
{
    EXPECT_EQ(FATFiles::scanAt(image, listener, mode.level, mode.option), Utils::resOK);
    std::set<std::string> right;
    for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener, true)) {
        const OfferedFile& file = listener.files[i];
        const std::vector<std::string> originals = originalsOf(f, file);
        EXPECT_TRUE(std::find(originals.begin(), originals.end(), digest) != originals.end())
            << "whole and vouched for, but not the bytes of its original: " << file.path << file.name;
        const std::string* own = FATFiles::originalOf(f.digests, kFiles, file);
        if (own && *own == digest)
            right.insert(file.path + file.name);
    }
    return right;
}

TEST(DamagedBootSector, HostileOneWrongFieldNeverGivesWrongBytesAsVouchedFor)
{
    struct Damage {
        const char* name;
        bool fat32Too;
        std::function<void(FatImage&, bool fat32)> apply;
    };
    const auto perFATOffset = [](bool fat32) { return fat32 ? 36u : 22u; };
    const std::vector<Damage> damages = {
        {"sectors per cluster doubled", true,
         [](FatImage& image, bool) { image.write(13, {static_cast<std::uint8_t>(image.read(13, 1)[0] * 2)}); }},
        {"sectors per cluster halved", false,
         [](FatImage& image, bool) { image.write(13, {static_cast<std::uint8_t>(image.read(13, 1)[0] / 2)}); }},
        {"one more reserved sector", true, [](FatImage& image, bool) { image.writeWord(14, image.readWord(14) + 1); }},
        {"FAT size 8 sectors short", true,
         [&](FatImage& image, bool fat32) {
             if (fat32)
                 image.writeDword(perFATOffset(true), image.readDword(perFATOffset(true)) - 8);
             else
                 image.writeWord(perFATOffset(false), image.readWord(perFATOffset(false)) - 8);
         }},
        {"FAT size 8 sectors long", true,
         [&](FatImage& image, bool fat32) {
             if (fat32)
                 image.writeDword(perFATOffset(true), image.readDword(perFATOffset(true)) + 8);
             else
                 image.writeWord(perFATOffset(false), image.readWord(perFATOffset(false)) + 8);
         }},
    };
    for (const Card& card : kCards) {
        const Fixture& f = fixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        for (const Damage& damage : damages) {
            if (card.fat32 && !damage.fat32Too)
                continue;
            for (const Mode& mode : kModes) {
                SCOPED_TRACE(std::string(card.name) + ", " + damage.name + ", " + modeName(mode));
                KvTest::TempFolder folder;
                const std::string copy = copyOf(folder, f.image);
                {
                    FatImage image(copy);
                    damage.apply(image, card.fat32);
                    // A FAT32 boot sector's backup holds the same fields.
                    if (card.fat32)
                        image.write(6 * 512, image.read(0, 512));
                    ASSERT_TRUE(image.good());
                }
                RecordingListener listener;
                scanAndCheck(folder, f, copy, mode, listener);
            }
        }
    }
}

// At the default level too, the geometry the folders confirm wins over a boot sector that
// holds one wrong field: the files come back right at their paths, as the deep search gives.
TEST(DamagedBootSector, HostileTheGeometryTheFoldersConfirmWinsAtTheDefaultLevel)
{
    struct Damage {
        const char* name;
        bool fat32;
        std::function<void(FatImage&)> apply;
    };
    const std::vector<Damage> damages = {
        {"sectors per cluster halved", false,
         [](FatImage& image) { image.write(13, {static_cast<std::uint8_t>(image.read(13, 1)[0] / 2)}); }},
        {"sectors per cluster doubled", false,
         [](FatImage& image) { image.write(13, {static_cast<std::uint8_t>(image.read(13, 1)[0] * 2)}); }},
        {"one more reserved sector", false, [](FatImage& image) { image.writeWord(14, image.readWord(14) + 1); }},
        {"one more reserved sector", true, [](FatImage& image) { image.writeWord(14, image.readWord(14) + 1); }},
        // The second FAT copy, left out of the count, lies where the data area would begin.
        {"one FAT copy fewer", true, [](FatImage& image) { image.write(16, {1}); }},
    };
    for (const Damage& damage : damages) {
        const Card& card = kCards[damage.fat32 ? 1 : 0];
        const Fixture& f = fixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        SCOPED_TRACE(std::string(card.name) + ", " + damage.name);
        KvTest::TempFolder folder;
        const std::string copy = copyOf(folder, f.image);
        {
            FatImage image(copy);
            damage.apply(image);
            if (card.fat32)
                image.write(6 * 512, image.read(0, 512));
            ASSERT_TRUE(image.good());
        }
        RecordingListener listener;
        const std::set<std::string> right = scanAndCheck(folder, f, copy, {1, 0}, listener);
        for (const Planned& planned : kFiles)
            if (!planned.deleted) {
                EXPECT_TRUE(right.count(std::string(planned.folder) + planned.name))
                    << planned.folder << planned.name << " did not come back right";
            }
    }
}

TEST(DamagedFolder, HostileAFolderWhoseDotNamesTheNextClusterIsReadWhereItsEntryLeads)
{
    for (const Card& card : kCards) {
        const Fixture& f = fixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(card.name) + ", " + modeName(mode));
            KvTest::TempFolder folder;
            const std::string copy = copyOf(folder, f.image);
            {
                FatImage image(copy);
                const Geometry geometry(image, card.fat32);
                const std::uint64_t misc = findEntry(image, geometry.rootOffset, 32, "MISC       ");
                ASSERT_NE(misc, 0u);
                const std::uint64_t folderStart = geometry.clusterOffset(firstClusterAt(image, misc));
                ASSERT_EQ(image.read(folderStart, 11), std::vector<std::uint8_t>(std::begin(".          "),
                                                                                 std::begin(".          ") + 11));
                const std::uint32_t self = firstClusterAt(image, folderStart) + 1;
                image.writeWord(folderStart + 26, self & 0xFFFF);
                image.writeWord(folderStart + 20, self >> 16);
                ASSERT_TRUE(image.good());
            }
            RecordingListener listener;
            const std::set<std::string> right = scanAndCheck(folder, f, copy, mode, listener);
            for (const char* path : {"MISC/notes.txt", "MISC/x.bin"}) {
                bool offered = false;
                for (const OfferedFile& file : listener.files)
                    offered = offered || file.path + file.name == path;
                EXPECT_TRUE(offered) << path << " was not given back at its path";
            }
            // The folder's entry and FAT chain say where it is: its files are read right.
            EXPECT_TRUE(right.count("MISC/x.bin")) << "MISC/x.bin did not come back right";
        }
    }
}

// A few random bytes in a folder's first sector cost only the entries they hit: the folder is
// still read, its subfolder followed, its other entries kept. Where the damage broke more than
// one entry's rules, or left a slot it broke unread, the files named in the damaged sector come
// back in doubt (it may have changed a size without breaking a rule); where it broke one rule
// of one entry, read mended, only that entry's file is in doubt. The deleted files, which
// nothing but their entries vouches for, are in doubt either way; the others come back right.
TEST(DamagedFolder, HostileRandomBytesInAFolderCostOnlyTheEntriesTheyHit)
{
    struct Hit {
        const char* entry;  // the 11 name bytes of the entry hit, or "" for the folder's sector
        std::size_t at;     // offset in the entry (in the sector when entry is "")
        std::uint8_t value;
    };
    const Hit strayBytes[] = {{"", 9 * 32 + 5, 0x5A}, {"", 12 * 32 + 20, 0x11}};
    const Hit dotGone[] = {{".          ", 11, 0xFF}};
    const Hit subfolderTime[] = {{"100CAM~1   ", 15, 0xC8}};
    const Hit fileName[] = {{"IMG_0001JPG", 1, 'm'}};
    struct Case {
        const char* what;
        std::vector<Hit> hits;
        bool img0001InDoubt = true;
    };
    std::vector<Case> cases = {
        {"stray bytes in free slots", {std::begin(strayBytes), std::end(strayBytes)}},
        {"the \".\" entry's attributes gone", {std::begin(dotGone), std::end(dotGone)}},
        {"the subfolder's creation time out of range", {std::begin(subfolderTime), std::end(subfolderTime)}, false},
        {"a lower-case letter in a file's name", {std::begin(fileName), std::end(fileName)}},
    };
    Case all{"all of them", {}};
    for (const Case& c : cases)
        all.hits.insert(all.hits.end(), c.hits.begin(), c.hits.end());
    cases.push_back(all);

    for (const Card& card : kCards) {
        const Fixture& f = fixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        for (const Case& c : cases) {
            // Each hit alone on one card at the default level; all of them on both cards, with
            // the deep search too.
            const bool alone = c.hits.size() != all.hits.size();
            if (alone && card.fat32)
                continue;
            for (const Mode& mode : kModes) {
                if (alone && mode.level == 2)
                    continue;
                SCOPED_TRACE(std::string(card.name) + ", " + c.what + ", " + modeName(mode));
                KvTest::TempFolder folder;
                const std::string copy = copyOf(folder, f.image);
                {
                    FatImage image(copy);
                    const Geometry geometry(image, card.fat32);
                    const std::uint64_t dcim = findEntry(image, geometry.rootOffset, 32, "DCIM       ");
                    ASSERT_NE(dcim, 0u);
                    const std::uint64_t sector = geometry.clusterOffset(firstClusterAt(image, dcim));
                    std::vector<std::pair<std::uint64_t, std::uint8_t>> writes;
                    for (const Hit& hit : c.hits) {
                        const std::uint64_t entry = *hit.entry ? findEntry(image, sector, 1, hit.entry) : sector;
                        ASSERT_NE(entry, 0u) << hit.entry;
                        writes.emplace_back(entry + hit.at, hit.value);
                    }
                    for (const auto& [offset, value] : writes)
                        image.write(offset, {value});
                    ASSERT_TRUE(image.good());
                }
                RecordingListener listener;
                const std::set<std::string> right = scanAndCheck(folder, f, copy, mode, listener);
                for (const char* path : {"DCIM/100CAMERA/IMG_0002.JPG", "DCIM/100CAMERA/IMG_0005.JPG", "MISC/x.bin"})
                    EXPECT_TRUE(right.count(path)) << path << " did not come back right";
                // IMG_0001.JPG comes back in the damaged folder, with its bytes: in doubt where
                // the damage may have touched its entry, else vouched for.
                bool img0001 = false;
                for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener)) {
                    const OfferedFile& file = listener.files[i];
                    if (file.path != "DCIM/")
                        continue;
                    const bool own = digest == f.digests.at("DCIM/IMG_0001.JPG");
                    if (file.deleted || !own || c.img0001InDoubt) {
                        EXPECT_TRUE(file.doubtful) << file.name << " is vouched for, but its folder sector is damaged";
                    } else {
                        EXPECT_FALSE(file.doubtful) << file.name << " is in doubt for a damaged neighbour's entry";
                    }
                    img0001 = img0001 || own;
                }
                EXPECT_TRUE(img0001) << "IMG_0001.JPG did not come back in DCIM";
            }
        }
    }
}

TEST(DamagedFolder, HostileAStaleFolderClusterEndsADeletedFilesRun)
{
    for (const Card& card : kCards) {
        const Fixture& f = fixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(card.name) + ", " + modeName(mode));
            KvTest::TempFolder folder;
            const std::string copy = copyOf(folder, f.image);
            {
                FatImage image(copy);
                const Geometry geometry(image, card.fat32);
                // gone.bin was deleted: its entry keeps its first cluster, its clusters are
                // free. A copy of DCIM's first cluster now lies in its second cluster.
                const std::uint64_t gone = findEntry(image, geometry.rootOffset, 32, "\xE5ONE    BIN");
                const std::uint64_t dcim = findEntry(image, geometry.rootOffset, 32, "DCIM       ");
                ASSERT_NE(gone, 0u);
                ASSERT_NE(dcim, 0u);
                const std::vector<std::uint8_t> stale =
                    image.read(geometry.clusterOffset(firstClusterAt(image, dcim)), geometry.clusterBytes);
                image.write(geometry.clusterOffset(firstClusterAt(image, gone) + 1), stale);
                ASSERT_TRUE(image.good());
            }
            RecordingListener listener;
            scanAndCheck(folder, f, copy, mode, listener);
            bool found = false;
            for (const OfferedFile& file : listener.files) {
                if (file.path.empty() && file.name.size() == 8 && file.name.substr(1) == "one.bin") {
                    found = true;
                    EXPECT_LT(file.recoverableSize, file.size) << "its run goes through the folder's cluster";
                }
            }
            EXPECT_TRUE(found) << "the deleted gone.bin was not offered";
        }
    }
}

// The first letter of a long-named file's short entry changed (to another letter, or to 0, as
// a folder's end mark begins): the long-name parts before it are whole, and their checksum
// fits the short name with the first letter a short name made for that long name takes. The
// file comes back under its long name, and the files after it stay live.
TEST(DamagedEntry, HostileAShortNamesLostFirstLetterKeepsItsLongName)
{
    for (const Card& card : kCards) {
        const Fixture& f = fixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        for (const std::uint8_t letter : {std::uint8_t{'X'}, std::uint8_t{0}}) {
            for (const Mode& mode : kModes) {
                SCOPED_TRACE(std::string(card.name) + ", first letter " + std::to_string(letter) + ", " +
                             modeName(mode));
                KvTest::TempFolder folder;
                const std::string copy = copyOf(folder, f.image);
                {
                    FatImage image(copy);
                    const Geometry geometry(image, card.fat32);
                    const std::uint64_t photo = findEntry(image, geometry.rootOffset, 32, "ROOTPH~1JPG");
                    ASSERT_NE(photo, 0u);
                    image.write(photo, {letter});
                    ASSERT_TRUE(image.good());
                }
                RecordingListener listener;
                const std::set<std::string> right = scanAndCheck(folder, f, copy, mode, listener);
                for (const Planned& planned : kFiles)
                    if (!planned.deleted) {
                        EXPECT_TRUE(right.count(std::string(planned.folder) + planned.name))
                            << planned.folder << planned.name << " did not come back right at its path";
                    }
            }
        }
    }
}

// The first long-name part of a long-named file in the root damaged: filled with random bytes,
// or its attribute byte with one bit changed (0x0F to 0x2F). A long-name part names no file:
// the file comes back whole and vouched for, under its long name where the part still reads as
// that name's (its sequence number and checksum fit), else under its short name; every other
// file of the card, those named in the same sector too, comes back right at its path.
TEST(DamagedEntry, HostileADamagedLongNamePartCostsOnlyThatFilesLongName)
{
    for (const Card& card : kCards) {
        const Fixture& f = fixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        for (const bool random : {true, false}) {
            for (const Mode& mode : kModes) {
                SCOPED_TRACE(std::string(card.name) + (random ? ", part at random, " : ", attribute bit, ") +
                             modeName(mode));
                KvTest::TempFolder folder;
                const std::string copy = copyOf(folder, f.image);
                {
                    FatImage image(copy);
                    const Geometry geometry(image, card.fat32);
                    const std::uint64_t photo = findEntry(image, geometry.rootOffset, 32, "ROOTPH~1JPG");
                    ASSERT_GE(photo, geometry.rootOffset + 64);
                    // "Root photo.jpg" takes two parts, the one stored first ending the name.
                    const std::uint64_t part = photo - 64;
                    ASSERT_EQ(image.read(part, 1)[0], 0x42);
                    ASSERT_EQ(image.read(part + 11, 1)[0], 0x0F);
                    if (random) {
                        std::vector<std::uint8_t> bytes(32);
                        std::uint32_t state = 104;
                        for (std::uint8_t& b : bytes) {
                            state = state * 1103515245u + 12345u;
                            b = static_cast<std::uint8_t>(state >> 16);
                        }
                        image.write(part, bytes);
                    } else {
                        image.write(part + 11, {0x2F});
                    }
                    ASSERT_TRUE(image.good());
                }
                RecordingListener listener;
                EXPECT_EQ(FATFiles::scanAt(copy, listener, mode.level, mode.option), Utils::resOK);
                std::set<std::string> right;
                for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener, true)) {
                    const OfferedFile& file = listener.files[i];
                    const std::string at = file.path + file.name;
                    const std::string* own = FATFiles::originalOf(f.digests, kFiles, file);
                    if (at == (random ? "ROOTPH~1.JPG" : "Root photo.jpg"))
                        own = &f.digests.at("Root photo.jpg");
                    EXPECT_TRUE(own && *own == digest) << "whole and vouched for, but not its own bytes: " << at;
                    if (own && *own == digest)
                        right.insert(at);
                }
                for (const Planned& planned : kFiles) {
                    const std::string at = std::string(planned.folder) + planned.name;
                    if (planned.deleted)
                        continue;
                    const std::string expected = at == "Root photo.jpg" && random ? "ROOTPH~1.JPG" : at;
                    EXPECT_TRUE(right.count(expected)) << expected << " did not come back right";
                }
            }
        }
    }
}

TEST(OverwrittenFiles, HostileDeletedEntriesOverALiveChainGiveItsBytesOnceAndAfterTheVouchedFiles)
{
    const Card& card = kCards[0];
    const Fixture& f = fixture(card);
    if (!f.problem.empty())
        KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        KvTest::TempFolder folder;
        const std::string copy = copyOf(folder, f.image);
        std::uint64_t volumeBytes = 0;
        {
            FatImage image(copy);
            const Geometry geometry(image, false);
            volumeBytes = std::uint64_t{image.readWord(19)} != 0 ? std::uint64_t{image.readWord(19)} * 512
                                                                 : std::uint64_t{image.readDword(32)} * 512;
            const std::uint64_t photo = findEntry(image, geometry.rootOffset, 32, "ROOTPH~1JPG");
            ASSERT_NE(photo, 0u);
            const std::uint32_t cluster = firstClusterAt(image, photo);
            // 100 deleted entries that start in the photo's first cluster and claim 4 GiB,
            // in the root's free slots.
            std::uint64_t slot = geometry.rootOffset;
            while (image.read(slot, 1)[0] != 0)
                slot += 32;
            // Each a copy of the photo's entry (its times and dates) under another name.
            const std::vector<std::uint8_t> photoEntry = image.read(photo, 32);
            for (int i = 0; i < 100; ++i, slot += 32) {
                std::vector<std::uint8_t> entry = photoEntry;
                char name[12];
                std::snprintf(name, sizeof name, "\xE5" "AKE%03d " "BIN", i);
                std::memcpy(entry.data(), name, 11);
                entry[11] = 0x20;
                entry[26] = static_cast<std::uint8_t>(cluster);
                entry[27] = static_cast<std::uint8_t>(cluster >> 8);
                entry[28] = entry[29] = entry[30] = entry[31] = 0xFF;
                image.write(slot, entry);
            }
            ASSERT_TRUE(image.good());
        }
        RecordingListener listener;
        const std::set<std::string> right = scanAndCheck(folder, f, copy, mode, listener);
        std::uint64_t offered = 0;
        bool doubtfulSeen = false;
        for (const OfferedFile& file : listener.files) {
            offered += file.recoverableSize;
            EXPECT_FALSE(doubtfulSeen && !file.doubtful)
                << file.path << file.name << " is vouched for but came after a doubtful file";
            doubtfulSeen = doubtfulSeen || file.doubtful;
        }
        EXPECT_LE(offered, volumeBytes);
        // The deleted entries give at most one cluster of the photo's, once.
        EXPECT_LE(offered, 500000u) << "the live photo's bytes were given again and again";
        for (const Planned& planned : kFiles)
            if (!planned.deleted) {
                EXPECT_TRUE(right.count(std::string(planned.folder) + planned.name))
                    << planned.folder << planned.name << " did not come back right";
            }
    }
}

// A folder of long-named photos copied one by one: each time its entries filled a cluster it
// took the next free one, after the photos' clusters, and a long name often runs on from one
// of its clusters into the next. MISC, made before the photos, lies between its clusters.
struct PhotoFolder {
    std::vector<std::string> names;  // keep the planned names alive
    std::vector<Planned> files;
};

const PhotoFolder& photoFolder()
{
    static PhotoFolder folder = [] {
        PhotoFolder made;
        for (int i = 0; i < 24; ++i) {
            char name[128];
            std::snprintf(name, sizeof name, "Holiday at the lake - photo %03d of the long afternoon walk.jpg", i);
            made.names.emplace_back(name);
        }
        made.files.push_back({"MISC/", "notes.txt", 1500, false});
        for (std::size_t i = 0; i < made.names.size(); ++i)
            made.files.push_back({"DCIM/100CAMERA/", made.names[i].c_str(), 2000 + 97 * i, i % 2 == 1});
        return made;
    }();
    return folder;
}

const Fixture& photoFixture(const Card& card)
{
    static std::map<std::string, Fixture> made;
    const auto found = made.find(card.name);
    if (found != made.end())
        return found->second;
    return made.emplace(card.name, makeFixture(card, photoFolder().files, "photo folder card v1, seed 58, 64M",
                                               "engine-photo-folder-")).first->second;
}

// Zeroes everything in front of the first folder: the FATs, and the boot sector with its
// backup and FSInfo when asked.
void loseFATs(const std::string& path, bool fat32, bool bootSectorToo)
{
    FatImage image(path);
    const Geometry geometry(image, fat32);
    const std::uint64_t reserved = std::uint64_t{image.readWord(14)} * 512;
    const std::uint64_t end = fat32 ? geometry.dataOffset : geometry.rootOffset;
    const std::uint64_t from = bootSectorToo ? 0 : reserved;
    image.write(from, std::vector<std::uint8_t>(end - from, 0));
    EXPECT_TRUE(image.good());
}

TEST(LostFolders, HostileAFoldersLaterClustersJoinItWhenTheFATsAreGone)
{
    struct Damage {
        const char* name;
        bool bootSectorToo;
        Mode mode;
    };
    const Damage damages[] = {
        {"boot sector and FATs zeroed", true, {2, 2}},
        {"FATs zeroed", false, {1, 0}},
        {"FATs zeroed", false, {1, 1}},
        {"FATs zeroed", false, {2, 2}},
    };
    const std::vector<Planned>& files = photoFolder().files;
    for (const Card& card : kCards) {
        const Fixture& f = photoFixture(card);
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << card.name << " not made: " << f.problem;
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(card.name) + ", " + damage.name + ", " + modeName(damage.mode));
            KvTest::TempFolder folder;
            const std::string copy = copyOf(folder, f.image);
            loseFATs(copy, card.fat32, damage.bootSectorToo);
            RecordingListener listener;
            EXPECT_EQ(FATFiles::scanAt(copy, listener, damage.mode.level, damage.mode.option), Utils::resOK);
            std::set<std::string> right;
            for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener)) {
                const OfferedFile& file = listener.files[i];
                const std::string* own = FATFiles::originalOf(f.digests, files, file);
                if (own && *own == digest)
                    right.insert(file.path + file.name);
                else if (!file.doubtful)
                    ADD_FAILURE() << "whole and vouched for, but not the bytes of its original: " << file.path
                                  << file.name;
            }
            // Every live photo at its own path and under its whole long name.
            for (const Planned& planned : files)
                if (!planned.deleted) {
                    EXPECT_TRUE(right.count(std::string(planned.folder) + planned.name))
                        << planned.folder << planned.name << " did not come back right at its path";
                }
        }
    }
}

// Two folders filled in turns, one file at a time into each, on a FAT32 card of 512-byte
// clusters: each time a folder's entries filled a cluster it took the next free one, so each
// folder's later clusters lie among the other's. Without the FATs only the entries at a
// cluster's edge can tell whose a later cluster is: a long name cut there goes on in it.
struct TurnsCard {
    const char* name;
    std::vector<std::string> names;  // keep the planned names alive
    std::vector<Planned> files;
    // How many of each folder's files, from its first, its clusters prove its own.
    std::size_t provenPerFolder;
};

const char* const kTurnFolders[] = {"DCIM/100CAMERA/", "MISC/"};

std::vector<TurnsCard> turnsCards()
{
    std::vector<TurnsCard> cards(3);
    const auto plan = [](TurnsCard& card, std::size_t folder, const std::string& name, std::size_t size) {
        card.names.push_back(name);
        card.files.push_back({kTurnFolders[folder], nullptr, size, false});
    };
    const auto alternate = [&](TurnsCard& card, const char* const formats[2], int from, int to) {
        for (int i = from; i <= to; ++i)
            for (std::size_t folder = 0; folder < 2; ++folder) {
                char name[64];
                std::snprintf(name, sizeof name, formats[folder], i);
                plan(card, folder, name, 300 + 37 * static_cast<std::size_t>(i) + 11 * folder);
            }
    };
    // Names of one long-name part: every cluster edge falls between two files, so nothing
    // tells which folder a later cluster continues.
    cards[0].name = "every edge between two files";
    const char* const shortNames[2] = {"Photo-%02d.jpeg", "Notes-%02d.jpeg"};
    alternate(cards[0], shortNames, 1, 21);
    cards[0].provenPerFolder = 7;
    // Each first cluster ends inside a long name whose short name is IMG_20~1.JPG in both
    // folders, with the same number of parts: the rest of the name fits either folder.
    cards[1].name = "first clusters end inside long names of one short name";
    const char* const holiday[2] = {"Holiday photo %02d.jpg", "Holiday photo %02d.jpg"};
    alternate(cards[1], holiday, 1, 4);
    plan(cards[1], 0, "IMG_20240714_101500_HDR_portrait.jpg", 3000);
    plan(cards[1], 1, "IMG_20240714_183022_HDR_portrait.jpg", 3500);
    alternate(cards[1], holiday, 5, 7);
    cards[1].provenPerFolder = 4;
    // Names of two parts: the first clusters end inside a name each folder's second cluster
    // completes, the second clusters between two files.
    cards[2].name = "long names cut at the edges";
    const char* const longNames[2] = {"Camera picture %02d.jpg", "Notes picture %02d.jpg"};
    alternate(cards[2], longNames, 1, 20);
    cards[2].provenPerFolder = 10;
    for (TurnsCard& card : cards)
        for (std::size_t i = 0; i < card.files.size(); ++i)
            card.files[i].name = card.names[i].c_str();
    return cards;
}

// Whether name is a short name made for the long one: the first letters of its base and of
// its extension in capitals, with "~" and a number between ("IMG_20~1.JPG").
bool isShortNameOf(const std::string& name, const std::string& longName)
{
    std::string upper;
    for (char c : longName)
        if (c != ' ')
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::size_t tilde = name.find('~');
    const std::size_t dot = name.rfind('.');
    const std::size_t longDot = upper.rfind('.');
    if (tilde == std::string::npos || dot == std::string::npos || dot < tilde || longDot == std::string::npos)
        return false;
    return upper.compare(0, tilde, name, 0, tilde) == 0 &&
           upper.substr(longDot + 1, 3) == name.substr(dot + 1);
}

TEST(LostFolders, HostileTwoFoldersFilledInTurnsGiveNoFileAnotherFoldersPlaceNameOrBytes)
{
    const Card& card = kCards[1];
    const Mode modes[] = {{1, 0}, {1, 1}, {2, 2}};
    const std::vector<TurnsCard> cards = turnsCards();
    for (std::size_t row = 0; row < cards.size(); ++row) {
        const TurnsCard& turns = cards[row];
        const Fixture f = makeFixture(card, turns.files, std::string("folders in turns v1, seed 58, 64M, ") + turns.name,
                                      "engine-folders-in-turns-" + std::to_string(row) + "-");
        if (!f.problem.empty())
            KV_SKIP_OR_FAIL() << turns.name << " not made: " << f.problem;
        std::map<std::string, std::string> byDigest;  // the full path of each original
        for (const auto& [path, digest] : f.digests)
            byDigest[digest] = path;
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(turns.name) + ", FATs zeroed, " + modeName(mode));
            KvTest::TempFolder folder;
            const std::string copy = copyOf(folder, f.image);
            loseFATs(copy, card.fat32, false);
            RecordingListener listener;
            EXPECT_EQ(FATFiles::scanAt(copy, listener, mode.level, mode.option), Utils::resOK);
            std::set<std::string> back;  // originals whole with their own bytes
            std::set<std::string> atTheirPath;
            std::size_t wrong = 0;
            for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener)) {
                const OfferedFile& file = listener.files[i];
                const auto original = byDigest.find(digest);
                const std::string at = file.path + file.name;
                if (original == byDigest.end()) {
                    ++wrong;
                    ADD_FAILURE() << at << ": the bytes of no original";
                    continue;
                }
                const std::string& own = original->second;
                const std::string ownName = own.substr(own.rfind('/') + 1);
                // In a folder of the card only at its own path; in a lost folder under its own
                // long name, or its short name where the long one began in another cluster.
                const bool right = file.path.rfind("lost-folder-", 0) == 0
                                       ? file.name == ownName || isShortNameOf(file.name, ownName)
                                       : at == own;
                if (!right) {
                    ++wrong;
                    ADD_FAILURE() << at << ": the bytes of " << own;
                    continue;
                }
                back.insert(own);
                if (at == own)
                    atTheirPath.insert(own);
            }
            std::cout << turns.name << ", " << modeName(mode) << ": " << atTheirPath.size() << " of "
                      << turns.files.size() << " at their path, " << back.size() - atTheirPath.size()
                      << " in lost folders, " << wrong << " wrong\n";
            // Reading the data area, every file comes back with its own bytes, and what the
            // clusters prove stays in its folder.
            if (mode.option == 0)
                continue;
            EXPECT_EQ(back.size(), turns.files.size());
            std::map<std::string, std::size_t> seen;
            for (const Planned& planned : turns.files) {
                if (seen[planned.folder]++ < turns.provenPerFolder) {
                    EXPECT_TRUE(atTheirPath.count(std::string(planned.folder) + planned.name))
                        << planned.folder << planned.name << " not at its path";
                }
            }
        }
    }
}

// A FAT16 card (2 KiB clusters) where a live file took a deleted file's clusters: GONE.DAT
// (clusters 300-302) was deleted, then TAKEN.JPG was copied into SUB and took them. The
// sector of SUB that holds TAKEN.JPG's entry is zeroed, and so is the FAT sector over
// clusters 256-511 in both copies, so that the FAT shows GONE.DAT's clusters free and no
// entry claims them; BIG.BIN's chain runs on into that sector. GONE.DAT's run is guessed
// over them and ends where PAD.BIN begins, which proves nothing: it must not come back whole
// and vouched for with TAKEN.JPG's bytes. LATE.DAT, deleted from clusters 512-521, lies under
// a FAT sector that is all zeros because its clusters are free (nothing leads into it): it
// comes back whole and right (in doubt: its random bytes cannot prove its run). Two small
// files in front make the FAT's census believe the damaged copies; without them it believes
// neither.
struct TakenCard {
    const char* name;
    std::vector<Planned> files;  // the root's in the order copied, then SUB's
};

std::vector<TakenCard> takenCards()
{
    const auto files = [](std::size_t smallFiles) {
        std::vector<Planned> planned;
        const char* const small[] = {"S1.TXT", "S2.TXT"};
        for (std::size_t i = 0; i < smallFiles; ++i)
            planned.push_back({"", small[i], 2048 - 100, false});
        // SUB takes cluster 2, the small files the next ones: BIG.BIN ends at cluster 299.
        planned.push_back({"", "BIG.BIN", (297 - smallFiles) * 2048 - 100, false});
        planned.push_back({"", "GONE.DAT", 3 * 2048 - 100, true});
        planned.push_back({"", "PAD.BIN", 209 * 2048 - 100, false});
        planned.push_back({"", "LATE.DAT", 10 * 2048 - 100, true});
        planned.push_back({"SUB/", "TAKEN.JPG", 3 * 2048 - 100, false});
        return planned;
    };
    return {{"FAT believed", files(2)}, {"FAT copies not believed", files(0)}};
}

std::string makeTakenCard(const std::string& dir, const std::vector<Planned>& files)
{
    std::string problem = FATFiles::writeSources(dir, files);
    const std::string image = dir + "/card.img";
    std::vector<std::vector<std::string>> steps = {
        {"truncate", "-s", "64M", image},
        {"mkfs.vfat", "-F", "16", "-s", "4", "-n", "CARD16", image},
        {"mmd", "-i", image, "::/SUB"},
        {"mcopy", "-i", image},
        {"mdel", "-i", image},
    };
    for (const Planned& file : files) {
        const std::string onCard = std::string("::/") + file.folder + file.name;
        const std::string source = dir + "/sources/" + FATFiles::localName(file);
        if (*file.folder)
            steps.push_back({"mcopy", "-i", image, source, onCard});
        else
            steps[3].push_back(source);
        if (file.deleted)
            steps[4].push_back(onCard);
    }
    steps[3].push_back("::/");
    for (const auto& step : steps)
        if (problem.empty())
            problem = run(step);
    return problem;
}

TEST(LostFATSector, HostileADeletedRunOverClustersWhoseFATSectorIsLostIsNotVouchedFor)
{
    const Card& card = kCards[0];
    for (const TakenCard& taken : takenCards()) {
        std::ostringstream recipe;
        recipe << "taken clusters v2, 64M -F 16 -s 4, SUB, root files, del, SUB files; " << FATFiles::kSourcesRecipe;
        for (const Planned& file : taken.files)
            recipe << ' ' << file.folder << file.name << ' ' << file.size << (file.deleted ? "d" : "");
        const KvTest::CachedFixture cached =
            KvTest::cachedFixture("engine-lost-fat-sector-" + std::to_string(taken.files.size()), recipe.str(),
                                  {"truncate", "mkfs.vfat", "mmd", "mcopy", "mdel"},
                                  [&](const std::string& dir) { return makeTakenCard(dir, taken.files); });
        if (!cached.problem.empty())
            KV_SKIP_OR_FAIL() << taken.name << ": card not made: " << cached.problem;
        std::string problem;
        const std::map<std::string, std::string> digests = FATFiles::sourceDigests(cached.folder, taken.files, problem);
        ASSERT_EQ(problem, "");
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(taken.name) + ", " + modeName(mode));
            KvTest::TempFolder folder;
            const std::string copy = copyOf(folder, cached.folder + "/card.img");
            {
                FatImage image(copy);
                const Geometry geometry(image, card.fat32);
                const std::uint64_t gone = findEntry(image, geometry.rootOffset, 32, "\xE5ONE    DAT");
                const std::uint64_t sub = findEntry(image, geometry.rootOffset, 32, "SUB        ");
                ASSERT_NE(gone, 0u);
                ASSERT_NE(sub, 0u);
                const std::uint64_t subSector = geometry.clusterOffset(firstClusterAt(image, sub));
                const std::uint64_t takenEntry = findEntry(image, subSector, 1, "TAKEN   JPG");
                ASSERT_NE(takenEntry, 0u);
                const std::uint32_t first = firstClusterAt(image, gone);
                ASSERT_EQ(firstClusterAt(image, takenEntry), first) << "TAKEN.JPG did not take GONE.DAT's clusters";
                const std::uint64_t fatSector = first * 2 / 512;
                ASSERT_NE(fatSector, 0u);
                const std::uint64_t reserved = image.readWord(14);
                const std::uint64_t perFAT = image.readWord(22);
                const std::vector<std::uint8_t> zeros(512, 0);
                for (std::uint64_t copyIndex = 0; copyIndex < 2; ++copyIndex)
                    image.write((reserved + copyIndex * perFAT + fatSector) * 512, zeros);
                image.write(subSector, zeros);
                ASSERT_TRUE(image.good());
            }
            RecordingListener listener;
            EXPECT_EQ(FATFiles::scanAt(copy, listener, mode.level, mode.option), Utils::resOK);
            for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener, true)) {
                const OfferedFile& file = listener.files[i];
                const std::string* own = FATFiles::originalOf(digests, taken.files, file);
                EXPECT_TRUE(own && *own == digest)
                    << "whole and vouched for, but not the bytes of its original: " << file.path << file.name;
            }
            bool late = false;
            for (const auto& [i, digest] : FATFiles::digestsOfWholeFiles(folder, listener)) {
                const std::string* own = FATFiles::originalOf(digests, taken.files, listener.files[i]);
                late = late || (own && *own == digest && own == &digests.at("LATE.DAT"));
            }
            EXPECT_TRUE(late) << "LATE.DAT, under a FAT sector of free clusters, did not come back whole";
        }
    }
}

} // namespace
