// kvtool on a camera's card (FAT16, 2 KiB clusters, made by mkfs.vfat and mtools: DCIM and its
// 100CANON first, a large photo in the root, then 60 photos made by ImageMagick in 100CANON)
// damaged where one bad sector or one bad byte touches a folder's entries: the camera folder's
// first or second sector zeroed or filled with bytes of no meaning, alone or with a FAT sector
// zeroed in both copies, the label bit, the folder bit or an impossible write hour on one
// photo's entry, a byte of boot code where a partition table would lie. What the card still
// lists is read from the undamaged card: a photo whose entry lies outside the bad sectors and
// whose chain the FAT still holds comes back whole under DCIM/100CANON; one whose chain is
// lost is not dropped (its bytes are guessed); one whose entry alone is odd comes back with its
// own bytes, whole or in doubt; and no file is saved with bytes that are not its own.

#include "FsReadBack.h"

#include "testsupport/CardImage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin";
const std::string kCameraFolder = "DCIM/100CANON/";
constexpr int kPhotos = 60;

std::string photoName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
    return name;
}

using CameraCard = FsReadBack::TileCard;

// The card with clusters of sectorsPerCluster sectors: with 4 (2 KiB) the camera folder is one
// cluster; with 2 (1 KiB) it is two, the second allocated after the first photos' clusters.
CameraCard makeCameraCard(int sectorsPerCluster)
{
    const std::string perCluster = std::to_string(sectorsPerCluster);
    FsReadBack::TileCardPlan plan;
    plan.fixture = sectorsPerCluster == 4 ? "camera-card-damaged-folder" : "camera-card-damaged-folder-s" + perCluster;
    plan.recipe = "convert -size 640x384 xc: +noise Random -seed 94 -crop 64x64 +repage -quality 85 tile-%02d.jpg; "
                  "convert -size 600x400 xc: +noise Random -seed 95 -quality 95 filler.jpg; renamed IMG_NNNN.JPG; "
                  "mkfs.vfat -F 16 -s " +
                  perCluster +
                  " -n CARD -C card.img 32768; mmd DCIM DCIM/100CANON; "
                  "mcopy filler.jpg ::FILLER.JPG; mcopy the photos in order into DCIM/100CANON";
    plan.tools = {"convert", "mkfs.vfat", "mmd", "mcopy"};
    plan.pictures = {
        {"convert", "-size", "640x384", "xc:", "+noise", "Random", "-seed", "94", "-crop", "64x64", "+repage",
         "-quality", "85", "photos/tile-%02d.jpg"},
        {"convert", "-size", "600x400", "xc:", "+noise", "Random", "-seed", "95", "-quality", "95", "filler.jpg"}};
    plan.tilePrefix = "photos/tile-";
    plan.tileDigits = 2;
    plan.photos = kPhotos;
    plan.name = photoName;
    plan.card = {{"mkfs.vfat", "-F", "16", "-s", perCluster, "-n", "CARD", "-C", "card.img", "32768"},
                 {"mmd", "-i", "card.img", "::/DCIM", "::/DCIM/100CANON"},
                 {"mcopy", "-i", "card.img", "filler.jpg", "::/FILLER.JPG"}};
    plan.folder = "::/" + kCameraFolder;
    return FsReadBack::makeTileCard(plan);
}

const CameraCard& cameraCard(int sectorsPerCluster)
{
    // Made once per run for each cluster size the table names.
    static std::map<int, CameraCard> cards;
    auto card = cards.find(sectorsPerCluster);
    if (card == cards.end())
        card = cards.emplace(sectorsPerCluster, makeCameraCard(sectorsPerCluster)).first;
    return card->second;
}

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (std::uint32_t{b[at + 1]} << 8);
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// What the undamaged card lists, read as its FAT16 file system says.
struct Listing {
    std::uint64_t reserved = 0;
    std::uint64_t fatSectors = 0;
    std::uint64_t cameraFolderSector = 0; // first sector of DCIM/100CANON
    std::uint64_t cameraFolderEntry = 0;  // byte offset of 100CANON's entry in DCIM
    struct Photo {
        std::string name;
        std::uint64_t entryOffset = 0;      // byte offset of its entry in the image
        std::set<std::uint64_t> fatSectors; // FAT sectors (from the first copy's start) its chain lies in
        std::vector<std::uint64_t> clusters; // its chain
    };
    std::vector<Photo> photos;
    std::vector<std::uint64_t> fillerClusters; // the chain of FILLER.JPG in the root
    std::string problem;
};

