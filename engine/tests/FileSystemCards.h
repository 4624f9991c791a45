#pragma once

// FAT images made by real tools for the file-system scan, once per build folder: mkfs.vfat
// volumes (FAT12 with clusters of 512 bytes, 32 KiB and 64 KiB, FAT16 with 2 KiB and 32 KiB,
// FAT32 with 512 bytes with and without a label, FAT16 with 4096-byte sectors), a card partitioned by
// sfdisk with a primary FAT16 and an extended partition of three logical volumes (FAT12,
// FAT16, FAT32), a one-partition card whose table is wiped, and a FAT16 volume whose boot
// sector and both FATs are zeroed. mtools under LANG=C.UTF-8 fills every volume with
// nested folders, Unicode long names, short names and files dated 2031, then removes some
// with mdel and a folder with mdeltree; one live file is written into the hole of a
// removed one and so lies in two pieces. fsck.fat -n passes on every volume before the
// damage is done.

#include "engine/tests/FileSystemTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace KvTest {

// One file put on a volume.
struct CardVolumeFile {
    std::string image;        // image file name in the fixture folder
    std::uint64_t volumeStart = 0; // first sector of the volume (512 bytes)
    std::string path;         // folders from the root, each followed by "/"
    std::string name;
    std::string source;       // path of the original bytes (in the fixture folder)
    bool deleted = false;
    // Removed, and its clusters given to a later file: its bytes are gone.
    bool overwritten = false;
    // Short name only: a deleted one loses its first letter.
    bool shortName = false;
};

class FileSystemCards {
public:
    std::string problem;
    std::string folder;
    std::vector<CardVolumeFile> files;

    // Volume images: the volume starts at sector 0.
    static constexpr const char* kVolumeImages[] = {"fat12-512.img",  "fat16-32k.img",     "fat16-2k.img",
                                                    "fat32-512.img",  "fat32-nolabel.img", "fat16-s4096.img",
                                                    "fat12-32k.img",  "fat12-64k.img"};
    // The partitioned card: its FAT partitions' first sectors, as sfdisk -d lists them.
    static constexpr const char* kExtendedCard = "card-ext.img";
    static constexpr std::uint64_t kExtendedCardStarts[] = {2048, 20480, 30720, 49152};
    // One FAT32 partition at 2048 whose sector 0 is zeroed.
    static constexpr const char* kWipedCard = "card-wiped.img";
    static constexpr std::uint64_t kWipedCardStart = 2048;
    // fat16-2k.img with boot sector, reserved sectors and both FATs zeroed.
    static constexpr const char* kNoBootVolume = "fat16-noboot.img";
    static constexpr const char* kNoBootSource = "fat16-2k.img";

    static const FileSystemCards& get()
    {
        static const FileSystemCards cards;
        return cards;
    }

    std::string path(const std::string& image) const { return folder + "/" + image; }

    std::vector<CardVolumeFile> filesOf(const std::string& image) const
    {
        std::vector<CardVolumeFile> out;
        for (const CardVolumeFile& file : files)
            if (file.image == image)
                out.push_back(file);
        return out;
    }

private:
    FileSystemCards()
    {
        const std::string recipe =
            "fs cards v5: volumes fat12 2M -s1, fat16 160M -s64, fat16 32M -s4, fat32 40M -s1 -n KV32, fat32 36M -s1, "
            "fat16 32M -S4096 -s1, fat12 8M -s64, fat12 16M -s128; card 60M dos 2048+16384 type 6, ext 18432: 8192 type 1 F12 -s2, 16384 type 6 F16 -s2, 69632 type c F32 -s1; "
            "wiped card 48M fat32 at 2048 sector 0 zeroed; fat16-2k with boot+FATs zeroed; mtools LANG=C.UTF-8: "
            "folders DCIM/100KVCAM, Música/Ünïcode Ordner, Trash/Sub; files dated 2031; mdel 3, mdeltree Trash, "
            "fragmented refill\n";
        const CachedFixture made = cachedFixture(
            "engine-fs-cards", recipe, {"truncate", "sfdisk", "mkfs.vfat", "mmd", "mcopy", "mdel", "mdeltree", "touch",
                                        "fsck.fat", "dd"},
            [this](const std::string& dir) { return build(dir); });
        problem = made.problem;
        folder = made.folder;
        if (problem.empty())
            readManifest();
    }

