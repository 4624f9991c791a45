// Directory sectors of FAT12/16/32 images made by mkfs.vfat and filled by mtools: every
// sector holding entries is recognised, and the names read through the long-name assembler
// and the short-name text are the names mdir lists.

#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FAT/FATTable.h"
#include "engine/src/FileSystems/FAT/LongNameAssembler.h"

#include "core/src/ByteOrder.h"
#include "core/src/TextUtils.h"
#include "engine/tests/FileSystemTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace FileSystems;

namespace {

// The test builds each image with external tools, reads its layout from the boot sector, and walks
// the directories from the root down, gathering names, first clusters and sizes in DirectoryWalk.
// The gathered names are compared with mdir's listing, and the gathered live files then feed
// FATTable::walkChain, whose chains must equal the runs mshowfat prints. The directory walk
// follows folders with referenceChain instead of FATTable, so the two readings of the FAT stay
// independent. The order matters: the image must be finished before its bytes are read, and the
// chain checks can start only once the walk has filled its maps.
struct ImageLayout {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reserved = 0;
    std::uint32_t fats = 0;
    // Zero on FAT32, whose root directory is an ordinary cluster chain; rootOffset() and
    // dataOffset() are then the same byte.
    std::uint32_t rootEntries = 0;
    std::uint32_t sectorsPerFat = 0;
    // Filled only when the 16-bit FAT length is zero, so it stays 0 on FAT12 and FAT16.
    std::uint32_t rootCluster = 0;
    int fatBits = 0;

    // One factor is widened first, so the product is computed in 64 bits; the offsets below do the
    // same.
    std::uint64_t fatOffset() const { return std::uint64_t{reserved} * bytesPerSector; }
    std::uint64_t rootOffset() const { return fatOffset() + std::uint64_t{fats} * sectorsPerFat * bytesPerSector; }
    // A directory entry takes 32 bytes: a root of 512 entries puts the data 16384 bytes behind the
    // root's start.
    std::uint64_t dataOffset() const { return rootOffset() + std::uint64_t{rootEntries} * 32; }
    std::uint64_t clusterBytes() const { return std::uint64_t{sectorsPerCluster} * bytesPerSector; }
    // Cluster numbering starts at 2: with 512-byte clusters, cluster 5 lies 1536 bytes into the
    // data area. A number below 2 would wrap in the unsigned subtraction; referenceChain gives
    // none.
    std::uint64_t clusterOffset(std::uint32_t cluster) const { return dataOffset() + (cluster - 2) * clusterBytes(); }
};

// Reads fixed offsets of the boot sector, so the image must hold at least its first 48 bytes. The
// FAT width is taken from the caller, who chose it for mkfs.vfat, and is not worked out from the
// cluster count.
ImageLayout layoutOf(const std::vector<std::uint8_t>& image, int fatBits)
{
    ImageLayout l;
    l.bytesPerSector = Utils::readLittleEndian16(&image[11]);
    l.sectorsPerCluster = image[13];
    l.reserved = Utils::readLittleEndian16(&image[14]);
    l.fats = image[16];
    l.rootEntries = Utils::readLittleEndian16(&image[17]);
    l.sectorsPerFat = Utils::readLittleEndian16(&image[22]);
    // A zero 16-bit length marks FAT32, which keeps its length in 32 bits at byte 36 and its
    // root's first cluster at byte 44.
    if (l.sectorsPerFat == 0) {
        l.sectorsPerFat = Utils::readLittleEndian32(&image[36]);
        l.rootCluster = Utils::readLittleEndian32(&image[44]);
    }
    l.fatBits = fatBits;
    return l;
}

// The reference chain, read plainly from the first FAT.
std::vector<std::uint32_t> referenceChain(const std::vector<std::uint8_t>& image, const ImageLayout& l, std::uint32_t cluster)
{
    std::vector<std::uint32_t> chain;
    const std::uint8_t* fat = image.data() + l.fatOffset();
    // A value of 0 or 1 ends the walk, so an entry with first cluster 0 gives an empty chain. The
    // cap stops a looping chain; it lies above any real one here, since 40 MiB in 512-byte
    // clusters is at most 81920 clusters.
    while (cluster >= 2 && chain.size() < 100000) {
        chain.push_back(cluster);
        std::uint32_t next = 0;
        if (l.fatBits == 12) {
            // An entry takes one and a half bytes, so two share three bytes. Cluster 4 starts at
            // byte 6 and uses the low 12 bits of the pair; cluster 5 starts at byte 7 and uses the
            // high 12.
            const std::uint16_t pair = Utils::readLittleEndian16(fat + cluster * 3 / 2);
            next = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
            if (next >= 0xFF8)
                break;
        } else if (l.fatBits == 16) {
            next = Utils::readLittleEndian16(fat + cluster * 2);
            if (next >= 0xFFF8)
                break;
        } else {
            // Only 28 bits of a FAT32 entry hold the cluster number; the top four are reserved and
            // must not take part in the comparison.
            next = Utils::readLittleEndian32(fat + cluster * 4) & 0x0FFFFFFF;
            if (next >= 0x0FFFFFF8)
                break;
        }
        cluster = next;
    }
    return chain;
}

// Collects the results of one whole tree: walk() calls itself for each live folder and adds to the
// same sets and maps. It holds references only, so the image bytes and the layout must outlive it.
struct DirectoryWalk {
    const std::vector<std::uint8_t>& image;
    const ImageLayout& layout;
    std::set<std::string> live;     // "/path" and "/folder/" as mdir -/ -b shows them, lower case
    std::set<std::string> deleted;  // names of deleted entries, lower case
    // Counts non-empty pieces of 512 bytes, whatever the volume's own sector size is.
    int directorySectors = 0;
    struct File {
        std::uint32_t cluster;
        std::uint32_t size;
    };
    std::map<std::string, File> liveFiles;     // by the path as written, for mshowfat
    // Keyed without the folder, so a later deleted entry of the same name replaces an earlier one.
    // Deleted folders are entered here as well.
    std::map<std::string, File> deletedFiles;  // by lower-case name

