// kvtool on FAT volumes made by mkfs.vfat and mtools and then damaged as cards are damaged:
// a boot sector with one wrong field (its FAT count one short among them), a stale copy of a
// folder's cluster in free space, a folder whose "." entry is off by one cluster, a lost boot
// sector and lost FATs, deleted entries that claim 4 GiB from a live file's first cluster, and
// a doubtful file beside a healthy one that bears its ".partial" name. Besides volumes that
// hold a bit of everything, a camera's card (DCIM, and its 100CAMERA made next) and a card
// whose DCIM holds the photos itself take a boot sector whose cluster size is doubled or
// halved: nothing but the cluster after DCIM's, or the files' chains, tells the cluster size
// there. A camera's card also
// takes a camera folder whose "." is off by one or seven clusters, a photo whose first
// cluster one changed byte makes a free one, and a stale entry behind its folder's end mark
// whose clusters are free. A camera's card filled after deletions (some photos in two pieces)
// takes one bad sector in its camera folder, with and without a filled root sector after the
// root's end mark and two bent first clusters, and the filled root sector alone. Each volume
// is read three ways (scan --fs; scan --fs --level 2
// --option 2; recover --fs=extended; the small cards made for the cluster size recover
// --fs=normal in the place of the last, the others with a wrong cluster size and the other
// camera's cards that as well) and checked against the SHA-256 of the originals put on it:
// no file is reported saved with bytes that are not its own original's, every live file the
// card still holds comes back whole under its own path, and no more is written than the
// volume holds.

#include "FsReadBack.h"

#include "core/tests/TestFolders.h"
#include "testsupport/CardImage.h"
#include "testsupport/FatImage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KvTest::FatImage;

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin";

// ---------------------------------------------------------------------------------------
// The volumes before damage.

// What a volume holds: a bit of everything (files in the root, MISC, DCIM/100CAMERA with
// long-named photos, deleted files); a camera's card (DCIM at cluster 2, the photos in its
// 100CAMERA at cluster 3, a deleted photo in the root); DCIM at cluster 2 with the photos
// itself and a deleted photo in the root; a camera's card filled after deletions, so that
// some photos lie in two pieces.
// A card with its files in the root only (clips, notes, a ".JPG" that holds a PNG, an MP4 that
// begins with a "free" atom), no folder.
// A card filled by copies and deletions as a camera shoots and deletes, so that a photo's
// first piece is followed by the middle of a photo whose start lies before it.
// Folders in the root, a few files in each, and none in the root itself, as a person's card of
// documents and pictures.
enum class CardPlan {
    everything,
    camera,
    cameraAndNotes,
    photosInDCIM,
    cameraAfterDeletions,
    rootOnly,
    shotAndDeleted,
    foldersInRoot
};

struct Geometry {
    const char* name;       // in test names
    const char* fatType;    // mkfs.vfat -F; empty: mkfs.vfat's choice for a floppy
    std::uint32_t sizeKiB;
    std::uint32_t sectorsPerCluster;
    CardPlan plan = CardPlan::everything;
};

const Geometry kFloppy{"fat12_floppy", "", 1440, 1};
const Geometry kFat32Small{"fat32_512", "32", 40 * 1024, 1};
const Geometry kFat16Mid{"fat16_4k", "16", 24 * 1024, 8};
const Geometry kFat16Large{"fat16_32k", "16", 130 * 1024, 64};
// Small cards for a wrong cluster size: FAT12 of 1 KiB clusters, and FAT16 of 512 B, 2, 8
// and 32 KiB clusters (as small as FAT16's 4,085 clusters at the least allow).
const Geometry kFat12Camera{"fat12_1k_camera", "12", 4 * 1024, 2, CardPlan::camera};
const Geometry kFat16SmallCamera{"fat16_512_camera", "16", 8 * 1024, 1, CardPlan::camera};
const Geometry kFat16TwoCamera{"fat16_2k_camera", "16", 16 * 1024, 4, CardPlan::camera};
const Geometry kFat16EightCamera{"fat16_8k_camera", "16", 40 * 1024, 16, CardPlan::camera};
const Geometry kFat16LargeCamera{"fat16_32k_camera", "16", 130 * 1024, 64, CardPlan::camera};
const Geometry kFat12InDCIM{"fat12_1k_dcim", "12", 4 * 1024, 2, CardPlan::photosInDCIM};
const Geometry kFat16SmallInDCIM{"fat16_512_dcim", "16", 8 * 1024, 1, CardPlan::photosInDCIM};
const Geometry kFat16LargeInDCIM{"fat16_32k_dcim", "16", 130 * 1024, 64, CardPlan::photosInDCIM};
// A camera's FAT32 card of 4 KiB clusters: FAT32 needs 65,525 clusters at the least.
const Geometry kFat32Camera{"fat32_4k_camera", "32", 288 * 1024, 8, CardPlan::camera};
// A camera's FAT16 cards of 2 and 4 KiB clusters, filled after deletions; and one of 10 MiB,
// quicker to read under the sanitizers.
const Geometry kFat16TwoFragmented{"fat16_fragmented_2k", "16", 32 * 1024, 4, CardPlan::cameraAfterDeletions};
const Geometry kFat16FourFragmented{"fat16_fragmented_4k", "16", 32 * 1024, 8, CardPlan::cameraAfterDeletions};
const Geometry kFat16SmallFragmented{"fat16_fragmented_2k_small", "16", 10 * 1024, 4, CardPlan::cameraAfterDeletions};
// A camera's cards whose camera folder's entries all lie in its first sector, with notes in
// the root: FAT16 of 2 KiB clusters; FAT32 of 512 B clusters, whose DCIM holds in its only
// sector the camera folder's entry.
const Geometry kFat16NotesCamera{"fat16_2k_camera_notes", "16", 10 * 1024, 4, CardPlan::cameraAndNotes};
const Geometry kFat32NotesCamera{"fat32_512_camera_notes", "32", 40 * 1024, 1, CardPlan::cameraAndNotes};
// A FAT16 card with its files in the root only, and a floppy so.
const Geometry kFat16RootOnly{"fat16_root_only_2k", "16", 16 * 1024, 4, CardPlan::rootOnly};
const Geometry kFloppyRootOnly{"fat12_floppy_root_only", "", 1440, 1, CardPlan::rootOnly};
// FAT16 of 32 MiB and 2 KiB clusters filled by copies and deletions only.
const Geometry kFat16ShotAndDeleted{"fat16_shot_and_deleted_2k", "16", 32 * 1024, 4, CardPlan::shotAndDeleted};
// FAT32 of 512 B clusters with its files in folders of the root, whose entries all lie in the
// root's one sector.
const Geometry kFat32FoldersInRoot{"fat32_512_folders_in_root", "32", 40 * 1024, 1, CardPlan::foldersInRoot};

std::uint32_t clusterBytes(const Geometry& g)
{
    return g.sectorsPerCluster * 512;
}

// A file put on the volume: its folder ("" or ending in "/"), name, size, and whether it is
// deleted again at the end, or (deletedEarly) once the last file so marked is copied.
struct CardFile {
    std::string folder;
    std::string name;
    std::uint32_t size = 0;
    bool deleted = false;
    bool deletedEarly = false;
    // Deleted right after the file of this index is copied (-1: as deletedEarly says).
    int deletedAfter = -1;
};

// Long names, as cameras and people write them, so that a folder of photos takes several
// clusters (nine entries a photo).
std::string photoName(std::uint32_t i)
{
    char name[160];
    std::snprintf(name, sizeof name,
                  "Holiday at the lake - photo %03u of the long afternoon walk along the northern shore.jpg", i);
    return name;
}

// The folders made first, in this order (the first at cluster 2, the next at cluster 3).
std::vector<std::string> foldersFor(const Geometry& g)
{
    switch (g.plan) {
    case CardPlan::everything:
        return {"DCIM", "DCIM/100CAMERA", "MISC"};
    case CardPlan::camera:
    case CardPlan::cameraAndNotes:
    case CardPlan::cameraAfterDeletions:
        return {"DCIM", "DCIM/100CAMERA"};
    case CardPlan::photosInDCIM:
        return {"DCIM"};
    case CardPlan::rootOnly:
    case CardPlan::shotAndDeleted:
        return {};
    case CardPlan::foldersInRoot:
        return {"DOCS", "PHOTOS", "MUSIC", "NOTES"};
    }
    return {};
}

// A camera's photos in the folder, behind a photo in the root that is deleted again: a
// third of them fill part of a cluster, the others two or three clusters.
std::vector<CardFile> photosFor(const Geometry& g, const std::string& folder)
{
    const std::uint32_t cluster = clusterBytes(g);
    std::vector<CardFile> files;
    files.push_back({"", "IMG_0001.JPG", cluster * 3 + 100, true});
    for (std::uint32_t i = 2; i <= 9; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "IMG_%04u.JPG", i);
        files.push_back({folder, name, cluster * (i % 3) + cluster / 2 + 37 * i, false});
    }
    return files;
}

// A camera's folder after deletions: 30 fillers of three clusters less 100 bytes, every second
// one deleted; then 60 photos of five clusters and up to 1,000 bytes, the first ones in two
// pieces in the fillers' holes; then the other fillers deleted.
std::vector<CardFile> photosAfterDeletionsFor(const Geometry& g)
{
    const std::uint32_t cluster = clusterBytes(g);
    std::vector<CardFile> files;
    for (std::uint32_t i = 1; i <= 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "FILL%04u.JPG", i);
        files.push_back({"DCIM/100CAMERA/", name, cluster * 3 - 100, true, i % 2 == 0});
    }
    for (std::uint32_t i = 1; i <= 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "IMG_%04u.JPG", i);
        files.push_back({"DCIM/100CAMERA/", name, cluster * 5 + 1 + (i * 397) % 1000, false});
    }
    return files;
}