Listing listCard(const std::vector<std::uint8_t>& image)
{
    Listing card;
    if (image.size() < 512 || le16(image, 11) != 512) {
        card.problem = "no FAT boot sector";
        return card;
    }
    const std::uint64_t perCluster = image[13];
    card.reserved = le16(image, 14);
    card.fatSectors = le16(image, 22);
    const std::uint64_t rootStart = card.reserved + image[16] * card.fatSectors;
    const std::uint64_t dataStart = rootStart + le16(image, 17) * 32 / 512;
    const auto clusterOffset = [&](std::uint64_t cluster) { return (dataStart + (cluster - 2) * perCluster) * 512; };
    const auto fatEntry = [&](std::uint64_t cluster) { return le16(image, card.reserved * 512 + cluster * 2); };
    // DCIM at cluster 2, 100CANON (made next) at cluster 3, its entry after "." and "..".
    card.cameraFolderSector = clusterOffset(3) / 512;
    card.cameraFolderEntry = clusterOffset(2) + 2 * 32;
    if (image.size() < card.cameraFolderEntry + 32 ||
        std::string(reinterpret_cast<const char*>(&image[card.cameraFolderEntry]), 11) != "100CANON   ") {
        card.problem = "DCIM does not begin with 100CANON";
        return card;
    }
    std::vector<std::uint64_t> folderClusters;
    for (std::uint64_t c = 3; c >= 2 && c < 0xFFF8 && folderClusters.size() < 64; c = fatEntry(c))
        folderClusters.push_back(c);
    for (const std::uint64_t cluster : folderClusters) {
        for (std::uint64_t slot = 0; slot < perCluster * 16; ++slot) {
            const std::uint64_t at = clusterOffset(cluster) + slot * 32;
            if (at + 32 > image.size() || image[at] == 0)
                break;
            const std::uint8_t attributes = image[at + 11];
            if (image[at] == 0xE5 || image[at] == '.' || (attributes & 0x18) != 0)
                continue;
            Listing::Photo photo;
            std::string base(reinterpret_cast<const char*>(&image[at]), 8);
            base.erase(base.find_last_not_of(' ') + 1);
            photo.name = base + "." + std::string(reinterpret_cast<const char*>(&image[at + 8]), 3);
            photo.entryOffset = at;
            const std::uint64_t size = le32(image, at + 28);
            std::uint64_t cluster = le16(image, at + 26);
            for (std::uint64_t n = 0; n * perCluster * 512 < size && cluster >= 2 && cluster < 0xFFF8; ++n) {
                photo.fatSectors.insert(cluster * 2 / 512);
                photo.clusters.push_back(cluster);
                cluster = fatEntry(cluster);
            }
            card.photos.push_back(photo);
        }
    }
    if (card.photos.size() != static_cast<std::size_t>(kPhotos))
        card.problem = "the camera folder lists " + std::to_string(card.photos.size()) + " photos";
    for (std::uint64_t at = rootStart * 512; at + 32 <= dataStart * 512 && at + 32 <= image.size(); at += 32) {
        if (std::string(reinterpret_cast<const char*>(&image[at]), 11) != "FILLER  JPG")
            continue;
        for (std::uint64_t c = le16(image, at + 26); c >= 2 && c < 0xFFF8 && card.fillerClusters.size() < 4096;
             c = fatEntry(c))
            card.fillerClusters.push_back(c);
    }
    if (card.problem.empty() && card.fillerClusters.size() < 4)
        card.problem = "FILLER.JPG holds " + std::to_string(card.fillerClusters.size()) + " clusters";
    return card;
}

// One bad sector: a sector of the camera folder (counted from its first), or a sector of the
// FAT (counted from the first copy's start, zeroed in both copies).
enum class Bad {
    folderSectorZeroed,
    folderSectorAtRandom,
    fatSectorZeroed,
    labelBitOnEntry,
    folderBitOnEntry,
    writeHourOnEntry,
    sizeGrownOnEntry,
    labelBitOnCameraFolderEntry,
    sizeOnCameraFolderEntry,
    bootCodeByte,
    firstClusterInsideTheFillersChain,
    nameFirstByteZeroed,
};

struct Damage {
    Bad bad;
    std::uint64_t at; // folder or FAT sector; the photo's index; the boot sector's byte
};