    // Takes one directory as (byte offset, length) ranges in the order of its entries; the path
    // must end in "/". Subfolders are noted during the scan and walked after it.
    void walk(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, const std::string& path)
    {
        std::vector<std::pair<std::string, std::uint32_t>> folders;
        // One assembler serves the whole directory, because the parts of a long name may end one
        // sector while their short entry begins the next.
        LongNameAssembler names;
        FATSectorSummary summary;
        for (const auto& [offset, length] : ranges) {
            // The step is 512 bytes even on the volume with 4096-byte sectors, where each sector
            // is judged as eight pieces.
            for (std::uint64_t at = offset; at < offset + length; at += 512) {
                const auto* entries = reinterpret_cast<const FATDirectoryEntry*>(image.data() + at);
                const FATSectorKind kind = analyzeFATDirectorySector(summary, entries);
                if (kind == fskEmpty)
                    continue;
                ++directorySectors;
                EXPECT_TRUE(kind == fskRootStart || kind == fskSubdirectoryStart || kind == fskDirectory)
                    << path << " sector at byte " << at << " is kind " << int(kind);
                for (const FATDirectoryEntry& entry : summary.entries) {
                    FATEntryInfo info;
                    const FATEntryClass type = classifyFATDirectoryEntry(entry, info);
                    // The parts of a long name stand before the short entry they belong to, so
                    // they are gathered until an entry of another class closes them.
                    if (type == fecLongName) {
                        names.addEntry(entry, 0);
                        continue;
                    }
                    const std::string written = names.name.empty() ? shortNameText(entry) : names.name;
                    const std::string name = Utils::utf8ToLower(written);
                    // Resets after the name is copied but before the filter below, so an entry
                    // that is skipped cannot leave its long name to the next file.
                    names.reset();
                    // Only files and subdirectories go on. Were a folder's own "." entry let
                    // through as a subdirectory, the recursion would never end.
                    if (type != fecFile && type != fecSubdirectory)
                        continue;
                    // A deleted folder is recorded by name but not entered, so what it held
                    // appears in none of the sets.
                    if (entry.isDeleted()) {
                        deleted.insert(name);
                        deletedFiles[name] = File{info.firstCluster, entry.fileSize()};
                        continue;
                    }
                    if (type == fecSubdirectory) {
                        live.insert(Utils::utf8ToLower(path) + name + "/");
                        // The path keeps its written case here, because liveFiles later hands it
                        // to mshowfat; only the names compared with mdir are lowered.
                        folders.emplace_back(path + written + "/", info.firstCluster);
                    } else {
                        live.insert(Utils::utf8ToLower(path) + name);
                        liveFiles[path + written] = File{info.firstCluster, entry.fileSize()};
                    }
                }
            }
        }
        for (const auto& [folder, cluster] : folders) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> clusters;
            // The clusters are taken in chain order, so a folder scattered over the volume is
            // still read in the order of its entries.
            for (std::uint32_t c : referenceChain(image, layout, cluster))
                clusters.emplace_back(layout.clusterOffset(c), layout.clusterBytes());
            walk(clusters, folder);
        }
    }
};

