/*
 * Makes a fixed set of FAT images with outside tools and gives tests an independent reading of
 * them to compare against. The first call of get() runs the private constructor, which passes
 * build() to the fixture cache and turns the resulting folder into paths. build() formats each
 * volume and then calls fill() on it, and every command goes through run(), whose empty string
 * means success, so the first failure text ends up in problem. The paths are set even after a
 * failure, so callers look at problem first. minfo() and mmlsStarts() take their numbers from the
 * tools' printed output, never from the constants used in build().
 */
#pragma once

// Disk images for the layout search, made once per build folder by real tools: a partitioned
// disk (sfdisk) holding a primary FAT16 and, in an extended partition, FAT12, FAT16 and FAT32
// logical volumes (mtools takes a FAT32 volume of under 65525 clusters for FAT16, so the FAT32
// volumes are 34 MiB or more); a card with one FAT32 partition at sector 2048; and FAT12, FAT16 and FAT32
// volume images with clusters of 1 KiB or more and several subdirectories, for rebuilding
// lost geometry. mkfs.vfat formats, mtools fills; minfo and mmls read the geometry back.

#include "engine/tests/FileSystemTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace KvTest {

// What minfo says of a FAT volume, in 512-byte sectors from the start of the image.
struct MinfoGeometry {
    // Stays false when minfo fails or reports no sector size; the other fields are then all zero.
    bool valid = false;
    std::uint64_t start = 0;
    std::uint64_t firstFAT = 0;
    std::uint64_t dataStart = 0;
    // In bytes, unlike the sector positions above.
    std::uint32_t clusterSize = 0;
    // The size of one FAT in bytes, whatever the name suggests: 32 sectors of 512 bytes give
    // 16384.
    std::uint32_t sectorsPerFATBytes = 0;
};

// One const instance serves the whole test program. read() returns a copy of the bytes, so a test
// can damage an image in memory without touching the file the other tests use.
class LayoutImages {
public:
    // build() repeats this number as a literal in the card's sfdisk script, its mkfs.vfat offset
    // and its fill() call, so all of them have to change together.
    static constexpr std::uint64_t kCardPartition = 2048;

    std::string problem;
    std::string disk;     // sfdisk image with four FAT volumes
    std::string card;     // one FAT32 partition at 2048
    std::string fat12;    // volume images (boot sector at sector 0)
    std::string fat16;
    std::string fat32;
    std::string fat16Large;  // 4096-byte sectors

    static const LayoutImages& get()
    {
        // A local static is constructed on the first call only, and C++ makes concurrent first
        // calls wait for it.
        static const LayoutImages images;
        return images;
    }

    // The whole image, read in one piece (images here are tens of MiB).
    static std::vector<std::uint8_t> read(const std::string& path)
    {
        // Opening at the end lets tellg() give the size, hence the seek back to 0 before reading.
        // A file that cannot be opened gives an empty vector.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in)
            return {};
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    // The geometry of the volume at the byte offset of the image.
    static MinfoGeometry minfo(const std::string& image, std::uint64_t startSector)
    {
        MinfoGeometry geometry;
        ToolOptions options;
        options.environment = {"MTOOLS_SKIP_CHECK=1"};
        // mtools takes a byte offset after "@@", so sector 2048 becomes "@@1048576".
        const ToolResult result =
            runToolWith({"minfo", "-i", image + "@@" + std::to_string(startSector * 512), "::"}, options);
        if (result.exitCode != 0)
            return geometry;
        std::map<std::string, std::uint64_t> values;
        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            for (const char* key : {"sector size: ", "cluster size: ", "reserved (boot) sectors: ", "fats: ",
                                    "max available root directory slots: ", "sectors per fat: ", "Big fatlen="})
                if (line.rfind(key, 0) == 0)
                    values[key] = std::stoull(line.substr(std::string(key).size()));
        }
        const std::uint64_t bytesPerSector = values["sector size: "];
        if (bytesPerSector == 0)
            return geometry;
        // FAT32 leaves the 16-bit FAT length at 0 and keeps the real one in the 32-bit field,
        // printed as "Big fatlen". A key that was never printed reads as 0 from the map.
        const std::uint64_t perFAT = values["sectors per fat: "] != 0 ? values["sectors per fat: "] : values["Big fatlen="];
        // Directory entries are 32 bytes: 512 slots fill 32 sectors of 512 bytes. FAT32 has 0
        // slots here, as its root directory lies in ordinary clusters.
        const std::uint64_t rootSectors = values["max available root directory slots: "] * 32 / bytesPerSector;
        // minfo counts in the volume's own sectors, the result in 512-byte ones. With 4096-byte
        // sectors the scale is 8, so one reserved sector puts the first FAT 8 sectors after the
        // start.
        const std::uint64_t scale = bytesPerSector / 512;
        geometry.valid = true;
        geometry.start = startSector;
        geometry.firstFAT = startSector + values["reserved (boot) sectors: "] * scale;
        geometry.dataStart =
            startSector + (values["reserved (boot) sectors: "] + values["fats: "] * perFAT + rootSectors) * scale;
        geometry.clusterSize = static_cast<std::uint32_t>(values["cluster size: "] * bytesPerSector);
        geometry.sectorsPerFATBytes = static_cast<std::uint32_t>(perFAT * bytesPerSector);
        return geometry;
    }