// Twenty files in the root, none of a kind whose name tells its first bytes but two: clips and
// notes of one to three clusters, a ".JPG" that holds a PNG, an MP4 that begins with "free".
std::vector<CardFile> rootFilesFor(const Geometry& g)
{
    const std::uint32_t cluster = clusterBytes(g);
    std::vector<CardFile> files;
    for (std::uint32_t i = 1; i <= 18; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i % 2 ? "CLIP%04u.MOV" : "NOTE%04u.TXT", i);
        files.push_back({"", name, cluster * (i % 3) + 77 * i, false});
    }
    files.push_back({"", "PNGPHOTO.JPG", cluster * 2 + 300, false});
    files.push_back({"", "FREEATOM.MP4", cluster * 3 + 500, false});
    return files;
}

// Ten photos of three clusters, every second one deleted; P0.JPG of five clusters takes the
// first hole and two clusters of the next; F01 and F03 deleted; R0.JPG of six clusters takes
// F01's clusters and F03's, right behind P0's first piece; S0.JPG takes F03's entry. Nothing
// but P0's own entry then names a cluster from P0's start to R0's last.
std::vector<CardFile> shotAndDeletedFor(const Geometry& g)
{
    const std::uint32_t cluster = clusterBytes(g);
    std::vector<CardFile> files;
    for (std::uint32_t i = 1; i <= 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02u.JPG", i);
        files.push_back({"", name, cluster * 3 - 200, true, false, i % 2 == 0 ? 9 : 10});
        if (i % 2 == 1 && i > 3)
            files.back().deleted = false;
    }
    files.push_back({"", "P0.JPG", cluster * 5 - 300, false});
    files.push_back({"", "R0.JPG", cluster * 6 - 400, false});
    files.push_back({"", "S0.JPG", cluster - 100, false});
    return files;
}

// Copied in this order; the deleted ones removed at the end, so every file lies in one piece
// and the deleted ones keep their bytes (but for the card filled after deletions).
std::vector<CardFile> planFor(const Geometry& g)
{
    if (g.plan == CardPlan::cameraAfterDeletions)
        return photosAfterDeletionsFor(g);
    if (g.plan == CardPlan::camera)
        return photosFor(g, "DCIM/100CAMERA/");
    if (g.plan == CardPlan::cameraAndNotes) {
        // The camera's photos, and notes of three clusters in the root: the only live file
        // outside the camera folder.
        std::vector<CardFile> files = photosFor(g, "DCIM/100CAMERA/");
        files.push_back({"", "NOTES.TXT", clusterBytes(g) * 3 - 100, false});
        return files;
    }
    if (g.plan == CardPlan::photosInDCIM)
        return photosFor(g, "DCIM/");
    if (g.plan == CardPlan::rootOnly)
        return rootFilesFor(g);
    if (g.plan == CardPlan::shotAndDeleted)
        return shotAndDeletedFor(g);
    if (g.plan == CardPlan::foldersInRoot) {
        // Four files in each folder, of one to three clusters.
        const char* const folders[] = {"DOCS/", "PHOTOS/", "MUSIC/", "NOTES/"};
        std::vector<CardFile> files;
        for (std::uint32_t i = 0; i < 16; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, i % 2 ? "FILE%04u.JPG" : "FILE%04u.TXT", i);
            files.push_back({folders[i % 4], name, clusterBytes(g) * (i % 3) + 100 + 37 * i, false});
        }
        return files;
    }
    const std::uint32_t cluster = clusterBytes(g);
    std::vector<CardFile> files;
    files.push_back({"", "readme.txt", 700, false});
    // A hundred small files, deleted at the end.
    for (std::uint32_t i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "L%03u.TXT", i);
        files.push_back({"", name, 100 + i, true});
    }
    // A photo and, after it, a healthy file that bears its ".partial" name.
    files.push_back({"", "IMG.JPG", cluster * 5 / 2, false});
    files.push_back({"", "IMG.JPG.partial", cluster * 5 / 2 + 17, false});
    // A deleted file of four clusters, whose free run a stale folder copy can land in.
    files.push_back({"", "gone.bin", cluster * 7 / 2, true});
    // A live file of which a hundred copies are more than the volume holds.
    files.push_back({"", "big.bin", std::max(cluster * 3, g.sizeKiB * 1024 / 80), false});
    for (std::uint32_t i = 1; i <= 10; ++i)
        files.push_back({"MISC/", "note-" + std::to_string(i) + ".txt", i * cluster / 3 + 50, false});
    // Enough photos for two and a half clusters of the folder; every second one deleted.
    const std::uint32_t photos = std::max<std::uint32_t>(12, (cluster / 32 * 5 / 2 + 8) / 9);
    for (std::uint32_t i = 0; i < photos; ++i)
        files.push_back({"DCIM/100CAMERA/", photoName(i), 200 + (i * 397) % (cluster / 2 + 1), i % 2 == 1});
    files.push_back({"DCIM/", "cover.jpg", cluster * 3 / 2, false});
    return files;
}

std::string sourceName(std::size_t index)
{
    return "f" + std::to_string(index);
}

bool isJpegName(const std::string& name)
{
    return name.ends_with(".jpg") || name.ends_with(".JPG");
}

// Makes the volume in the fixture folder: card.img and sources/f<index> for each planned file.
// A photo begins as a JPEG does; the rest of every file is random.
std::string makeVolume(const Geometry& g, const std::vector<CardFile>& files, const std::string& folder)
{
    fs::create_directories(folder + "/sources");
    std::mt19937 random(69);
    const std::vector<std::uint8_t> jpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    const std::vector<std::uint8_t> pngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
    const std::vector<std::uint8_t> freeAtomStart = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0x18, 'f', 't', 'y', 'p'};
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<std::uint8_t> bytes(files[i].size);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        if (files[i].name == "PNGPHOTO.JPG")
            std::copy_n(pngStart.begin(), pngStart.size(), bytes.begin());
        else if (files[i].name == "FREEATOM.MP4")
            std::copy_n(freeAtomStart.begin(), freeAtomStart.size(), bytes.begin());
        else if (isJpegName(files[i].name))
            std::copy_n(jpegStart.begin(), std::min(jpegStart.size(), bytes.size()), bytes.begin());
        if (!KvTest::writeWholeFile(folder + "/sources/" + sourceName(i), bytes))
            return "cannot write a source";
    }
    std::vector<std::string> mkfs = {"mkfs.vfat"};
    if (*g.fatType)
        mkfs.insert(mkfs.end(), {"-F", g.fatType, "-s", std::to_string(g.sectorsPerCluster)});
    mkfs.insert(mkfs.end(), {"-C", "card.img", std::to_string(g.sizeKiB)});
    if (std::string problem = FsReadBack::toolStep(mkfs, folder); !problem.empty())
        return problem;
    std::vector<std::string> mmd = {"mmd", "-i", "card.img"};
    for (const std::string& made : foldersFor(g))
        mmd.push_back("::/" + made);
    if (mmd.size() > 3)
        if (std::string problem = FsReadBack::toolStep(mmd, folder); !problem.empty())
            return problem;
    const auto removeStep = [&](bool early) {
        std::vector<std::string> remove = {"mdel", "-i", "card.img"};
        for (const CardFile& file : files)
            if (file.deleted && file.deletedEarly == early && file.deletedAfter < 0)
                remove.push_back("::/" + file.folder + file.name);
        return remove.size() == 3 ? std::string() : FsReadBack::toolStep(remove, folder);
    };
    const auto removeAfter = [&](std::size_t copied) {
        std::vector<std::string> remove = {"mdel", "-i", "card.img"};
        for (const CardFile& file : files)
            if (file.deleted && file.deletedAfter == static_cast<int>(copied))
                remove.push_back("::/" + file.folder + file.name);
        return remove.size() == 3 ? std::string() : FsReadBack::toolStep(remove, folder);
    };
    std::size_t lastEarly = files.size();
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].deletedEarly)
            lastEarly = i;
    // mcopy names each copy after its target, one file a call; the long names need that.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::string problem = FsReadBack::toolStep(
                {"mcopy", "-i", "card.img", "sources/" + sourceName(i), "::/" + files[i].folder + files[i].name},
                folder);
            !problem.empty())
            return problem;
        if (i == lastEarly)
            if (std::string problem = removeStep(true); !problem.empty())
                return problem;
        if (std::string problem = removeAfter(i); !problem.empty())
            return problem;
    }
    return removeStep(false);
}

struct Original {
    CardFile file;
    std::string sha256;
};

struct BaseVolume {
    std::string problem;
    std::string image;
    std::vector<Original> originals;
};

const BaseVolume& baseVolume(const Geometry& g)
{
    static std::mutex lock;
    static std::map<std::string, BaseVolume> made;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = made.find(g.name); found != made.end())
        return found->second;
    BaseVolume& volume = made[g.name];
    const std::vector<CardFile> files = planFor(g);
    std::ostringstream recipe;
    recipe << "damaged-fat-volumes v2 seed 69, photos begin as JPEGs; mkfs.vfat -F '" << g.fatType << "' -s " << g.sectorsPerCluster
           << " -C card.img " << g.sizeKiB << "; mmd";
    for (const std::string& made : foldersFor(g))
        recipe << ' ' << made;
    recipe << ';';
    for (const CardFile& file : files)
        recipe << ' ' << file.folder << file.name << ' ' << file.size << (file.deleted ? "d" : "")
               << (file.deletedEarly ? "e" : "")
               << (file.deletedAfter >= 0 ? "a" + std::to_string(file.deletedAfter) : std::string());
    const KvTest::CachedFixture fixture =
        KvTest::cachedFixture(std::string("damaged-fat-") + g.name, recipe.str(), {"mkfs.vfat", "mmd", "mcopy", "mdel"},
                              [&](const std::string& folder) { return makeVolume(g, files, folder); });
    volume.problem = fixture.problem;
    if (!volume.problem.empty())
        return volume;
    volume.image = fixture.folder + "/card.img";
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i)
        paths.push_back(fixture.folder + "/sources/" + sourceName(i));
    const std::map<std::string, std::string> digests = KvTest::sha256Of(paths);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto digest = digests.find(paths[i]);
        if (digest == digests.end()) {
            volume.problem = "sha256sum did not read every source";
            return volume;
        }
        volume.originals.push_back({files[i], digest->second});
    }
    return volume;
}

// ---------------------------------------------------------------------------------------
// The damage, done to a sparse copy of the volume.