struct ImageCase {
    int fat;
    int sectorsPerCluster;
    int sectorSize;
    int megabytes;
};

TEST(FATDirectoryImages, SectorsAndNamesEqualMdir)
{
    KV_REQUIRE_TOOLS("mkfs.vfat", "mcopy", "mmd", "mdel", "mdeltree", "mdir", "fsck.fat", "mshowfat", "truncate", "touch");
    // The sizes fit each type's cluster range: 2 MiB in 512-byte clusters is 4096 before the FATs
    // and root are taken off, near FAT12's limit of 4084, and 40 MiB gives up to 81920, above the
    // 65525 FAT32 needs. The last case has sectors of 4096 bytes.
    const std::vector<ImageCase> cases = {
        {12, 1, 512, 2}, {12, 64, 512, 8}, {16, 1, 512, 4}, {16, 16, 512, 40}, {32, 1, 512, 40}, {16, 1, 4096, 40},
    };
    KvTest::TempFolder folder;
    // The UTF-8 locale lets the tools take and print the non-ASCII names; the mtools variable
    // turns off its own checks of the disk's geometry.
    const std::vector<std::string> env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"};
    const auto tool = [&env](const std::vector<std::string>& argv) {
        KvTest::ToolOptions options;
        options.environment = env;
        return KvTest::runToolWith(argv, options);
    };
    // Source files: Unicode long names, a name only a long entry can hold, late dates.
    const std::vector<std::string> files = {"Été 2024.txt", "日本語の名前.dat", "a rather long file name, with [brackets].text",
                                            "README", "late 2031.bin", "late 2107.bin", "gone soon.txt", "x.y"};
    // Sizes run from 100 to 5000 bytes in steps of 700, so in 512-byte clusters the files take
    // from 1 to 10 clusters.
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(KvTest::writeWholeFile(folder.file(files[i]), std::string(100 + 700 * i, char('a' + i))));
    // In 512-byte clusters B takes 4 and D takes 10, so D cannot fit into the gap B leaves. In
    // clusters of 8 KiB or more each of them takes just one.
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{{"A.bin", 2000}, {"B.bin", 2000}, {"C.bin", 2000}, {"D.bin", 5000}})
        ASSERT_TRUE(KvTest::writeWholeFile(folder.file(name), std::string(size, 'z')));
    // The dates must be set before the copies, since mcopy -m carries them over. 2107 is the last
    // year a FAT date can hold: 1980 plus 127.
    ASSERT_EQ(tool({"touch", "-d", "2031-07-01 10:00", folder.file("late 2031.bin")}).exitCode, 0);
    ASSERT_EQ(tool({"touch", "-d", "2107-12-30 10:00", folder.file("late 2107.bin")}).exitCode, 0);

    for (const ImageCase& c : cases) {
        SCOPED_TRACE("FAT" + std::to_string(c.fat) + " -s " + std::to_string(c.sectorsPerCluster) + " -S " + std::to_string(c.sectorSize));
        const std::string image = folder.file("fat" + std::to_string(c.fat) + "-" + std::to_string(c.sectorsPerCluster) + ".img");
        ASSERT_EQ(tool({"truncate", "-s", std::to_string(c.megabytes) + "M", image}).exitCode, 0);
        ASSERT_EQ(tool({"mkfs.vfat", "-F", std::to_string(c.fat), "-s", std::to_string(c.sectorsPerCluster), "-S",
                        std::to_string(c.sectorSize), "-n", "MY DISK", image})
                      .exitCode,
                  0);
        // Puts the image option behind the tool's name: {"mdel", "::/B.bin"} runs as mdel -i image
        // ::/B.bin. A failing tool is reported, but the test goes on.
        const auto run = [&](std::vector<std::string> argv) {
            argv.insert(argv.begin() + 1, {"-i", image});
            const KvTest::ToolResult result = tool(argv);
            EXPECT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err;
        };
        run({"mmd", "::/Folder Ünïcode", "::/Folder Ünïcode/Nested deeper", "::/Doomed folder"});
        // Each file goes to the root and to the nested folder, so "gone soon.txt" stays live in
        // one place after it is deleted in the other.
        for (const std::string& name : files) {
            run({"mcopy", "-m", folder.file(name), "::/"});
            run({"mcopy", "-m", folder.file(name), "::/Folder Ünïcode/Nested deeper/"});
        }
        run({"mcopy", "-m", folder.file("README"), "::/Doomed folder/"});
        // A fragmented file: A, B, C copied, B removed, then D, larger than B.
        for (const char* name : {"A.bin", "B.bin", "C.bin"})
            run({"mcopy", folder.file(name), "::/"});
        run({"mdel", "::/B.bin"});
        run({"mcopy", folder.file("D.bin"), "::/"});
        // The deletions come last: a later copy could take over the freed directory entries or
        // clusters, and the checks below need the deleted name intact and its first cluster still
        // free.
        run({"mdel", "::/gone soon.txt"});
        run({"mdeltree", "::/Doomed folder"});
        // With -n nothing is written. An image fsck.fat objects to could not serve as a reference.
        const KvTest::ToolResult fsck = tool({"fsck.fat", "-n", image});
        ASSERT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
        const KvTest::ToolResult mdir = tool({"mdir", "-/", "-b", "-a", "-i", image, "::"});
        ASSERT_EQ(mdir.exitCode, 0) << mdir.err;
        std::set<std::string> expected;
        std::istringstream lines(mdir.out);
        // Only lines that start with "::" are paths; "::/README" becomes "/readme", the form the
        // walk stores.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("::", 0) == 0)
                expected.insert(Utils::utf8ToLower(line.substr(2)));

        const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(image);
        const ImageLayout layout = layoutOf(bytes, c.fat);
        // The initialisers follow the order of the fields, so moving a field of DirectoryWalk
        // means changing this line.
        DirectoryWalk walk{bytes, layout, {}, {}, 0, {}, {}};
        // On FAT32 the root is a chain like any folder's; on FAT12 and FAT16 it is one fixed range
        // in front of the data area.
        if (c.fat == 32) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> clusters;
            for (std::uint32_t cluster : referenceChain(bytes, layout, layout.rootCluster))
                clusters.emplace_back(layout.clusterOffset(cluster), layout.clusterBytes());
            walk.walk(clusters, "/");
        } else {
            walk.walk({{layout.rootOffset(), std::uint64_t{layout.rootEntries} * 32}}, "/");
        }
        EXPECT_EQ(walk.live, expected);
        // The root and the two nested folders each hold entries, so each adds at least one.
        EXPECT_GE(walk.directorySectors, 3);
        EXPECT_TRUE(walk.deleted.count("gone soon.txt")) << "the deleted long name is joined";
        EXPECT_TRUE(walk.deleted.count("doomed folder"));

        // Every live file's chain as mshowfat gives it; the deleted file starts free.
        FileSystemInfo info;
        info.kind = c.fat == 12 ? fsFAT12 : (c.fat == 16 ? fsFAT16 : fsFAT32);
        info.blockSize = static_cast<std::uint32_t>(layout.clusterBytes());
        // The 16-bit total is zero when the count does not fit: 40 MiB of 512-byte sectors is
        // 81920 and stands in the 32-bit field, while 10240 sectors of 4096 bytes still fit.
        const std::uint64_t totalSectors = Utils::readLittleEndian16(&bytes[19]) != 0 ? Utils::readLittleEndian16(&bytes[19])
                                                                                       : Utils::readLittleEndian32(&bytes[32]);
        // The division drops a partial cluster at the end. The two reserved entries are not
        // counted, so the highest cluster number is blockCount + 1.
        info.blockCount = (totalSectors * layout.bytesPerSector - layout.dataOffset()) / layout.clusterBytes();
        info.numberOfFATs = layout.fats;
        const std::uint64_t fatBytes = std::uint64_t{layout.sectorsPerFat} * layout.bytesPerSector;
        if (c.fat == 32) {
            info.fat32.lengthOfFAT = fatBytes;
            info.fat32.offsetOfFirstFAT = layout.fatOffset();
        } else {
            info.fat.lengthOfFAT = static_cast<std::uint32_t>(fatBytes);
            info.fat.offsetOfFirstFAT = static_cast<std::uint32_t>(layout.fatOffset());
        }
        KvTest::MemoryView view(bytes);
        // Each copy must pass on its own, though the walks below read only copy 0.
        for (std::uint32_t copy = 0; copy < layout.fats; ++copy) {
            FATTable table(view, info, copy);
            EXPECT_TRUE(table.isPlausible()) << "copy " << copy;
        }
        FATTable table(view, info, 0);
        // With no files the loops below would pass without checking anything.
        ASSERT_FALSE(walk.liveFiles.empty());
        // Matches a run or a single cluster: "<5-8> <12>" stands for 5, 6, 7, 8 and 12.
        const std::regex runs("<([0-9]+)(?:-([0-9]+))?>");
        // One mshowfat run for all files: it prints "::<path> <runs>" a line each, in the
        // order of its arguments.
        std::vector<std::string> showArgs = {"mshowfat", "-i", image};
        for (const auto& [path, file] : walk.liveFiles) {
            std::string pattern = path;  // mtools reads [ ] as a pattern: ? matches them
            for (char& ch : pattern)
                if (ch == '[' || ch == ']')
                    ch = '?';
            showArgs.push_back("::" + pattern);
        }
        const KvTest::ToolResult shownAll = tool(showArgs);
        ASSERT_EQ(shownAll.exitCode, 0) << shownAll.err;
        std::vector<std::string> shownLines;
        std::istringstream shownText(shownAll.out);
        for (std::string line; std::getline(shownText, line);)
            if (line.rfind("::", 0) == 0)
                shownLines.push_back(line);
        // The lines are matched to the files by position, so the counts must agree before
        // indexing, and the map must not change between the two loops over it.
        ASSERT_EQ(shownLines.size(), walk.liveFiles.size()) << shownAll.out;
        std::size_t index = 0;
        for (const auto& [path, file] : walk.liveFiles) {
            SCOPED_TRACE(path);
            const std::string& shownLine = shownLines[index++];
            // Checks that the line starts with this path; the closing " <" keeps a name from
            // matching a longer one that begins with it.
            ASSERT_EQ(Utils::utf8ToLower(shownLine).rfind(Utils::utf8ToLower("::" + path + " <"), 0), 0u) << shownLine;
            std::deque<std::uint32_t> expectedChain;
            for (auto it = std::sregex_iterator(shownLine.begin(), shownLine.end(), runs); it != std::sregex_iterator(); ++it) {
                const std::uint32_t from = static_cast<std::uint32_t>(std::stoul((*it)[1]));
                const std::uint32_t to = (*it)[2].matched ? static_cast<std::uint32_t>(std::stoul((*it)[2])) : from;
                for (std::uint32_t cluster = from; cluster <= to; ++cluster)
                    expectedChain.push_back(cluster);
            }
            std::deque<std::uint32_t> chain;
            // The size decides the length verdict: 800 bytes in 512-byte clusters need exactly two
            // clusters.
            const auto [status, length] = table.walkChain(file.cluster, chain, file.size);
            EXPECT_EQ(status, fcsEndOfChain);
            EXPECT_EQ(length, fclExact);
            EXPECT_EQ(chain, expectedChain);
        }
        // Must come before the lookup, because operator[] would add an empty record for a missing
        // name.
        ASSERT_TRUE(walk.deletedFiles.count("gone soon.txt"));
        const auto& gone = walk.deletedFiles["gone soon.txt"];
        std::deque<std::uint32_t> chain;
        EXPECT_EQ(table.walkChain(gone.cluster, chain, gone.size).first, fcsStartFree);
    }
}

} // namespace