struct Row {
    const char* name;
    std::vector<Damage> damage;
    int sectorsPerCluster = 4;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// A photo as one read gives it back: saved (whole) or in doubt, with the SHA-256 of its bytes.
struct Back {
    std::string path;
    bool saved = false;
    std::string sha256;
};

// kvtool scan --fs: every file its manifest names a written file for, by name.
std::multimap<std::string, Back> scan(const std::string& image, const std::string& out, bool deep, std::string& err)
{
    const FsReadBack::ScanRun run = FsReadBack::scanFs(kBin + "/kvtool", image, out, deep, 300);
    std::multimap<std::string, Back> files;
    if (run.tool.exitCode != 0 || run.tool.timedOut) {
        err = "kvtool scan exit " + std::to_string(run.tool.exitCode) + ": " + run.tool.err.substr(0, 2000);
        return files;
    }
    for (const FsReadBack::ManifestRow& row : run.rows)
        if (!row.file.empty())
            files.insert({row.name,
                          Back{row.path, row.outcome == "saved", row.written.empty() ? "(not written)" : row.written}});
    return files;
}

// kvtool recover --fs=normal, the wizard's road: every file its list calls whole ("Completed"),
// by name, with the SHA-256 of what the save wrote under that name (recover names no folder).
std::multimap<std::string, Back> recoverNormal(const std::string& image, const std::string& out,
                                               const std::string& home, std::string& err)
{
    const FsReadBack::RecoverRun run = FsReadBack::recoverFs(kBin + "/kvtool", "normal", image, out, home, 300);
    std::multimap<std::string, Back> files;
    if (run.tool.exitCode != 0 || run.tool.timedOut) {
        err = "kvtool recover exit " + std::to_string(run.tool.exitCode) + ": " + run.tool.err.substr(0, 2000);
        return files;
    }
    if (run.folder.empty()) {
        err = "kvtool recover names no folder: " + run.tool.out.substr(0, 2000);
        return files;
    }
    for (const FsReadBack::ListedFile& file : run.files)
        if (file.status == "Completed" && !file.written.empty())
            files.insert({file.name, Back{kCameraFolder, true, file.written}});
    return files;
}

class DamagedFolder : public ::testing::TestWithParam<Row> {};

TEST_P(DamagedFolder, HostileDamageCostsOnlyTheEntriesItTouches)
{
    const Row& row = GetParam();
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mmd", "mcopy", "sha256sum"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(kBin + "/kvtool"))
        GTEST_SKIP() << "kvtool is not built";
    const CameraCard& card = cameraCard(row.sectorsPerCluster);
    ASSERT_EQ(card.problem, "");
    std::vector<std::uint8_t> bytes = KvTest::readWholeFile(card.image);
    const Listing listing = listCard(bytes);
    ASSERT_EQ(listing.problem, "");

    // What the damage leaves: photos whose entries are gone, whose chains are gone, whose
    // entries alone are odd.
    std::set<std::string> entryLost;
    std::set<std::string> chainLost;
    std::set<std::string> oddEntry;
    bool fillerAsked = false;
    for (const Damage& damage : row.damage) {
        switch (damage.bad) {
        case Bad::folderSectorZeroed:
        case Bad::folderSectorAtRandom: {
            const std::uint64_t sector = listing.cameraFolderSector + damage.at;
            std::vector<std::uint8_t> fill(512, 0);
            std::mt19937 random(static_cast<std::uint32_t>(sector));
            if (damage.bad == Bad::folderSectorAtRandom)
                for (std::uint8_t& b : fill)
                    b = static_cast<std::uint8_t>(random());
            std::copy(fill.begin(), fill.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512));
            for (const Listing::Photo& photo : listing.photos)
                if (photo.entryOffset / 512 == sector)
                    entryLost.insert(photo.name);
            break;
        }
        case Bad::fatSectorZeroed:
            for (const std::uint64_t copy : {0u, 1u}) {
                const std::uint64_t sector = listing.reserved + copy * listing.fatSectors + damage.at;
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0);
            }
            for (const Listing::Photo& photo : listing.photos)
                if (photo.fatSectors.count(damage.at) != 0)
                    chainLost.insert(photo.name);
            break;
        case Bad::labelBitOnEntry: {
            const Listing::Photo& photo = listing.photos.at(damage.at);
            bytes[photo.entryOffset + 11] |= 0x08;
            oddEntry.insert(photo.name);
            break;
        }
        case Bad::folderBitOnEntry:
        case Bad::writeHourOnEntry: {
            // The folder bit on a file's entry (a folder has no size), or an hour of 24 in its
            // write time: the entry breaks one rule, its neighbours none.
            const Listing::Photo& photo = listing.photos.at(damage.at);
            if (damage.bad == Bad::folderBitOnEntry)
                bytes[photo.entryOffset + 11] |= 0x10;
            else
                bytes[photo.entryOffset + 23] =
                    static_cast<std::uint8_t>((bytes[photo.entryOffset + 23] & 0x07) | 0xC0);
            oddEntry.insert(photo.name);
            break;
        }
        case Bad::sizeGrownOnEntry: {
            // 4 KiB more than the photo's chain holds, breaking no rule: what it comes back as
            // is not asked, only that it is not saved with other bytes than its own.
            const Listing::Photo& photo = listing.photos.at(damage.at);
            bytes[photo.entryOffset + 29] = static_cast<std::uint8_t>(bytes[photo.entryOffset + 29] + 0x10);
            entryLost.insert(photo.name);
            break;
        }
        case Bad::labelBitOnCameraFolderEntry:
            bytes[listing.cameraFolderEntry + 11] |= 0x08;
            break;
        case Bad::sizeOnCameraFolderEntry:
            // A size that fits the folder's one cluster, as a file's would.
            bytes[listing.cameraFolderEntry + 28] = 0x40;
            break;
        case Bad::bootCodeByte:
            bytes[damage.at] = 0x3F;
            break;
        case Bad::nameFirstByteZeroed: {
            // The first byte of a photo's name made 0, as the slot that ends a folder begins:
            // the rest of the slot is still the photo's entry, and the photos after it are the
            // folder's own. Only that photo's name is lost.
            const Listing::Photo& photo = listing.photos.at(damage.at);
            bytes[photo.entryOffset] = 0;
            entryLost.insert(photo.name);
            break;
        }
        case Bad::firstClusterInsideTheFillersChain: {
            // The photo's first cluster made one inside FILLER.JPG's chain, as many clusters
            // before its end as the photo holds: the photo's "chain" ends where its size says,
            // and shares FILLER.JPG's clusters. No file begins inside a chain of the FAT, so
            // FILLER.JPG stays whole; the photo's own bytes are not asked for.
            const Listing::Photo& photo = listing.photos.at(damage.at);
            ASSERT_LT(photo.clusters.size(), listing.fillerClusters.size());
            const std::uint64_t into = listing.fillerClusters[listing.fillerClusters.size() - photo.clusters.size()];
            bytes[photo.entryOffset + 26] = static_cast<std::uint8_t>(into);
            bytes[photo.entryOffset + 27] = static_cast<std::uint8_t>(into >> 8);
            entryLost.insert(photo.name);
            fillerAsked = true;
            break;
        }
        }
    }
    KvTest::TempFolder work("damaged-folder");
    const std::string image = work.path() + "/damaged.img";
    ASSERT_TRUE(KvTest::writeWholeFile(image, bytes));

    // scan --fs; scan --fs --level 2 --option 2; recover --fs=normal, whose list gives whole files
    // only: there a photo whose bytes are guessed or whose entry is odd may be missing.
    for (const char* mode : {"scan --fs", "scan --fs --level 2 --option 2", "recover --fs=normal"}) {
        SCOPED_TRACE(mode);
        const bool deep = std::string(mode).find("level") != std::string::npos;
        const bool recover = std::string(mode).starts_with("recover");
        const std::string out = work.path() + (recover ? "/recover" : deep ? "/deep" : "/default");
        std::string err;
        const std::multimap<std::string, Back> files =
            recover ? recoverNormal(image, out, work.path() + "/home", err) : scan(image, out, deep, err);
        ASSERT_EQ(err, "");
        std::size_t whole = 0;
        std::size_t inDoubt = 0;
        for (const Listing::Photo& photo : listing.photos) {
            if (entryLost.count(photo.name) != 0)
                continue;
            const std::string& digest = card.digests.at(photo.name);
            bool wholeBack = false;
            bool anyBack = false;
            bool named = false;
            const auto [first, last] = files.equal_range(photo.name);
            for (auto it = first; it != last; ++it) {
                named = true;
                if (it->second.sha256 != digest)
                    continue;
                anyBack = true;
                wholeBack = wholeBack || (it->second.saved && it->second.path == kCameraFolder);
            }
            whole += wholeBack;
            inDoubt += anyBack && !wholeBack;
            if (recover && (oddEntry.count(photo.name) != 0 || chainLost.count(photo.name) != 0)) {
                continue;
            } else if (oddEntry.count(photo.name) != 0) {
                EXPECT_TRUE(anyBack) << photo.name << " is not back with its own bytes";
            } else if (chainLost.count(photo.name) != 0) {
                // Its bytes are guessed: whatever the guess gives, it is written.
                EXPECT_TRUE(named) << photo.name << " is dropped";
            } else {
                EXPECT_TRUE(wholeBack) << photo.name << " is not back whole under " << kCameraFolder;
            }
        }
        if (fillerAsked) {
            const std::string filler = fs::path(card.image).parent_path().string() + "/filler.jpg";
            const std::string digest = KvTest::sha256Of({filler})[filler];
            const auto [first, last] = files.equal_range("FILLER.JPG");
            EXPECT_TRUE(std::any_of(first, last, [&](const auto& back) {
                return back.second.saved && back.second.sha256 == digest;
            })) << "FILLER.JPG is not back whole";
        }
        // Nothing is saved under a photo's name with bytes that are not that photo's.
        for (const auto& [name, back] : files) {
            const auto original = card.digests.find(name);
            if (back.saved && original != card.digests.end()) {
                EXPECT_EQ(back.sha256, original->second) << name << " saved with bytes not its own";
            }
        }
        std::cout << row.name << ", " << mode << ": " << whole << " whole, " << inDoubt << " in doubt, of "
                  << listing.photos.size() - entryLost.size() << " listed\n";
    }
}