enum class Damage {
    sectorsPerClusterDoubled,
    sectorsPerClusterHalved,
    oneMoreReservedSector,
    fatSizeEightSectorsShort,
    fatSizeEightSectorsLong,
    staleFolderCopyInFreeSpace,
    dotEntryOffByOne,
    bootSectorsAndFATsLost,
    bootSectorsAndFATsLostAndAPhotoBent,
    deletedEntriesClaimALiveFile,
    doubtfulFileBesideItsPartialName,
    cameraFolderDotOffByOne,
    cameraFolderDotOffBySeven,
    liveFirstClusterMadeFree,
    staleEntryAfterTheEndMark,
    cameraFolderSecondSectorZeroed,
    secondSectorZeroedAndUnusedRootSectorFilled,
    firstClustersBentBesideAPhantom,
    unusedRootSectorFilledWithFF,
    unusedRootSectorFilledAtRandom,
    bothFATsZeroed,
    bootSectorsAndBothFATsZeroed,
    cameraFolderSectorAndItsFATSectorZeroed,
    usedRootSectorFilledAtRandom,
    bootSectorZeroed,
    folderBitOnARootFile,
    firstFATCopysFirstSectorAtRandom,
    fatCountOneShort,
    cameraFolderLoops,
};

// A camera that deleted its last two photos and then wrote its folder's end anew: IMG_0008's
// slot is cleared, the folder's end mark, and IMG_0009's entry behind it keeps its name while
// its clusters are free, and erased (a card reads zeros from blocks it discarded).
std::string staleEntryAfterTheEndMark(const std::string& image)
{
    std::uint64_t eighth = 0;
    std::uint64_t ninth = 0;
    std::vector<std::uint64_t> ninthClusters;
    std::size_t clusterBytes = 0;
    {
        FatImage fat(image);
        const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
        if (!fat.good() || camera == 0)
            return "DCIM/100CAMERA not found";
        eighth = fat.findEntry(camera, "IMG_0008JPG");
        ninth = fat.findEntry(camera, "IMG_0009JPG");
        if (eighth == 0 || ninth == 0)
            return "IMG_0008.JPG or IMG_0009.JPG not found";
        for (const std::uint32_t cluster : fat.chain(fat.firstCluster(ninth)))
            ninthClusters.push_back(fat.clusterOffset(cluster));
        clusterBytes = fat.clusterSize();
    }
    if (std::string problem = FsReadBack::toolStep(
            {"mdel", "-i", image, "::/DCIM/100CAMERA/IMG_0008.JPG", "::/DCIM/100CAMERA/IMG_0009.JPG"},
            fs::path(image).parent_path().string());
        !problem.empty())
        return problem;
    FatImage fat(image);
    fat.write(eighth, std::vector<std::uint8_t>(32, 0));
    fat.write(ninth, {'I'});
    for (const std::uint64_t offset : ninthClusters)
        fat.write(offset, std::vector<std::uint8_t>(clusterBytes, 0));
    return {};
}

// A bad sector of the camera folder, read as zeros: its second sector, whose entries are
// lost (named in notHeld). A second volume rebuilt from the folders alone reads the photos
// named in its first sector, some of which lie in two pieces, as if they lay in one.
std::string zeroCameraFolderSecondSector(FatImage& fat, std::set<std::string>& notHeld)
{
    const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
    if (camera == 0)
        return "DCIM/100CAMERA not found";
    const std::uint64_t second = fat.clusterOffset(camera) + 512;
    for (const std::string& name : fat.liveNamesIn(second))
        notHeld.insert(name);
    fat.write(second, std::vector<std::uint8_t>(512, 0));
    return {};
}

// The root's fourth sector, after its end mark (no entry lives there), filled.
std::string fillUnusedRootSector(FatImage& fat, std::uint8_t value, bool atRandom)
{
    const std::uint64_t sector = (std::uint64_t{fat.rootStart} + 3) * 512;
    if (fat.fatBits == 32 || fat.rootEntries < 4 * 16 || !fat.liveNamesIn(fat.rootStart * 512ull + 3 * 512).empty() ||
        fat.read(sector, 512) != std::vector<std::uint8_t>(512, 0))
        return "the root's fourth sector is no unused sector of a fixed root";
    std::vector<std::uint8_t> bytes(512, value);
    std::mt19937 random(4);
    if (atRandom)
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
    fat.write(sector, bytes);
    return {};
}

// Two photos whose first clusters one damaged entry each bends elsewhere: IMG_0005.JPG's into
// free space never written (zeros, a hundred clusters past the last in use),
// IMG_0006.JPG's into the middle of IMG_0030.JPG's clusters.
std::string bendTwoFirstClusters(FatImage& fat, std::set<std::string>& notHeld)
{
    const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
    const std::uint64_t fifth = camera == 0 ? 0 : fat.findEntry(camera, "IMG_0005JPG");
    const std::uint64_t sixth = camera == 0 ? 0 : fat.findEntry(camera, "IMG_0006JPG");
    const std::uint64_t thirtieth = camera == 0 ? 0 : fat.findEntry(camera, "IMG_0030JPG");
    if (fifth == 0 || sixth == 0 || thirtieth == 0)
        return "IMG_0005.JPG, IMG_0006.JPG or IMG_0030.JPG not found";
    std::uint32_t lastInUse = fat.clusterCount() + 1;
    while (lastInUse > 2 && fat.fatEntry(lastInUse) == 0)
        --lastInUse;
    const std::uint32_t unwritten = lastInUse + 100;
    const std::vector<std::uint32_t> inside = fat.chain(fat.firstCluster(thirtieth));
    if (fat.fatEntry(unwritten) != 0 || fat.read(fat.clusterOffset(unwritten), fat.clusterSize()) !=
                                            std::vector<std::uint8_t>(fat.clusterSize(), 0) ||
        inside.size() < 3)
        return "no unwritten free cluster, or IMG_0030.JPG holds fewer than three clusters";
    fat.setFirstCluster(fifth, unwritten);
    fat.setFirstCluster(sixth, inside[1]);
    // IMG_0030.JPG's clusters are named by two entries now: the card cannot tell whose they are.
    notHeld.insert({"IMG_0005.JPG", "IMG_0006.JPG", "IMG_0030.JPG"});
    return {};
}

// The first sector of both FAT copies, or of the boot sectors and both copies, zeroed.
void zeroFATs(FatImage& fat, bool bootSectorsToo)
{
    const std::uint64_t begin = bootSectorsToo ? 0 : std::uint64_t{fat.reserved} * 512;
    const std::uint64_t end = (std::uint64_t{fat.reserved} + std::uint64_t{fat.fats} * fat.fatSectors) * 512;
    fat.write(begin, std::vector<std::uint8_t>(end - begin, 0));
}

// The live files of the camera folder (the root, on a card without one) whose clusters lie
// in more than one piece: once no FAT names their clusters, nothing but a guess places their
// second piece.
std::string noteFragmentedFiles(FatImage& fat, std::set<std::string>& notHeld)
{
    const std::uint32_t folder = fat.folder("DCIM/100CAM~1");
    std::size_t fragmented = 0;
    for (const std::uint64_t at : fat.entriesOf(folder)) {
        const std::vector<std::uint8_t> entry = fat.read(at, 32);
        if (entry[0] == 0 || entry[0] == 0xE5 || entry[0] == '.' || entry[11] == 0x0F || (entry[11] & 0x18) != 0)
            continue;
        const std::vector<std::uint32_t> clusters = fat.chain(fat.firstCluster(at));
        for (std::size_t c = 1; c < clusters.size(); ++c)
            if (clusters[c] != clusters[c - 1] + 1) {
                std::string base(entry.begin(), entry.begin() + 8);
                std::string extension(entry.begin() + 8, entry.begin() + 11);
                base.erase(base.find_last_not_of(' ') + 1);
                extension.erase(extension.find_last_not_of(' ') + 1);
                notHeld.insert(extension.empty() ? base : base + "." + extension);
                ++fragmented;
                break;
            }
    }
    return fragmented == 0 ? "no file lies in two pieces" : std::string();
}

// The camera folder's second sector and the FAT sector (in both copies) that holds the entry
// of IMG_0004.JPG's first cluster, zeroed: the files named in the one and those whose chains
// pass through the other are not held.
std::string zeroCameraFolderSectorAndItsFATSector(FatImage& fat, std::set<std::string>& notHeld)
{
    const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
    const std::uint64_t fourth = camera == 0 ? 0 : fat.findEntry(camera, "IMG_0004JPG");
    if (fourth == 0)
        return "IMG_0004.JPG not found";
    const std::uint32_t entryBytes = fat.fatBits / 8;
    const std::uint32_t sectorOfFAT = fat.firstCluster(fourth) * entryBytes / 512;
    const std::uint32_t firstInSector = sectorOfFAT * 512 / entryBytes;
    const std::uint32_t lastInSector = firstInSector + 512 / entryBytes - 1;
    for (std::uint32_t i = 1; i <= 60; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "IMG_%04uJPG", i);
        const std::uint64_t at = fat.findEntry(camera, name);
        if (at == 0)
            continue;
        for (const std::uint32_t cluster : fat.chain(fat.firstCluster(at)))
            if (cluster >= firstInSector && cluster <= lastInSector) {
                char shown[16];
                std::snprintf(shown, sizeof shown, "IMG_%04u.JPG", i);
                notHeld.insert(shown);
                break;
            }
    }
    for (std::uint32_t copy = 0; copy < fat.fats; ++copy)
        fat.write((std::uint64_t{fat.reserved} + std::uint64_t{copy} * fat.fatSectors + sectorOfFAT) * 512,
                  std::vector<std::uint8_t>(512, 0));
    return zeroCameraFolderSecondSector(fat, notHeld);
}

// The root's second sector, whose entries are in use, filled at random: they are lost.
std::string fillUsedRootSector(FatImage& fat, std::set<std::string>& notHeld)
{
    const std::uint64_t sector = (std::uint64_t{fat.rootStart} + 1) * 512;
    const std::vector<std::string> names = fat.fatBits == 32 ? std::vector<std::string>{} : fat.liveNamesIn(sector);
    if (names.empty())
        return "the root's second sector names no live file";
    notHeld.insert(names.begin(), names.end());
    std::vector<std::uint8_t> bytes(512);
    std::mt19937 random(11);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    fat.write(sector, bytes);
    return {};
}