    static std::string run(const std::vector<std::string>& argv, const std::string& input = {})
    {
        ToolOptions options;
        options.input = input;
        options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
        const ToolResult result = runToolWith(argv, options);
        if (result.exitCode != 0)
            return argv[0] + " failed: " + result.out + result.err;
        return {};
    }

    struct Planned {
        const char* path;
        const char* name;
        std::size_t size;
        bool shortName;
    };

    // Copies the files into the volume at the sector, then removes some.
    std::string fill(const std::string& dir, const std::string& image, std::uint64_t sector, std::uint32_t seed,
                     std::size_t clusterBytes)
    {
        const std::string target = image + "@@" + std::to_string(sector * 512);
        std::string problem = run({"mmd", "-i", target, "::/DCIM", "::/DCIM/100KVCAM", "::/Música",
                                   "::/Música/Ünïcode Ordner", "::/Trash", "::/Trash/Sub"});
        const std::size_t c = clusterBytes;
        const std::vector<Planned> planned = {
            {"", "readme.txt", 700, true},
            {"", "ROOT.BIN", 1, true},
            {"", "Été 2031 — résumé.txt", 5000, false},
            {"", "empty.txt", 0, true},
            {"DCIM/100KVCAM/", "IMG_0001.JPG", 40000, true},
            {"DCIM/100KVCAM/", "IMG_0002.JPG", 70000 + c, true},
            {"DCIM/100KVCAM/", "Photo très longue 日本語.jpg", 20000, false},
            {"DCIM/100KVCAM/", "SHORT.TXT", 513, true},
            {"DCIM/", "HOLE.BIN", 2 * c, true},
            {"DCIM/", "after-hole.bin", c + 100, false},
            {"Música/Ünïcode Ordner/", "canción de 2031.mp3", 33000, false},
            {"Música/Ünïcode Ordner/", "a.b.c.d", 512, false},
            {"Trash/", "x1.bin", 3000, true},
            {"Trash/Sub/", "x2.bin", 9000, true},
        };
        std::mt19937 random(seed);
        const std::size_t first = files.size();
        for (std::size_t i = 0; i < planned.size() && problem.empty(); ++i) {
            const std::string source = dir + "/src-" + std::to_string(seed) + "-" + std::to_string(i);
            std::string bytes(planned[i].size + seed % 7, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            if (planned[i].size == 0)
                bytes.clear();
            writeWholeFile(source, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            problem = run({"touch", "-d", "2031-06-15 12:34:56", source});
            if (problem.empty())
                problem = run({"mcopy", "-m", "-i", target, source,
                               std::string("::/") + planned[i].path + planned[i].name});
            CardVolumeFile file;
            file.image = image.substr(image.rfind('/') + 1);
            file.volumeStart = sector;
            file.path = planned[i].path;
            file.name = planned[i].name;
            file.source = source;
            file.shortName = planned[i].shortName;
            files.push_back(file);
        }
        const auto mark = [&](const std::string& path, const std::string& name, bool overwritten = false) {
            for (std::size_t i = first; i < files.size(); ++i)
                if (files[i].path == path && files[i].name == name) {
                    files[i].deleted = true;
                    files[i].overwritten = overwritten;
                }
        };
        // HOLE.BIN goes first and its hole takes the front of a later, larger file; the
        // other removals come after that, so their clusters stay as they were.
        if (problem.empty())
            problem = run({"mdel", "-i", target, "::/DCIM/HOLE.BIN"});
        mark("DCIM/", "HOLE.BIN", true);
        if (problem.empty()) {
            const std::string source = dir + "/src-" + std::to_string(seed) + "-split";
            std::vector<std::uint8_t> bytes(3 * c + 1000);
            for (std::uint8_t& byte : bytes)
                byte = static_cast<std::uint8_t>(random());
            writeWholeFile(source, bytes);
            problem = run({"mcopy", "-i", target, source, "::/DCIM/in two pieces.bin"});
            CardVolumeFile file;
            file.image = image.substr(image.rfind('/') + 1);
            file.volumeStart = sector;
            file.path = "DCIM/";
            file.name = "in two pieces.bin";
            file.source = source;
            files.push_back(file);
        }
        for (const char* removed : {"::/DCIM/100KVCAM/IMG_0002.JPG", "::/DCIM/100KVCAM/SHORT.TXT",
                                    "::/Música/Ünïcode Ordner/canción de 2031.mp3"})
            if (problem.empty())
                problem = run({"mdel", "-i", target, removed});
        mark("DCIM/100KVCAM/", "IMG_0002.JPG");
        mark("DCIM/100KVCAM/", "SHORT.TXT");
        mark("Música/Ünïcode Ordner/", "canción de 2031.mp3");
        if (problem.empty())
            problem = run({"mdeltree", "-i", target, "::/Trash"});
        mark("Trash/", "x1.bin");
        mark("Trash/Sub/", "x2.bin");
        return problem;
    }

    // fsck.fat -n over a copy of the volume's bytes (it takes no offset).
    static std::string check(const std::string& dir, const std::string& image, std::uint64_t sector,
                             std::uint64_t sectors)
    {
        const std::string copy = dir + "/fsck.img";
        std::string problem = run({"dd", "if=" + image, "of=" + copy, "bs=512", "skip=" + std::to_string(sector),
                                   "count=" + std::to_string(sectors), "status=none"});
        if (problem.empty())
            problem = run({"fsck.fat", "-n", copy});
        std::remove(copy.c_str());
        return problem.empty() ? problem : image + ": " + problem;
    }

    static std::string zero(const std::string& image, std::uint64_t offset, std::uint64_t length)
    {
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(offset));
        const std::string zeros(length, '\0');
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        return out ? std::string() : "cannot zero " + image;
    }

    std::string build(const std::string& dir)
    {
        struct Plain {
            const char* name;
            const char* size;
            std::vector<std::string> format;
            std::size_t clusterBytes;
        };
        const Plain plains[] = {
            {"fat12-512.img", "2M", {"-F", "12", "-s", "1", "-n", "KV12"}, 512},
            {"fat16-32k.img", "160M", {"-F", "16", "-s", "64"}, 32768},
            {"fat16-2k.img", "32M", {"-F", "16", "-s", "4", "-n", "KV16"}, 2048},
            {"fat32-512.img", "40M", {"-F", "32", "-s", "1", "-n", "KV32"}, 512},
            {"fat32-nolabel.img", "36M", {"-F", "32", "-s", "1"}, 512},
            {"fat16-s4096.img", "32M", {"-S", "4096", "-F", "16", "-s", "1"}, 4096},
            {"fat12-32k.img", "8M", {"-F", "12", "-s", "64"}, 32768},
            {"fat12-64k.img", "16M", {"-F", "12", "-s", "128"}, 65536},
        };
        std::string problem;
        std::uint32_t seed = 0;
        for (const Plain& plain : plains) {
            const std::string image = dir + "/" + plain.name;
            if (problem.empty())
                problem = run({"truncate", "-s", plain.size, image});
            std::vector<std::string> argv = {"mkfs.vfat"};
            argv.insert(argv.end(), plain.format.begin(), plain.format.end());
            argv.push_back(image);
            if (problem.empty())
                problem = run(argv);
            if (problem.empty())
                problem = fill(dir, image, 0, ++seed, plain.clusterBytes);
            if (problem.empty())
                problem = run({"fsck.fat", "-n", image});
        }

        const std::string card = dir + "/" + kExtendedCard;
        if (problem.empty())
            problem = run({"truncate", "-s", "60M", card});
        if (problem.empty())
            problem = run({"sfdisk", "-q", card}, "label: dos\nstart=2048, size=16384, type=6\nstart=18432, type=5\n"
                                                  "size=8192, type=1\nsize=16384, type=6\nsize=69632, type=c\n");
        struct Part {
            std::uint64_t start;
            std::uint64_t sectors;
            std::vector<std::string> format;
            std::size_t clusterBytes;
        };
        const Part parts[] = {{2048, 16384, {"-F", "16", "-s", "2"}, 1024},
                              {20480, 8192, {"-F", "12", "-s", "2"}, 1024},
                              {30720, 16384, {"-F", "16", "-s", "2"}, 1024},
                              {49152, 69632, {"-F", "32", "-s", "1"}, 512}};
        for (const Part& part : parts) {
            std::vector<std::string> argv = {"mkfs.vfat", "--offset=" + std::to_string(part.start)};
            argv.insert(argv.end(), part.format.begin(), part.format.end());
            argv.push_back(card);
            argv.push_back(std::to_string(part.sectors / 2));
            if (problem.empty())
                problem = run(argv);
            if (problem.empty())
                problem = fill(dir, card, part.start, ++seed, part.clusterBytes);
            if (problem.empty())
                problem = check(dir, card, part.start, part.sectors);
        }

        const std::string wiped = dir + "/" + kWipedCard;
        if (problem.empty())
            problem = run({"truncate", "-s", "48M", wiped});
        if (problem.empty())
            problem = run({"sfdisk", "-q", wiped}, "label: dos\nstart=2048, type=c\n");
        if (problem.empty())
            problem = run({"mkfs.vfat", "--offset=2048", "-F", "32", "-s", "1", wiped, std::to_string(47 << 10)});
        if (problem.empty())
            problem = fill(dir, wiped, kWipedCardStart, ++seed, 512);
        if (problem.empty())
            problem = check(dir, wiped, kWipedCardStart, 47 << 11);
        if (problem.empty())
            problem = zero(wiped, 0, 512);

        // The FAT16 volume without boot sector and FATs: its files are those of its source.
        const std::string noBoot = dir + "/" + kNoBootVolume;
        if (problem.empty())
            problem = run({"cp", "--sparse=always", dir + "/" + kNoBootSource, noBoot});
        if (problem.empty()) {
            const std::vector<std::uint8_t> boot = readWholeFile(noBoot);
            const std::uint64_t bytesPerSector = boot.at(11) | boot.at(12) << 8;
            const std::uint64_t reserved = boot.at(14) | boot.at(15) << 8;
            const std::uint64_t fats = boot.at(16);
            const std::uint64_t perFAT = boot.at(22) | boot.at(23) << 8;
            problem = zero(noBoot, 0, (reserved + fats * perFAT) * bytesPerSector);
            for (std::size_t i = 0, n = files.size(); i < n; ++i)
                if (files[i].image == kNoBootSource) {
                    CardVolumeFile copy = files[i];
                    copy.image = kNoBootVolume;
                    files.push_back(copy);
                }
        }
        if (problem.empty())
            writeManifest(dir);
        return problem;
    }

    void writeManifest(const std::string& dir) const
    {
        std::ofstream out(dir + "/files.tsv");
        for (const CardVolumeFile& file : files)
            out << file.image << '\t' << file.volumeStart << '\t' << file.deleted << '\t' << file.overwritten << '\t'
                << file.shortName << '\t' << file.path << '\t' << file.name << '\t'
                << file.source.substr(file.source.rfind('/') + 1) << '\n';
    }

    // Also after making the fixture: the folder it was made in was renamed.
    void readManifest()
    {
        files.clear();
        std::ifstream in(folder + "/files.tsv");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            CardVolumeFile file;
            std::string start, deleted, overwritten, shortName;
            std::getline(fields, file.image, '\t');
            std::getline(fields, start, '\t');
            std::getline(fields, deleted, '\t');
            std::getline(fields, overwritten, '\t');
            std::getline(fields, shortName, '\t');
            std::getline(fields, file.path, '\t');
            std::getline(fields, file.name, '\t');
            std::getline(fields, file.source, '\t');
            file.source = folder + "/" + file.source;
            file.volumeStart = std::stoull(start);
            file.deleted = deleted == "1";
            file.overwritten = overwritten == "1";
            file.shortName = shortName == "1";
            files.push_back(file);
        }
        if (files.empty())
            problem = "the fixture's file list is missing from " + folder;
    }
};

} // namespace KvTest