// The camera folder's sectors: 0 holds ".", ".." and IMG_0001-IMG_0014, 1 IMG_0015-IMG_0030,
// 2 and 3 the rest. FAT sector 0 holds the chains of DCIM, 100CANON and the large photo in the
// root; sectors 1 and 2 those of the photos.
const Row kRows[] = {
    {"first_folder_sector_zeroed", {{Bad::folderSectorZeroed, 0}}},
    {"first_folder_sector_at_random", {{Bad::folderSectorAtRandom, 0}}},
    {"first_folder_sector_and_the_folders_fat_sector_zeroed",
     {{Bad::folderSectorZeroed, 0}, {Bad::fatSectorZeroed, 0}}},
    {"second_folder_sector_and_the_folders_fat_sector_zeroed",
     {{Bad::folderSectorZeroed, 1}, {Bad::fatSectorZeroed, 0}}},
    {"second_folder_sector_and_the_photos_fat_sector_zeroed",
     {{Bad::folderSectorZeroed, 1}, {Bad::fatSectorZeroed, 1}}},
    {"label_bit_on_a_photo_beside_the_dot_entries", {{Bad::labelBitOnEntry, 2}}},
    {"label_bit_on_a_photo_in_a_later_sector", {{Bad::labelBitOnEntry, 40}}},
    {"folder_bit_on_a_photo_beside_the_dot_entries", {{Bad::folderBitOnEntry, 2}}},
    {"folder_bit_on_a_photo_in_a_later_sector", {{Bad::folderBitOnEntry, 40}}},
    {"write_hour_24_on_a_photo", {{Bad::writeHourOnEntry, 20}}},
    {"write_hour_24_on_a_photo_and_a_grown_size_beside_it", {{Bad::writeHourOnEntry, 20}, {Bad::sizeGrownOnEntry, 21}}},
    {"label_bit_on_the_camera_folders_entry", {{Bad::labelBitOnCameraFolderEntry, 0}}},
    {"size_on_the_camera_folders_entry_and_its_first_sector_at_random",
     {{Bad::sizeOnCameraFolderEntry, 0}, {Bad::folderSectorAtRandom, 0}}},
    {"boot_code_byte_454", {{Bad::bootCodeByte, 454}}},
    {"boot_code_byte_470", {{Bad::bootCodeByte, 470}}},
    {"boot_code_byte_486", {{Bad::bootCodeByte, 486}}},
    {"boot_code_byte_502", {{Bad::bootCodeByte, 502}}},
    {"a_photos_first_cluster_inside_the_root_photos_chain", {{Bad::firstClusterInsideTheFillersChain, 30}}},
    {"a_photos_name_first_byte_zeroed_beside_the_dot_entries", {{Bad::nameFirstByteZeroed, 2}}},
    {"a_photos_name_first_byte_zeroed_in_a_later_sector", {{Bad::nameFirstByteZeroed, 40}}},
    // With 1 KiB clusters the camera folder's second cluster (IMG_0031-IMG_0060) lies past the
    // first photos; FAT sector 2 holds its link's end and most photos' chains.
    {"two_cluster_folder_first_sector_and_its_second_clusters_fat_sector_zeroed",
     {{Bad::folderSectorZeroed, 0}, {Bad::fatSectorZeroed, 2}},
     2},
};

INSTANTIATE_TEST_SUITE_P(KvtoolDamagedFolder, DamagedFolder, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