// The folder bit set on the entry of a short-named live file in the root's second sector: that
// file is lost (its entry reads as a folder's), the others named there are in doubt (the
// sector's damage may have changed them too), the rest of the volume is not.
std::string setFolderBitOnARootFile(FatImage& fat, std::set<std::string>& notHeld)
{
    const std::uint64_t sector = (std::uint64_t{fat.rootStart} + 1) * 512;
    const std::vector<std::uint8_t> bytes = fat.read(sector, 512);
    for (std::size_t at = 32; at < 512; at += 32) {
        const std::uint8_t first = bytes[at];
        const std::uint8_t attributes = bytes[at + 11];
        if (first == 0 || first == 0xE5 || bytes[at - 32 + 11] == 0x0F || (attributes & 0x18) != 0 ||
            FatImage::dword(bytes, at + 28) == 0)
            continue;
        if (fat.liveNamesIn(sector + at).empty())
            continue;
        const std::vector<std::string> names = fat.liveNamesIn(sector);
        notHeld.insert(names.begin(), names.end());
        fat.write(sector + at + 11, {static_cast<std::uint8_t>(attributes | 0x10)});
        return {};
    }
    return "the root's second sector names no short-named live file";
}

// Two folder entries written into the camera folder where its entries end, so that its
// folders loop: one names DCIM's cluster, the other the camera folder's own.
std::string loopTheCameraFolder(FatImage& fat)
{
    const std::uint32_t dcim = fat.folder("DCIM");
    const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
    if (dcim == 0 || camera == 0)
        return "DCIM/100CAMERA not found";
    std::vector<std::uint64_t> free;
    for (const std::uint64_t at : fat.entriesOf(camera))
        if (fat.read(at, 32) == std::vector<std::uint8_t>(32, 0))
            free.push_back(at);
    if (free.size() < 3)
        return "the camera folder has no room for two more entries";
    const auto folderEntry = [](const char* name, std::uint32_t cluster) {
        std::vector<std::uint8_t> entry(32, 0);
        std::copy(name, name + 11, entry.begin());
        entry[11] = 0x10;
        entry[26] = static_cast<std::uint8_t>(cluster);
        entry[27] = static_cast<std::uint8_t>(cluster >> 8);
        return entry;
    };
    fat.write(free[0], folderEntry("UP         ", dcim));
    fat.write(free[1], folderEntry("SELF       ", camera));
    return {};
}

// Damages the image; an empty text when done, else why it could not be. notHeld gets the
// names of the live files whose entries the damage destroyed or bent.
std::string damage(const std::string& image, Damage kind, std::set<std::string>& notHeld)
{
    if (kind == Damage::staleEntryAfterTheEndMark)
        return staleEntryAfterTheEndMark(image);
    FatImage fat(image);
    if (!fat.good())
        return "cannot read the volume's boot sector";
    switch (kind) {
    case Damage::sectorsPerClusterDoubled:
    case Damage::sectorsPerClusterHalved: {
        const std::uint32_t wrong = kind == Damage::sectorsPerClusterDoubled ? fat.sectorsPerCluster * 2
                                                                             : fat.sectorsPerCluster / 2;
        if (wrong == 0 || wrong > 128)
            return "the cluster size cannot change so";
        fat.writeBootField(13, wrong, 1);
        return {};
    }
    case Damage::oneMoreReservedSector:
        fat.writeBootField(14, fat.reserved + 1, 2);
        return {};
    case Damage::cameraFolderLoops:
        return loopTheCameraFolder(fat);
    case Damage::fatCountOneShort:
        // The volume's last FAT copy left out of the count: the root and the data area would
        // begin on it.
        fat.writeBootField(16, fat.fats - 1, 1);
        return {};
    case Damage::fatSizeEightSectorsShort:
    case Damage::fatSizeEightSectorsLong: {
        const std::uint32_t wrong = kind == Damage::fatSizeEightSectorsShort ? fat.fatSectors - 8 : fat.fatSectors + 8;
        if (fat.fatBits == 32)
            fat.writeBootField(36, wrong, 4);
        else
            fat.writeBootField(22, wrong, 2);
        return {};
    }
    case Damage::staleFolderCopyInFreeSpace: {
        // A copy of MISC's first cluster (its ".", ".." and file entries) lands in the second
        // cluster of the deleted gone.bin, whose free run now holds folder bytes.
        const std::uint32_t misc = fat.folder("MISC");
        const std::uint64_t gone = fat.findEntry(0, "?ONE    BIN");
        if (misc == 0 || gone == 0)
            return "MISC or the deleted gone.bin not found";
        const std::uint32_t first = fat.firstCluster(gone);
        if (fat.fatEntry(first + 1) != 0)
            return "the cluster behind gone.bin's first is not free";
        fat.write(fat.clusterOffset(first + 1), fat.read(fat.clusterOffset(misc), fat.clusterSize()));
        return {};
    }
    case Damage::dotEntryOffByOne: {
        const std::uint32_t misc = fat.folder("MISC");
        if (misc == 0)
            return "MISC not found";
        fat.setFirstCluster(fat.clusterOffset(misc), misc + 1);
        return {};
    }
    case Damage::bootSectorsAndFATsLostAndAPhotoBent: {
        // Before they are lost: cover.jpg's first cluster bent into free space never written.
        const std::uint32_t dcim = fat.folder("DCIM");
        const std::uint64_t cover = dcim == 0 ? 0 : fat.findEntry(dcim, "COVER   JPG");
        if (cover == 0)
            return "DCIM/cover.jpg not found";
        std::uint32_t lastInUse = fat.clusterCount() + 1;
        while (lastInUse > 2 && fat.fatEntry(lastInUse) == 0)
            --lastInUse;
        if (lastInUse + 100 >= fat.clusterCount() + 2 ||
            fat.read(fat.clusterOffset(lastInUse + 100), fat.clusterSize()) != std::vector<std::uint8_t>(fat.clusterSize(), 0))
            return "no unwritten cluster a hundred past the last in use";
        fat.setFirstCluster(cover, lastInUse + 100);
        notHeld.insert("cover.jpg");
        fat.write(0, std::vector<std::uint8_t>(std::size_t{fat.rootStart} * 512, 0));
        return {};
    }
    case Damage::bootSectorsAndFATsLost:
        // Both boot sectors (FAT32 keeps a copy in sector 6), the information sector and both
        // FATs: everything in front of the root folder.
        fat.write(0, std::vector<std::uint8_t>(std::size_t{fat.rootStart} * 512, 0));
        return {};
    case Damage::deletedEntriesClaimALiveFile: {
        const std::uint64_t big = fat.findEntry(0, "BIG     BIN");
        if (big == 0)
            return "big.bin not found";
        const std::uint32_t first = fat.firstCluster(big);
        std::size_t patched = 0;
        for (std::uint32_t i = 0; i < 100; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "?%03u    TXT", i);
            const std::uint64_t at = fat.findEntry(0, name);
            if (at == 0)
                continue;
            fat.setFirstCluster(at, first);
            fat.writeDword(at + 28, 0xFFFFFFFF);
            ++patched;
        }
        return patched == 100 ? std::string() : "not every deleted L file was found";
    }
    case Damage::cameraFolderDotOffByOne:
    case Damage::cameraFolderDotOffBySeven: {
        // 100CAMERA's "." names a cluster 1 or 7 further on; DCIM's entry leading to it and
        // its ".." stay right.
        const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
        if (camera == 0)
            return "DCIM/100CAMERA not found";
        fat.setFirstCluster(fat.clusterOffset(camera), camera + (kind == Damage::cameraFolderDotOffByOne ? 1 : 7));
        return {};
    }
    case Damage::liveFirstClusterMadeFree: {
        // One byte of IMG_0005.JPG's first-cluster field changed: the cluster it names now is
        // free, the second of the deleted IMG_0001.JPG's, whose bytes it still holds.
        const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
        const std::uint64_t photo = camera == 0 ? 0 : fat.findEntry(camera, "IMG_0005JPG");
        const std::uint64_t deleted = fat.findEntry(0, "?MG_0001JPG");
        if (photo == 0 || deleted == 0)
            return "IMG_0005.JPG or the deleted IMG_0001.JPG not found";
        const std::uint32_t free = fat.firstCluster(deleted) + 1;
        if (fat.fatEntry(free) != 0 || fat.firstCluster(photo) >> 8 != free >> 8)
            return "no free cluster one byte away from IMG_0005.JPG's first";
        fat.write(photo + 26, {static_cast<std::uint8_t>(free)});
        return {};
    }
    case Damage::staleEntryAfterTheEndMark:
        break;
    case Damage::cameraFolderSecondSectorZeroed:
        return zeroCameraFolderSecondSector(fat, notHeld);
    case Damage::secondSectorZeroedAndUnusedRootSectorFilled:
        if (std::string problem = fillUnusedRootSector(fat, 0xFF, false); !problem.empty())
            return problem;
        return zeroCameraFolderSecondSector(fat, notHeld);
    case Damage::firstClustersBentBesideAPhantom:
        if (std::string problem = bendTwoFirstClusters(fat, notHeld); !problem.empty())
            return problem;
        return zeroCameraFolderSecondSector(fat, notHeld);
    case Damage::unusedRootSectorFilledWithFF:
        return fillUnusedRootSector(fat, 0xFF, false);
    case Damage::unusedRootSectorFilledAtRandom:
        return fillUnusedRootSector(fat, 0, true);
    case Damage::bothFATsZeroed:
    case Damage::bootSectorsAndBothFATsZeroed:
        if (std::string problem = noteFragmentedFiles(fat, notHeld); !problem.empty())
            return problem;
        zeroFATs(fat, kind == Damage::bootSectorsAndBothFATsZeroed);
        return {};
    case Damage::cameraFolderSectorAndItsFATSectorZeroed:
        return zeroCameraFolderSectorAndItsFATSector(fat, notHeld);
    case Damage::usedRootSectorFilledAtRandom:
        return fillUsedRootSector(fat, notHeld);
    case Damage::bootSectorZeroed:
        fat.write(0, std::vector<std::uint8_t>(512, 0));
        return {};
    case Damage::folderBitOnARootFile:
        return setFolderBitOnARootFile(fat, notHeld);
    case Damage::firstFATCopysFirstSectorAtRandom: {
        // The second copy is whole: every file keeps its chain.
        std::vector<std::uint8_t> bytes(512);
        std::mt19937 random(4);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        fat.write(std::uint64_t{fat.reserved} * 512, bytes);
        return {};
    }
    case Damage::doubtfulFileBesideItsPartialName: {
        // IMG.JPG's last cluster leads back to its first: a chain nothing can vouch for.
        const std::uint64_t img = fat.findEntry(0, "IMG     JPG");
        if (img == 0)
            return "IMG.JPG not found";
        const std::vector<std::uint32_t> clusters = fat.chain(fat.firstCluster(img));
        if (clusters.size() < 2)
            return "IMG.JPG has fewer than two clusters";
        fat.setFatEntry(clusters.back(), clusters.front());
        return {};
    }
    }
    return "unknown damage";
}