    // The FAT partitions mmls lists: start sectors in table order.
    static std::vector<std::uint64_t> mmlsStarts(const std::string& image)
    {
        std::vector<std::uint64_t> starts;
        const ToolResult result = runTool("mmls", {image});
        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("FAT") == std::string::npos)
                continue;
            std::istringstream fields(line);
            std::string slot, kind;
            std::uint64_t start = 0;
            // The start sector is the third column; the two before it are read only to get past
            // them. Its leading zeros are harmless, since a stream reads decimal by default.
            fields >> slot >> kind >> start;
            starts.push_back(start);
        }
        return starts;
    }

private:
    LayoutImages()
    {
        // Nothing ties this text to build(), so a change to the commands there has to be repeated
        // here by hand.
        const std::string recipe =
            "disk 60 MiB: sfdisk dos 2048+16384 type 6, extended 18432 with logicals 8192 type 1, 16384 type 6, 69632 "
            "type c; mkfs.vfat --offset F16 -s 2, F12 -s 2, F16 -s 2, F32 -s 1; card 40 MiB FAT32 at 2048; volumes F12 2 MiB "
            "-s 2, F16 16 MiB -s 4, F32 72 MiB -s 2, F16 32 MiB -S 4096 -s 1; mtools: three folders, a subfolder, 3 files each\n";
        const CachedFixture made =
            cachedFixture("engine-layout", recipe, {"truncate", "sfdisk", "mkfs.vfat", "mmd", "mcopy"},
                          [this](const std::string& dir) { return build(dir); });
        problem = made.problem;
        disk = made.folder + "/disk.img";
        card = made.folder + "/card.img";
        fat12 = made.folder + "/fat12.img";
        fat16 = made.folder + "/fat16.img";
        fat32 = made.folder + "/fat32.img";
        fat16Large = made.folder + "/fat16s4096.img";
    }

    // Returns an empty string on success, else the tool's name and its error output. The variable
    // makes mtools skip its sanity checks on the boot sector's geometry.
    static std::string run(const std::vector<std::string>& argv, const std::string& input = {})
    {
        ToolOptions options;
        options.input = input;
        options.environment = {"MTOOLS_SKIP_CHECK=1"};
        const ToolResult result = runToolWith(argv, options);
        if (result.exitCode != 0)
            return argv[0] + " failed: " + result.err;
        return {};
    }

    // Folders and files by mtools into the volume at the sector.
    static std::string fill(const std::string& dir, const std::string& image, std::uint64_t sector, int seed)
    {
        const std::string target = image + "@@" + std::to_string(sector * 512);
        // DCIM comes before DCIM/100CAM because mmd needs the parent to exist.
        std::string problem = run({"mmd", "-i", target, "::/DCIM", "::/MUSIC", "::/DOCS", "::/DCIM/100CAM"});
        int n = 0;
        for (const char* folder : {"::/", "::/DCIM/", "::/MUSIC/", "::/DOCS/", "::/DCIM/100CAM/"}) {
            // n runs on across the folders, giving FILE0 to FILE14, while i restarts in each. Once
            // a copy fails, the condition keeps the remaining folders from doing anything.
            for (int i = 0; i < 3 && problem.empty(); ++i, ++n) {
                const std::string file = dir + "/f" + std::to_string(seed) + "_" + std::to_string(n) + ".bin";
                // Lengths differ by place and by volume: seed 1 gives 1577, 3677 and 5777 bytes,
                // which take 2, 4 and 6 clusters of 1 KiB. The seed in the host file's name keeps
                // the volumes' sources apart.
                std::string bytes(1500 + 2100 * i + 77 * seed, static_cast<char>('a' + n % 26));
                writeWholeFile(file, bytes);
                problem = run({"mcopy", "-i", target, file, std::string(folder) + "FILE" + std::to_string(n) + ".BIN"});
            }
        }
        return problem;
    }

    // Each step runs only while problem is empty, so the text returned is that of the first
    // failure.
    static std::string build(const std::string& dir)
    {
        const std::string disk = dir + "/disk.img";
        std::string problem = run({"truncate", "-s", "60M", disk});
        if (problem.empty())
            problem = run({"sfdisk", "-q", disk}, "label: dos\nstart=2048, size=16384, type=6\nstart=18432, type=5\n"
                                                  "size=8192, type=1\nsize=16384, type=6\nsize=69632, type=c\n");
        struct Volume {
            std::uint64_t start;
            std::uint64_t kib;
            std::vector<std::string> format;
        };
        // The script gives no start for the logical volumes; these are the places sfdisk picks
        // with 1 MiB alignment, leaving 2048 sectors before each for its extended boot record. So
        // 18432 + 2048 = 20480, then 20480 + 8192 + 2048 = 30720, then 30720 + 16384 + 2048 =
        // 49152. Sizes are in KiB, half the sector counts in the script.
        const Volume volumes[] = {{2048, 8192, {"-F", "16", "-s", "2"}},
                                  {20480, 4096, {"-F", "12", "-s", "2"}},
                                  {30720, 8192, {"-F", "16", "-s", "2"}},
                                  {49152, 34816, {"-F", "32", "-s", "1"}}};
        int seed = 0;
        for (const Volume& volume : volumes) {
            if (!problem.empty())
                break;
            // The offset is in sectors but the closing size argument in KiB. Without that size
            // mkfs.vfat would not stop at the partition's end.
            std::vector<std::string> argv = {"mkfs.vfat", "--offset=" + std::to_string(volume.start)};
            argv.insert(argv.end(), volume.format.begin(), volume.format.end());
            argv.push_back(disk);
            argv.push_back(std::to_string(volume.kib));
            problem = run(argv);
            if (problem.empty())
                problem = fill(dir, disk, volume.start, ++seed);
        }
        const std::string card = dir + "/card.img";
        if (problem.empty())
            problem = run({"truncate", "-s", "40M", card});
        if (problem.empty())
            problem = run({"sfdisk", "-q", card}, "label: dos\nstart=2048, type=c\n");
        // 40960 KiB less the 1024 KiB in front of sector 2048 leaves 39936 KiB for the volume.
        if (problem.empty())
            problem = run({"mkfs.vfat", "--offset=2048", "-F", "32", card, std::to_string((40 << 10) - 1024)});
        if (problem.empty())
            problem = fill(dir, card, 2048, ++seed);
        struct Plain {
            const char* name;
            const char* size;
            std::vector<std::string> format;
        };
        // Size and cluster size together keep each volume within its FAT type's cluster range: 72
        // MiB in 1 KiB clusters is at most 73728, still above 65525 once the FATs are taken off.
        for (const Plain& plain : {Plain{"fat12.img", "2M", {"-F", "12", "-s", "2"}},
                                   Plain{"fat16.img", "16M", {"-F", "16", "-s", "4"}},
                                   Plain{"fat32.img", "72M", {"-F", "32", "-s", "2"}},
                                   Plain{"fat16s4096.img", "32M", {"-S", "4096", "-F", "16", "-s", "1"}}}) {
            const std::string image = dir + "/" + plain.name;
            if (problem.empty())
                problem = run({"truncate", "-s", plain.size, image});
            std::vector<std::string> argv = {"mkfs.vfat"};
            argv.insert(argv.end(), plain.format.begin(), plain.format.end());
            argv.push_back(image);
            if (problem.empty())
                problem = run(argv);
            if (problem.empty())
                problem = fill(dir, image, 0, ++seed);
        }
        return problem;
    }
};

} // namespace KvTest