// ---------------------------------------------------------------------------------------
// The ways kvtool reads a volume, and what each reports.

enum class Mode { scan, deepScan, recoverExtended, recoverNormal };

const char* modeName(Mode mode)
{
    switch (mode) {
    case Mode::scan:
        return "scan --fs";
    case Mode::deepScan:
        return "scan --fs --level 2 --option 2";
    case Mode::recoverExtended:
        return "recover --fs=extended";
    case Mode::recoverNormal:
        return "recover --fs=normal";
    }
    return "?";
}

// A file as kvtool reports it: its folder (recover names none), name, whether kvtool calls it
// saved, and the SHA-256 of the bytes it wrote.
struct Reported {
    std::string path;
    std::string name;
    bool deleted = false;
    bool saved = false;
    std::string sha256;
};

struct ModeRun {
    KvTest::ToolResult tool;
    std::vector<Reported> files;
    std::uint64_t written = 0; // bytes of every file below the output folder
    // scan: the files the manifest names a written file for, whole or NAME.partial, and the
    // count the last line gives ("found N files"), -1 when it gives none.
    std::size_t writtenFiles = 0;
    long summaryFiles = -1;
};

std::uint64_t bytesBelow(const std::string& folder)
{
    std::uint64_t total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error))
            total += it->file_size(error);
    return total;
}

// kvtool recover --fs=<kind> --list: the list tells which files the scan found whole and
// checked ("Completed"); what the save put under those names in its dated folder tells
// what was written.
void runRecover(ModeRun& run, const std::string& kind, const std::string& image, const std::string& out,
                const std::string& home)
{
    FsReadBack::RecoverRun recover = FsReadBack::recoverFs(kBin + "/kvtool", kind, image, out, home, 600);
    run.tool = std::move(recover.tool);
    for (const FsReadBack::ListedFile& listed : recover.files) {
        Reported file;
        file.name = listed.name;
        file.deleted = !file.name.empty() && (file.name[0] == '?' || file.name[0] == '_');
        file.saved = listed.status == "Completed" && !listed.written.empty();
        file.sha256 = listed.written.empty() ? "(not written)" : listed.written;
        run.files.push_back(file);
    }
}

// kvtool scan --fs: the manifest tells each file's folder, name and outcome; the bytes the
// saved ones have on disk count, not what the manifest says of them.
void runScan(ModeRun& run, const std::string& image, const std::string& out, bool deep)
{
    FsReadBack::ScanRun scan = FsReadBack::scanFs(kBin + "/kvtool", image, out, deep, 600);
    run.tool = std::move(scan.tool);
    for (const FsReadBack::ManifestRow& row : scan.rows) {
        Reported file{row.path, row.name, row.deleted, row.outcome == "saved", row.sha256};
        run.writtenFiles += !row.file.empty();
        if (file.saved) {
            file.sha256 = row.written.empty() ? "(not written)" : row.written;
            file.saved = !row.written.empty();
        }
        run.files.push_back(file);
    }
    const std::size_t found = run.tool.out.rfind("found ");
    if (found != std::string::npos)
        run.summaryFiles = std::strtol(run.tool.out.c_str() + found + 6, nullptr, 10);
}

ModeRun runMode(Mode mode, const std::string& image, const std::string& out, const std::string& home)
{
    ModeRun run;
    if (mode == Mode::recoverExtended || mode == Mode::recoverNormal)
        runRecover(run, mode == Mode::recoverExtended ? "extended" : "normal", image, out, home);
    else
        runScan(run, image, out, mode == Mode::deepScan);
    run.written = bytesBelow(out);
    return run;
}

// A name as both sides can compare it: in capitals, and a deleted short name without the
// first letter its entry lost.
std::string comparable(const std::string& name, bool deleted)
{
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (deleted && !upper.empty() && (upper[0] == '?' || upper[0] == '_'))
        return "*" + upper.substr(1);
    return upper;
}

// ---------------------------------------------------------------------------------------
// The table.

struct Row {
    const char* name;
    const Geometry* geometry;
    Damage damage;
};

// Which modes must give back every live file the card still holds: a volume that lost its
// boot sectors is found only by the search of every sector (level 2). A FAT32 boot sector
// whose FAT size is short puts the data start on the zeroed tail of the second FAT: the root
// reads as an empty folder, so nothing at the default level contradicts the geometry and
// only the search of every sector finds the files (the default level must still save none
// of them wrong).
bool mustGiveEveryLiveFile(const Row& row, Mode mode)
{
    // Where the FAT sector over the camera folder's own clusters is lost, nothing names the
    // folder's later clusters, and their entries are not found by any read; a root-only card
    // without boot sector is rebuilt on a guessed geometry. Neither may save a file wrong.
    if (row.damage == Damage::cameraFolderSectorAndItsFATSectorZeroed)
        return false;
    // Without its boot sector a volume is rebuilt by the search of every sector only. A card
    // whose photos lie in DCIM at cluster 2 proves that geometry apart: DCIM's "." the data
    // start, the photos' chains the cluster size.
    if (row.damage == Damage::bootSectorZeroed)
        return row.geometry->plan == CardPlan::photosInDCIM && mode != Mode::scan && mode != Mode::recoverNormal;
    // Without a FAT the default level reads a folder only as far as its clusters lie in one run.
    if (row.damage == Damage::bothFATsZeroed && mode == Mode::scan)
        return false;
    if (mode != Mode::scan && mode != Mode::recoverNormal)
        return true;
    if (row.damage == Damage::fatSizeEightSectorsShort && row.geometry == &kFat32Small)
        return false;
    return row.damage != Damage::bootSectorsAndFATsLost && row.damage != Damage::bootSectorsAndFATsLostAndAPhotoBent &&
           row.damage != Damage::bootSectorsAndBothFATsZeroed;
}

// Live files whose bytes the damage left in doubt, or that it took off the card: written
// unverified at best, never demanded back as saved.
bool inDoubt(const Row& row, const CardFile& file, const std::set<std::string>& notHeld)
{
    if (notHeld.count(file.name) != 0)
        return true;
    // Without a FAT believed every run of more than one cluster is guessed from the file's
    // first cluster, and is proven by the file's own bytes only, which these random ones are
    // not. (The floppy's FATs, read a sector off, are believed by neither copy's census.)
    const bool fatsLost = row.damage == Damage::bothFATsZeroed || row.damage == Damage::bootSectorsAndBothFATsZeroed ||
                          row.damage == Damage::bootSectorsAndFATsLost ||
                          row.damage == Damage::bootSectorsAndFATsLostAndAPhotoBent ||
                          (row.damage == Damage::oneMoreReservedSector && row.geometry == &kFloppy);
    if (fatsLost)
        return file.size > clusterBytes(*row.geometry);
    switch (row.damage) {
    case Damage::doubtfulFileBesideItsPartialName:
        return file.folder.empty() && file.name == "IMG.JPG";
    case Damage::liveFirstClusterMadeFree:
        return file.name == "IMG_0005.JPG";
    case Damage::staleEntryAfterTheEndMark:
        return file.name == "IMG_0008.JPG" || file.name == "IMG_0009.JPG";
    default:
        return false;
    }
}

struct Verdict {
    std::size_t savedRight = 0;
    std::size_t savedWrong = 0;
    std::size_t liveMissing = 0;
    std::size_t liveFiles = 0;
};

// Counts the files reported saved; a failure for each whose bytes are not its own original's
// (one of another name's bytes only where kvtool could not know the name).
void judgeSavedBytes(Mode mode, const ModeRun& run, const BaseVolume& volume, Verdict& verdict)
{
    std::map<std::string, std::set<std::string>> byName; // comparable name -> digests
    std::set<std::string> everyDigest;
    for (const Original& original : volume.originals) {
        byName[comparable(original.file.name, false)].insert(original.sha256);
        if (original.file.deleted)
            byName[comparable("?" + original.file.name.substr(1), true)].insert(original.sha256);
        everyDigest.insert(original.sha256);
    }
    for (const Reported& file : run.files) {
        if (!file.saved)
            continue;
        const auto named = byName.find(comparable(file.name, file.deleted));
        const bool right = named != byName.end() ? named->second.count(file.sha256) > 0
                                                 : everyDigest.count(file.sha256) > 0;
        if (right) {
            ++verdict.savedRight;
            continue;
        }
        ++verdict.savedWrong;
        if (verdict.savedWrong <= 5)
            ADD_FAILURE() << modeName(mode) << ": saved with wrong bytes: " << file.path << file.name;
    }
}

// Counts the live files the card still holds (those held() accepts) and those of them not
// saved whole under their own path (byPath; else in any folder); a failure for each of these.
void judgeLiveFilesBack(Mode mode, const ModeRun& run, const BaseVolume& volume,
                        const std::function<bool(const CardFile&)>& held, Verdict& verdict, bool byPath = true)
{
    const bool pathsKnown = byPath && mode != Mode::recoverExtended && mode != Mode::recoverNormal;
    for (const Original& original : volume.originals) {
        if (original.file.deleted || !held(original.file))
            continue;
        ++verdict.liveFiles;
        const bool back = std::any_of(run.files.begin(), run.files.end(), [&](const Reported& file) {
            return file.saved && file.name == original.file.name && file.sha256 == original.sha256 &&
                   (!pathsKnown || file.path == original.file.folder);
        });
        if (back)
            continue;
        ++verdict.liveMissing;
        if (verdict.liveMissing <= 5)
            ADD_FAILURE() << modeName(mode) << ": not saved whole at its path: " << original.file.folder
                          << original.file.name;
    }
}

// What every run must hold to: no more written than the volume holds, and a last line that
// counts every file written, whole or in doubt.
void judgeWhatWasWritten(Mode mode, const ModeRun& run, std::uint64_t volumeBytes)
{
    EXPECT_LE(run.written, volumeBytes) << modeName(mode) << ": more written than the volume holds";
    if (mode == Mode::scan || mode == Mode::deepScan) {
        EXPECT_EQ(run.summaryFiles, static_cast<long>(run.writtenFiles)) << modeName(mode) << ": " << run.tool.out;
    }
}

Verdict judge(const Row& row, Mode mode, const ModeRun& run, const BaseVolume& volume, std::uint64_t volumeBytes,
              const std::set<std::string>& notHeld)
{
    Verdict verdict;
    judgeSavedBytes(mode, run, volume, verdict);
    // Every live file the card still holds is saved whole under its own path.
    if (mustGiveEveryLiveFile(row, mode))
        judgeLiveFilesBack(
            mode, run, volume, [&](const CardFile& file) { return !inDoubt(row, file, notHeld); }, verdict);
    judgeWhatWasWritten(mode, run, volumeBytes);
    return verdict;
}

// The ways a row's volume is read: a wrong cluster size also by the program's recover at the
// default level, which reads the data areas for folders too. The small cards made for the
// cluster size are read by the search of every sector once, through scan; a camera's card
// damaged otherwise also by the program's recover with that search.
std::vector<Mode> modesFor(const Row& row)
{
    if (row.geometry->plan != CardPlan::everything) {
        std::vector<Mode> modes = {Mode::scan, Mode::recoverNormal, Mode::deepScan};
        if (row.damage != Damage::sectorsPerClusterDoubled && row.damage != Damage::sectorsPerClusterHalved)
            modes.push_back(Mode::recoverExtended);
        return modes;
    }
    std::vector<Mode> modes = {Mode::scan, Mode::deepScan, Mode::recoverExtended};
    if (row.damage == Damage::sectorsPerClusterDoubled || row.damage == Damage::sectorsPerClusterHalved)
        modes.push_back(Mode::recoverNormal);
    return modes;
}

// gtest prints a row by its name.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class DamagedFATVolume : public ::testing::TestWithParam<Row> {};

TEST_P(DamagedFATVolume, NoWrongBytesSavedAndEveryHeldFileBack)
{
    const Row& row = GetParam();
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mmd", "mcopy", "mdel", "sha256sum", "cp"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool") || !fs::exists(kBin + "/kvtool-app"))
        GTEST_SKIP() << "kvtool is not built";
    const BaseVolume& volume = baseVolume(*row.geometry);
    ASSERT_EQ(volume.problem, "");
    KvTest::TempFolder work("damaged-fat");
    const std::string image = work.path() + "/damaged.img";
    ASSERT_EQ(KvTest::runTool("cp", {"--sparse=always", volume.image, image}).exitCode, 0);
    std::set<std::string> notHeld;
    ASSERT_EQ(damage(image, row.damage, notHeld), "");
    const std::uint64_t volumeBytes = fs::file_size(image);

    // A destination smaller than the volume where entries claim more than it holds: what the
    // volume vouches for must still fit.
    std::unique_ptr<KvTest::SmallTmpfs> small;
    if (row.damage == Damage::deletedEntriesClaimALiveFile) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        std::uint64_t pages = 0;
        for (const Original& original : volume.originals)
            pages += (original.file.size + 4095) / 4096;
        const std::uint64_t kib = pages * 4 * 3 / 2 + 2048;
        small = std::make_unique<KvTest::SmallTmpfs>(std::to_string(kib) + "k", "out");
        if (!small->mounted())
            GTEST_SKIP() << small->why();
    }
    const std::string outRoot = small ? small->path() : work.path();
    for (const Mode mode : modesFor(row)) {
        SCOPED_TRACE(modeName(mode));
        const std::string out = outRoot + "/out-" + std::to_string(static_cast<int>(mode));
        const auto started = std::chrono::steady_clock::now();
        const ModeRun run = runMode(mode, image, out, work.path() + "/home");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_FALSE(run.tool.timedOut);
        if (small)
            EXPECT_TRUE(run.tool.exitCode >= 0 && run.tool.exitCode <= 3) << run.tool.err;
        else
            EXPECT_EQ(run.tool.exitCode, 0) << run.tool.err.substr(0, 2000);
        const Verdict verdict = judge(row, mode, run, volume, volumeBytes, notHeld);
        std::cout << row.name << ", " << modeName(mode) << ": " << verdict.savedRight << " saved right, "
                  << verdict.savedWrong << " saved wrong, " << verdict.liveMissing << " of " << verdict.liveFiles
                  << " live files missing, " << run.written << " bytes written of " << volumeBytes << ", exit "
                  << run.tool.exitCode << ", " << seconds << " s\n";
        std::error_code ignored;
        fs::remove_all(out, ignored);
    }
}

const Row kRows[] = {
    {"fat12_floppy_one_more_reserved_sector", &kFloppy, Damage::oneMoreReservedSector},
    {"fat32_512_one_more_reserved_sector", &kFat32Small, Damage::oneMoreReservedSector},
    {"fat16_4k_sectors_per_cluster_doubled", &kFat16Mid, Damage::sectorsPerClusterDoubled},
    {"fat32_512_fat_size_eight_short", &kFat32Small, Damage::fatSizeEightSectorsShort},
    {"fat16_4k_sectors_per_cluster_halved", &kFat16Mid, Damage::sectorsPerClusterHalved},
    {"fat16_4k_one_more_reserved_sector", &kFat16Mid, Damage::oneMoreReservedSector},
    // One FAT copy fewer than the volume holds: the copy left out lies where the root or the
    // data area would begin.
    {"fat12_floppy_root_only_fat_count_one_short", &kFloppyRootOnly, Damage::fatCountOneShort},
    {"fat32_512_fat_count_one_short", &kFat32Small, Damage::fatCountOneShort},
    {"fat16_32k_fat_size_eight_long", &kFat16Large, Damage::fatSizeEightSectorsLong},
    {"fat16_32k_sectors_per_cluster_halved", &kFat16Large, Damage::sectorsPerClusterHalved},
    {"fat32_512_sectors_per_cluster_doubled", &kFat32Small, Damage::sectorsPerClusterDoubled},

    // A wrong cluster size where only the cluster after DCIM's (its 100CAMERA), or only the
    // files' chains, tell the size: cluster 2 lies at the data start whatever the size.
    {"fat12_1k_camera_sectors_per_cluster_doubled", &kFat12Camera, Damage::sectorsPerClusterDoubled},
    {"fat12_1k_camera_sectors_per_cluster_halved", &kFat12Camera, Damage::sectorsPerClusterHalved},
    {"fat16_512_camera_sectors_per_cluster_doubled", &kFat16SmallCamera, Damage::sectorsPerClusterDoubled},
    {"fat16_2k_camera_sectors_per_cluster_doubled", &kFat16TwoCamera, Damage::sectorsPerClusterDoubled},
    {"fat16_2k_camera_sectors_per_cluster_halved", &kFat16TwoCamera, Damage::sectorsPerClusterHalved},
    {"fat16_8k_camera_sectors_per_cluster_doubled", &kFat16EightCamera, Damage::sectorsPerClusterDoubled},
    {"fat16_8k_camera_sectors_per_cluster_halved", &kFat16EightCamera, Damage::sectorsPerClusterHalved},
    {"fat16_32k_camera_sectors_per_cluster_doubled", &kFat16LargeCamera, Damage::sectorsPerClusterDoubled},
    {"fat16_32k_camera_sectors_per_cluster_halved", &kFat16LargeCamera, Damage::sectorsPerClusterHalved},
    {"fat12_1k_dcim_sectors_per_cluster_doubled", &kFat12InDCIM, Damage::sectorsPerClusterDoubled},
    {"fat12_1k_dcim_sectors_per_cluster_halved", &kFat12InDCIM, Damage::sectorsPerClusterHalved},
    {"fat16_512_dcim_sectors_per_cluster_doubled", &kFat16SmallInDCIM, Damage::sectorsPerClusterDoubled},
    {"fat16_32k_dcim_sectors_per_cluster_doubled", &kFat16LargeInDCIM, Damage::sectorsPerClusterDoubled},
    {"fat16_32k_dcim_sectors_per_cluster_halved", &kFat16LargeInDCIM, Damage::sectorsPerClusterHalved},
    // Folder entries that make the folders loop cost themselves, not the tree: the photos keep
    // their DCIM/100CAMERA path.
    {"fat16_512_camera_folder_loops", &kFat16SmallCamera, Damage::cameraFolderLoops},

    {"fat12_floppy_stale_folder_copy", &kFloppy, Damage::staleFolderCopyInFreeSpace},
    {"fat32_512_stale_folder_copy", &kFat32Small, Damage::staleFolderCopyInFreeSpace},
    {"fat16_4k_stale_folder_copy", &kFat16Mid, Damage::staleFolderCopyInFreeSpace},
    {"fat16_32k_stale_folder_copy", &kFat16Large, Damage::staleFolderCopyInFreeSpace},

    // The camera folder's "." off by one or seven clusters on a FAT32 card of 4 KiB clusters:
    // DCIM's "." and the damaged one fit a geometry of smaller clusters at the data start,
    // which no boot sector or FAT proves.
    {"fat32_4k_camera_dot_entry_off_by_one", &kFat32Camera, Damage::cameraFolderDotOffByOne},
    {"fat32_4k_camera_dot_entry_off_by_seven", &kFat32Camera, Damage::cameraFolderDotOffBySeven},
    // A live file's first cluster free in the (whole, agreeing) FAT; a stale entry after a
    // folder's end mark, its clusters free.
    {"fat16_32k_camera_live_first_cluster_made_free", &kFat16LargeCamera, Damage::liveFirstClusterMadeFree},
    {"fat32_4k_camera_live_first_cluster_made_free", &kFat32Camera, Damage::liveFirstClusterMadeFree},
    {"fat16_32k_camera_stale_entry_after_the_end_mark", &kFat16LargeCamera, Damage::staleEntryAfterTheEndMark},
    {"fat32_4k_camera_stale_entry_after_the_end_mark", &kFat32Camera, Damage::staleEntryAfterTheEndMark},
    // One bad sector (read as zeros) in a camera's folder filled after deletions: a volume
    // rebuilt from the folders alone, without boot sector or FAT, reads the photos its first
    // sector names, some in two pieces, as if they lay in one; the card's FAT says otherwise.
    // The same with an unused root sector filled with 0xFF, which left the card's volume in
    // doubt at the default level; and with two photos' first clusters bent, one into free
    // space never written, the other into another photo's clusters.
    {"fat16_fragmented_2k_camera_folder_second_sector_zeroed", &kFat16TwoFragmented,
     Damage::cameraFolderSecondSectorZeroed},
    {"fat16_fragmented_4k_camera_folder_second_sector_zeroed", &kFat16FourFragmented,
     Damage::cameraFolderSecondSectorZeroed},
    {"fat16_fragmented_2k_second_sector_zeroed_and_unused_root_sector_filled", &kFat16TwoFragmented,
     Damage::secondSectorZeroedAndUnusedRootSectorFilled},
    {"fat16_fragmented_2k_first_clusters_bent_beside_a_phantom", &kFat16TwoFragmented,
     Damage::firstClustersBentBesideAPhantom},
    // Bytes after the root's end mark, where no entry lives, put no live file in doubt.
    {"fat16_fragmented_2k_unused_root_sector_filled_with_ff", &kFat16TwoFragmented,
     Damage::unusedRootSectorFilledWithFF},
    {"fat16_fragmented_4k_unused_root_sector_filled_at_random", &kFat16FourFragmented,
     Damage::unusedRootSectorFilledAtRandom},
    // Both FATs lost on a card filled by copies and deletions: a photo in two pieces is never
    // written whole with the bytes that follow its first piece; those in one piece prove
    // themselves. With the boot sector lost too.
    {"fat16_fragmented_2k_both_fats_zeroed", &kFat16TwoFragmented, Damage::bothFATsZeroed},
    {"fat16_fragmented_2k_boot_sector_and_both_fats_zeroed", &kFat16TwoFragmented,
     Damage::bootSectorsAndBothFATsZeroed},
    {"fat16_shot_and_deleted_2k_both_fats_zeroed", &kFat16ShotAndDeleted, Damage::bothFATsZeroed},
    // A folder sector and the FAT sector over its files, in both copies.
    {"fat16_fragmented_2k_camera_folder_sector_and_its_fat_sector_zeroed", &kFat16TwoFragmented,
     Damage::cameraFolderSectorAndItsFATSectorZeroed},
    // A card with its files in the root only: an unused root sector filled costs no file,
    // whatever kinds the files are; a used one filled at random costs its own entries' only.
    {"fat16_root_only_2k_unused_root_sector_filled_with_ff", &kFat16RootOnly, Damage::unusedRootSectorFilledWithFF},
    {"fat16_root_only_2k_used_root_sector_filled_at_random", &kFat16RootOnly, Damage::usedRootSectorFilledAtRandom},
    {"fat16_root_only_2k_boot_sector_zeroed", &kFat16RootOnly, Damage::bootSectorZeroed},
    {"fat12_1k_dcim_boot_sector_zeroed", &kFat12InDCIM, Damage::bootSectorZeroed},
    {"fat16_512_dcim_boot_sector_zeroed", &kFat16SmallInDCIM, Damage::bootSectorZeroed},
    {"fat16_32k_dcim_boot_sector_zeroed", &kFat16LargeInDCIM, Damage::bootSectorZeroed},
    // One entry's folder bit costs its sector's entries, not the volume: the folder it seems
    // to lead to is no folder, which tells nothing of the geometry.
    {"fat16_root_only_2k_folder_bit_on_a_root_file", &kFat16RootOnly, Damage::folderBitOnARootFile},
    // The first FAT copy's first sector gone bad is not a copy the geometry misplaced.
    {"fat16_root_only_2k_first_fat_copys_first_sector_at_random", &kFat16RootOnly,
     Damage::firstFATCopysFirstSectorAtRandom},

    {"fat12_floppy_dot_entry_off_by_one", &kFloppy, Damage::dotEntryOffByOne},
    {"fat32_512_dot_entry_off_by_one", &kFat32Small, Damage::dotEntryOffByOne},
    {"fat16_4k_dot_entry_off_by_one", &kFat16Mid, Damage::dotEntryOffByOne},
    {"fat16_32k_dot_entry_off_by_one", &kFat16Large, Damage::dotEntryOffByOne},

    {"fat12_floppy_boot_sectors_and_fats_lost", &kFloppy, Damage::bootSectorsAndFATsLost},
    {"fat32_512_boot_sectors_and_fats_lost", &kFat32Small, Damage::bootSectorsAndFATsLost},
    {"fat16_4k_boot_sectors_and_fats_lost", &kFat16Mid, Damage::bootSectorsAndFATsLost},
    {"fat16_32k_boot_sectors_and_fats_lost", &kFat16Large, Damage::bootSectorsAndFATsLost},
    // Nothing but the photo's own bytes contradicts a first cluster bent into zeros.
    {"fat12_floppy_boot_sectors_and_fats_lost_and_a_photo_bent", &kFloppy, Damage::bootSectorsAndFATsLostAndAPhotoBent},

    {"fat12_floppy_deleted_entries_claim_a_live_file", &kFloppy, Damage::deletedEntriesClaimALiveFile},
    {"fat32_512_deleted_entries_claim_a_live_file", &kFat32Small, Damage::deletedEntriesClaimALiveFile},
    {"fat16_4k_deleted_entries_claim_a_live_file", &kFat16Mid, Damage::deletedEntriesClaimALiveFile},
    {"fat16_32k_deleted_entries_claim_a_live_file", &kFat16Large, Damage::deletedEntriesClaimALiveFile},

    {"fat12_floppy_doubtful_file_beside_its_partial_name", &kFloppy, Damage::doubtfulFileBesideItsPartialName},
    {"fat32_512_doubtful_file_beside_its_partial_name", &kFat32Small, Damage::doubtfulFileBesideItsPartialName},
    {"fat16_4k_doubtful_file_beside_its_partial_name", &kFat16Mid, Damage::doubtfulFileBesideItsPartialName},
    {"fat16_32k_doubtful_file_beside_its_partial_name", &kFat16Large, Damage::doubtfulFileBesideItsPartialName},
};

INSTANTIATE_TEST_SUITE_P(KvtoolDamagedFAT, DamagedFATVolume, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// One or two bad sectors among those the files of a camera's card filled after deletions
// depend on (a reduced table of scripts/bench-fat-sector-sweep.py): its boot sector, a
// sector of each FAT copy over the clusters in use, root and folder sectors with entries and
// without, zeroed or filled at random. Read by scan --fs and by the search of every sector,
// no file is written whole with bytes that are no file's of the card; where a row says so,
// every live file named outside the bad sectors comes back whole.

// The sectors a row damages, found on the clean card.
enum class Place {
    bootSector,
    rootFirstSector,
    secondCopysFirstFATSector,
    secondCopysSecondFATSector,
    unusedRootSector,
    dcimFirstSector,
    cameraFolderFirstSector,
    cameraFolderSecondSector,
    cameraFolderSecondClusterFirstSector,
};

// Which reads must give every live file named outside the bad sectors back whole: both under
// their paths; the search of every sector under their paths; both, the root's files under
// their paths and the others under theirs or (where a folder on the way lost its entries) in
// a folder of their own.
enum class Demand { both, deepSearch, bothAnyFolder, none };

struct BadSector {
    Place place;
    bool atRandom;
};

struct SweepRow {
    const char* name;
    std::vector<BadSector> sectors;
    Demand demand;
    const Geometry* card = &kFat16SmallFragmented;
};

// gtest prints a row by its name.
void PrintTo(const SweepRow& row, std::ostream* out)
{
    *out << row.name;
}

std::uint64_t sectorAt(FatImage& fat, Place place)
{
    const std::uint32_t dcim = fat.folder("DCIM");
    const std::uint32_t camera = fat.folder("DCIM/100CAM~1");
    switch (place) {
    case Place::bootSector:
        return 0;
    case Place::rootFirstSector:
        return fat.fatBits == 32 ? fat.clusterOffset(fat.rootCluster) / 512 : fat.rootStart;
    case Place::secondCopysFirstFATSector:
        return fat.reserved + fat.fatSectors;
    case Place::secondCopysSecondFATSector:
        return fat.reserved + fat.fatSectors + 1;
    case Place::unusedRootSector:
        return fat.rootStart + 5;
    case Place::dcimFirstSector:
        return fat.clusterOffset(dcim) / 512;
    case Place::cameraFolderFirstSector:
        return fat.clusterOffset(camera) / 512;
    case Place::cameraFolderSecondSector:
        return fat.clusterOffset(camera) / 512 + 1;
    case Place::cameraFolderSecondClusterFirstSector: {
        const std::vector<std::uint32_t> clusters = fat.chain(camera);
        return clusters.size() < 2 ? 0 : fat.clusterOffset(clusters[1]) / 512;
    }
    }
    return 0;
}

class BadSectors : public ::testing::TestWithParam<SweepRow> {};

TEST_P(BadSectors, HostileNoFileWrittenWholeWithBytesOfNoFile)
{
    const SweepRow& row = GetParam();
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mmd", "mcopy", "mdel", "sha256sum", "cp"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool"))
        GTEST_SKIP() << "kvtool is not built";
    const BaseVolume& volume = baseVolume(*row.card);
    ASSERT_EQ(volume.problem, "");
    KvTest::TempFolder work("bad-sectors");
    const std::string image = work.path() + "/damaged.img";
    ASSERT_EQ(KvTest::runTool("cp", {"--sparse=always", volume.image, image}).exitCode, 0);
    std::set<std::string> notHeld;
    {
        FatImage fat(image);
        ASSERT_TRUE(fat.good());
        std::vector<std::uint64_t> sectors;
        for (const BadSector& bad : row.sectors)
            sectors.push_back(sectorAt(fat, bad.place));
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            ASSERT_NE(sectors[i] == 0, row.sectors[i].place != Place::bootSector);
            for (const std::string& name : fat.liveNamesIn(sectors[i] * 512))
                notHeld.insert(name);
            std::vector<std::uint8_t> bytes(512, 0);
            std::mt19937 random(static_cast<std::uint32_t>(sectors[i]));
            if (row.sectors[i].atRandom)
                for (std::uint8_t& b : bytes)
                    b = static_cast<std::uint8_t>(random());
            fat.write(sectors[i] * 512, bytes);
        }
    }
    const std::uint64_t volumeBytes = fs::file_size(image);
    for (const Mode mode : {Mode::scan, Mode::deepScan}) {
        SCOPED_TRACE(modeName(mode));
        const std::string out = work.path() + "/out-" + std::to_string(static_cast<int>(mode));
        const ModeRun run = runMode(mode, image, out, work.path() + "/home");
        ASSERT_FALSE(run.tool.timedOut);
        EXPECT_EQ(run.tool.exitCode, 0) << run.tool.err.substr(0, 2000);
        Verdict verdict;
        judgeSavedBytes(mode, run, volume, verdict);
        const bool deep = mode == Mode::deepScan;
        const bool anyFolder = row.demand == Demand::bothAnyFolder;
        const auto held = [&](const CardFile& file) { return notHeld.count(file.name) == 0; };
        if (row.demand == Demand::both || anyFolder || (deep && row.demand != Demand::none))
            judgeLiveFilesBack(mode, run, volume, held, verdict, !anyFolder);
        if (anyFolder) {
            Verdict root;
            judgeLiveFilesBack(
                mode, run, volume, [&](const CardFile& file) { return held(file) && file.folder.empty(); }, root);
        }
        judgeWhatWasWritten(mode, run, volumeBytes);
        std::cout << row.name << ", " << modeName(mode) << ": " << verdict.savedRight << " saved right, "
                  << verdict.savedWrong << " saved wrong, " << verdict.liveMissing << " of " << verdict.liveFiles
                  << " live files missing\n";
        std::error_code ignored;
        fs::remove_all(out, ignored);
    }
}

// A bad sector reads as zeros, or as bytes of no meaning. Where a row demands nothing, the
// card loses more than the entries of its bad sector (a folder whose first sector is gone; a
// root whose first sector is no root's puts the volume in doubt).
const SweepRow kSweepRows[] = {
    {"boot_sector_at_random", {{Place::bootSector, true}}, Demand::deepSearch},
    // Without the boot sector the volume is rebuilt from its FAT copies and folders: the
    // second copy, its first or a later sector gone bad, still lies where the root begins, and
    // the first copy proves every chain.
    {"boot_sector_zeroed_and_second_copys_first_fat_sector_at_random",
     {{Place::bootSector, false}, {Place::secondCopysFirstFATSector, true}},
     Demand::deepSearch},
    {"boot_sector_and_second_copys_second_fat_sector_at_random",
     {{Place::bootSector, true}, {Place::secondCopysSecondFATSector, true}},
     Demand::deepSearch},
    {"unused_root_sector_at_random", {{Place::unusedRootSector, true}}, Demand::both},
    // A folder sector gone bad costs its own entries: the folders they named are looked for
    // at the default level too, and their files come back in a folder of their own.
    {"root_first_sector_at_random", {{Place::rootFirstSector, true}}, Demand::bothAnyFolder},
    {"dcim_first_sector_zeroed", {{Place::dcimFirstSector, false}}, Demand::bothAnyFolder},
    {"camera_folder_first_sector_at_random", {{Place::cameraFolderFirstSector, true}}, Demand::none},
    {"camera_folder_second_sector_zeroed", {{Place::cameraFolderSecondSector, false}}, Demand::both},
    {"camera_folder_second_cluster_at_random", {{Place::cameraFolderSecondClusterFirstSector, true}}, Demand::both},
    {"camera_folder_second_sector_and_second_copys_fat_sector_zeroed",
     {{Place::cameraFolderSecondSector, false}, {Place::secondCopysSecondFATSector, false}},
     Demand::both},
    {"dcim_first_sector_and_unused_root_sector_at_random",
     {{Place::dcimFirstSector, true}, {Place::unusedRootSector, true}},
     Demand::bothAnyFolder},
    // A folder whose entries all lay in its first sector, gone bad: the one link past DCIM
    // (at the data start) leads to no folder's start, and nothing lost says the geometry is
    // wrong. DCIM's "." places the data start and the notes' chain the cluster size: the
    // notes come back whole.
    {"fat16_camera_folder_first_and_only_sector_zeroed",
     {{Place::cameraFolderFirstSector, false}},
     Demand::both,
     &kFat16NotesCamera},
    {"fat16_camera_folder_first_and_only_sector_at_random",
     {{Place::cameraFolderFirstSector, true}},
     Demand::both,
     &kFat16NotesCamera},
    // On FAT32 the FAT copies in place and the root at the data start place the data start;
    // the camera folder, whose entry went with DCIM's sector, is found by the search.
    {"fat32_dcim_first_and_only_sector_zeroed",
     {{Place::dcimFirstSector, false}},
     Demand::bothAnyFolder,
     &kFat32NotesCamera},
    {"fat32_dcim_first_and_only_sector_at_random",
     {{Place::dcimFirstSector, true}},
     Demand::bothAnyFolder,
     &kFat32NotesCamera},
    // A FAT32 root whose one sector went bad: the folders it named are looked for.
    {"fat32_root_only_sector_zeroed", {{Place::rootFirstSector, false}}, Demand::bothAnyFolder, &kFat32FoldersInRoot},
    {"fat32_root_only_sector_at_random", {{Place::rootFirstSector, true}}, Demand::bothAnyFolder, &kFat32FoldersInRoot},
};

INSTANTIATE_TEST_SUITE_P(KvtoolSectorSweep, BadSectors, ::testing::ValuesIn(kSweepRows),
                         [](const ::testing::TestParamInfo<SweepRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A folder of 300 long-named photos on a 1 GiB FAT32 card (4 KiB clusters), copied in by one
// mcopy, so the folder's clusters lie between its photos' clusters. With both FATs lost, and
// with the boot sectors lost too, the search of every sector finds the folder's every cluster
// and gives back all 300 under their names, as it does from the card as made.

const char* const kPhotoFolder = "DCIM/100HOLID/";

std::string holidayName(int i)
{
    char name[80];
    std::snprintf(name, sizeof name, "DSC holiday 2031-07-14 at the lake - photo %03d.jpg", i);
    return name;
}

using PhotoCard = FsReadBack::TileCard;

const PhotoCard& photoCard()
{
    static const PhotoCard card = [] {
        FsReadBack::TileCardPlan plan;
        plan.fixture = "three-hundred-photos";
        plan.recipe =
            "convert -size 1920x640 xc: +noise Random -seed 300 -crop 64x64 +repage -quality 85 tile-%03d.jpg; "
            "renamed 'DSC holiday 2031-07-14 at the lake - photo NNN.jpg'; mkfs.vfat -F 32 -s 8 -C card.img 1048576; "
            "mmd DCIM DCIM/100HOLID; mcopy all into DCIM/100HOLID";
        plan.tools = {"convert", "mkfs.vfat", "mmd", "mcopy"};
        plan.pictures = {{"convert", "-size", "1920x640", "xc:", "+noise", "Random", "-seed", "300", "-crop", "64x64",
                          "+repage", "-quality", "85", "photos/tile-%03d.jpg"}};
        plan.tilePrefix = "photos/tile-";
        plan.tileDigits = 3;
        plan.photos = 300;
        plan.name = holidayName;
        plan.card = {{"mkfs.vfat", "-F", "32", "-s", "8", "-C", "card.img", "1048576"},
                     {"mmd", "-i", "card.img", "::/DCIM", "::/DCIM/100HOLID"}};
        plan.folder = std::string("::/") + kPhotoFolder;
        return FsReadBack::makeTileCard(plan);
    }();
    return card;
}

TEST(KvtoolDamagedFAT, ThreeHundredPhotosComeBackWithoutBootSectorOrFATs)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mmd", "mcopy", "cp"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool"))
        GTEST_SKIP() << "kvtool is not built";
    const PhotoCard& card = photoCard();
    ASSERT_EQ(card.problem, "");
    KvTest::TempFolder work("three-hundred");
    // As made; its FATs lost; its boot sectors, information sector and FATs lost.
    struct Case {
        const char* name;
        bool fatsLost;
        bool bootSectorsLost;
    };
    for (const Case& c : {Case{"intact", false, false}, Case{"FATs lost", true, false},
                          Case{"boot sectors and FATs lost", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string image = work.path() + "/card.img";
        ASSERT_EQ(KvTest::runTool("cp", {"--sparse=always", card.image, image}).exitCode, 0);
        if (c.fatsLost) {
            FatImage fat(image);
            ASSERT_TRUE(fat.good());
            const std::uint32_t from = c.bootSectorsLost ? 0 : fat.reserved;
            fat.write(std::uint64_t{from} * 512, std::vector<std::uint8_t>(std::size_t{fat.rootStart - from} * 512, 0));
        }
        const std::string out = work.path() + "/out";
        const auto started = std::chrono::steady_clock::now();
        const ModeRun run = runMode(Mode::deepScan, image, out, work.path());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_FALSE(run.tool.timedOut);
        EXPECT_EQ(run.tool.exitCode, 0) << run.tool.err.substr(0, 2000);
        std::set<std::string> back;
        for (const Reported& file : run.files) {
            const auto original = card.digests.find(file.name);
            if (file.saved && file.path == kPhotoFolder && original != card.digests.end() &&
                original->second == file.sha256)
                back.insert(file.name);
        }
        std::cout << c.name << ": " << back.size()
                  << " of 300 photos back under " << kPhotoFolder << ", " << seconds << " s\n";
        EXPECT_EQ(back.size(), 300u);
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::remove(image, ignored);
    }
}

} // namespace
