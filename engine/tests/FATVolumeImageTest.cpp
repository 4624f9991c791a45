// The FAT scanner and the volume analyzer on volumes made by mkfs.vfat and filled by mtools:
// the trees equal what The Sleuth Kit's fls lists, the bytes of the files equal what its
// tsk_recover and icat read, and a volume whose boot sector and FATs are zeroed still gives its
// subdirectories' files intact.

#include "engine/src/FileSystems/FileSystemFactory.h"
#include "engine/src/FileSystems/VolumeAnalyzerImpl.h"

#include "core/src/ByteOrder.h"
#include "engine/tests/FileSystemTestSupport.h"
#include "testsupport/FixtureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace FileSystems;

namespace {

// Builds a handful of FAT volumes once, then checks what the volume analyzer makes of them against
// outside tools and against the known file contents. Fixture runs the command-line tools and holds
// the image folder; recordOf turns an image's boot sector into the record that Analysis feeds to
// the analyzer. flsTree and scannerTree bring both listings to the same Tree form, keyed by
// normalized path, so that two maps can be compared directly. The second test reads the geometry
// first and only then wipes the boot sector and FATs, so the analyzer has to work from the record.
const std::vector<std::string> kTools = {"mkfs.vfat", "mmd", "mcopy", "mdel", "mdeltree", "truncate"};

struct ImageSpec {
    const char* name;
    int fat;
    int sectorSize;
    // Together with sectorSize this gives the cluster size, which the second test uses to choose
    // its images: 1 × 512 stays under its 1024-byte limit, 2 × 512 just reaches it.
    int sectorsPerCluster;
    // Passed to truncate with the suffix M, so in units of 1,048,576 bytes. At 34 with one
    // 512-byte sector per cluster there are 69,632 sectors, which leaves more than 65,525 clusters
    // after the FATs are taken off; a smaller image could drop below the FAT32 limit.
    int megabytes;
    bool label;
};

// FAT32 needs 65,525 clusters; the images are sparse, so they take little room on disk.
const std::vector<ImageSpec> kImages = {
    {"fat12", 12, 512, 2, 2, true},        {"fat16", 16, 512, 4, 16, true},
    {"fat32", 32, 512, 1, 34, true},       {"fat16-4k", 16, 4096, 1, 20, true},
    {"fat32-nolabel", 32, 512, 1, 34, false},
};

// Source files: (name, size). Contents follow from the name.
const std::vector<std::pair<std::string, std::size_t>> kFiles = {
    {"Été 2024.txt", 3000}, {"日本語の名前.dat", 9000}, {"a rather long file name, with [brackets].text", 700},
    {"README", 1500},       {"x.y", 10},                {"empty.txt", 0},
};

// Hashes the name into a 64-bit state, then steps a linear congruential generator once per byte.
// The size sets the length and nothing else, so a shorter size gives a prefix of a longer one. The
// second test calls this again to get the expected bytes, so changing the constants also changes
// what cached images would have to contain.
std::string contentOf(const std::string& name, std::size_t size)
{
    std::uint64_t state = 1469598103934665603ull;
    // Going through unsigned char keeps the hash of non-ASCII names the same whether plain char is
    // signed or not.
    for (unsigned char c : name)
        state = (state ^ c) * 1099511628211ull;
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top byte is taken because the low bits of a generator modulo 2^64 repeat after short
        // periods; the lowest byte alone would cycle every 256 steps.
        b = static_cast<char>(state >> 56);
    }
    return bytes;
}

// Result of building the images: the folder that holds them, and a problem text that is empty on
// success. Tests reach it through get and must check problem before they open an image.
struct Fixture {
    std::string folder;
    std::string problem;

    static const Fixture& get()
    {
        // A function-local static is initialized once per process, so the tests share one build,
        // and a failed build is reported to each of them without being tried again.
        static const Fixture fixture = make();
        return fixture;
    }

private:
    // Describes the inputs of build as text for cachedFixture. The image specs and kFiles are
    // written out, so editing them changes the text. The mtools commands and the extra files
    // listed inside build are not part of it; after changing those, only the version number in the
    // first line can make the text differ.
    static std::string recipe()
    {
        std::ostringstream text;
        text << "mkfs.vfat images filled by mtools under C.UTF-8, version 2\n";
        for (const ImageSpec& spec : kImages)
            text << spec.name << " " << spec.fat << " " << spec.sectorSize << " " << spec.sectorsPerCluster << " "
                 << spec.megabytes << " " << spec.label << "\n";
        for (const auto& [name, size] : kFiles)
            text << name << " " << size << "\n";
        return text.str();
    }

    static Fixture make()
    {
        Fixture fixture;
        const KvTest::CachedFixture made =
            KvTest::cachedFixture("engine-fat-volumes", recipe(), kTools, [](const std::string& dir) { return build(dir); });
        fixture.folder = made.folder;
        fixture.problem = made.problem;
        return fixture;
    }

    // Fills dir with the source files and one image per spec. Returns an empty string on success,
    // otherwise a message naming the first thing that failed.
    static std::string build(const std::string& dir)
    {
        KvTest::ToolOptions options;
        options.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"};
        const std::string sources = dir + "/sources";
        if (!KvTest::runCommand("mkdir -p '" + sources + "'"))
            return "cannot make " + sources;
        // The extra files serve the deletion and fragmentation steps. They stay out of kFiles
        // because the second test expects every kFiles entry to survive in the root and in the
        // nested folder.
        std::vector<std::pair<std::string, std::size_t>> all = kFiles;
        for (const auto& extra : std::vector<std::pair<std::string, std::size_t>>{
                 {"gone soon.txt", 4000}, {"inner file.bin", 5000}, {"A.bin", 2000}, {"B.bin", 2000}, {"C.bin", 2000},
                 {"D.bin", 7000}})
            all.push_back(extra);
        for (const auto& [name, size] : all)
            if (!KvTest::writeWholeFile(sources + "/" + name, contentOf(name, size)))
                return "cannot write " + name;
        for (const ImageSpec& spec : kImages) {
            const std::string image = dir + "/" + spec.name + ".img";
            std::string failure;
            // Runs one command unless an earlier one has failed, so the first error is kept and
            // the rest of the sequence for this image is skipped. argv is taken by value because
            // the image option is inserted after the program name: {"mdel", "::/B.bin"} runs as
            // mdel -i <image> ::/B.bin. truncate and mkfs.vfat take the image as a plain last
            // argument, hence withImage = false.
            const auto run = [&](std::vector<std::string> argv, bool withImage = true) {
                if (!failure.empty())
                    return;
                if (withImage)
                    argv.insert(argv.begin() + 1, {"-i", image});
                const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
                if (result.exitCode != 0)
                    failure = argv[0] + " failed: " + result.err;
            };
            run({"truncate", "-s", std::to_string(spec.megabytes) + "M", image}, false);
            std::vector<std::string> mkfs = {"mkfs.vfat", "-F", std::to_string(spec.fat), "-S", std::to_string(spec.sectorSize),
                                             "-s", std::to_string(spec.sectorsPerCluster)};
            if (spec.label)
                mkfs.insert(mkfs.end(), {"-n", "MY DISK"});
            // The image path goes in after the optional label, so that it remains the last
            // argument.
            mkfs.push_back(image);
            run(mkfs, false);
            run({"mmd", "::/Folder Ünïcode", "::/Folder Ünïcode/Nested deeper", "::/Doomed folder", "::/Keep"});
            for (const auto& [name, size] : kFiles) {
                run({"mcopy", sources + "/" + name, "::/Folder Ünïcode/Nested deeper/"});
                run({"mcopy", sources + "/" + name, "::/"});
            }
            run({"mcopy", sources + "/README", sources + "/x.y", "::/Keep/"});
            run({"mcopy", sources + "/inner file.bin", sources + "/README", "::/Doomed folder/"});
            run({"mcopy", sources + "/gone soon.txt", "::/"});
            // A fragmented file: A, B, C copied, B removed, then D, larger than B.
            for (const char* name : {"A.bin", "B.bin", "C.bin"})
                run({"mcopy", sources + "/" + name, "::/"});
            run({"mdel", "::/B.bin"});
            // With 1024-byte clusters B.bin freed 2 clusters and D.bin needs 7, so D.bin cannot
            // fit in the gap that B.bin left.
            run({"mcopy", sources + "/D.bin", "::/"});
            // These deletions come after the last copy. A later mcopy could reuse the freed
            // directory entries or clusters, and the deleted files would no longer be there to
            // compare.
            run({"mdel", "::/gone soon.txt", "::/Keep/README"});
            run({"mdeltree", "::/Doomed folder"});
            if (!failure.empty())
                return std::string(spec.name) + ": " + failure;
        }
        return {};
    }
};

// The geometry of an intact image, read from its boot sector: the record the layout search
// makes of it.
FileSystemInfo recordOf(const std::vector<std::uint8_t>& image, int fat)
{
    // The offsets are those of the FAT boot sector, whose fields are little-endian. The caller
    // must pass at least 48 bytes, since the FAT32 root cluster is read at offset 44.
    const std::uint64_t bytesPerSector = Utils::readLittleEndian16(&image[11]);
    const std::uint64_t perCluster = image[13];
    const std::uint64_t reserved = Utils::readLittleEndian16(&image[14]);
    const std::uint64_t fats = image[16];
    const std::uint64_t rootEntries = Utils::readLittleEndian16(&image[17]);
    std::uint64_t total = Utils::readLittleEndian16(&image[19]);
    // A zero in the 16-bit sector count means that the 32-bit field holds the total. The FAT
    // length below works the same way, but its 32-bit field exists only on FAT32; on FAT12 and
    // FAT16 offset 36 holds other data, so it is read only when the 16-bit length is zero.
    if (total == 0)
        total = Utils::readLittleEndian32(&image[32]);
    std::uint64_t perFAT = Utils::readLittleEndian16(&image[22]);
    if (perFAT == 0)
        perFAT = Utils::readLittleEndian32(&image[36]);
    const std::uint64_t rootBytes = rootEntries * 32;
    // Rounded up to whole sectors: 512 entries take 16,384 bytes, which is 32 sectors of 512 bytes
    // or 4 of 4096. FAT32 stores zero root entries, so there the root area takes no sectors.
    const std::uint64_t rootSectors = (rootBytes + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t dataSector = reserved + fats * perFAT + rootSectors;  // in the volume's sectors

    FileSystemInfo info;
    info.kind = fat == 12 ? fsFAT12 : (fat == 16 ? fsFAT16 : fsFAT32);
    info.start = 0;
    // start, end and relativeDataSector count 512-byte units whatever the volume's own sector
    // size: 5,120 sectors of 4096 bytes end at 40,960. The block size and the FAT and root offsets
    // are in bytes.
    info.end = total * bytesPerSector / 512;
    info.score = 1.0f;
    info.relativeDataSector = dataSector * bytesPerSector / 512;
    info.blockSize = static_cast<std::uint32_t>(perCluster * bytesPerSector);
    // Counts whole clusters in the data area; sectors left over at the end that do not fill a
    // cluster are dropped by the division.
    info.blockCount = (total - dataSector) / perCluster;
    info.numberOfFATs = static_cast<std::uint32_t>(fats);
    if (fat == 32) {
        info.fat32.lengthOfFAT = perFAT * bytesPerSector;
        info.fat32.offsetOfFirstFAT = reserved * bytesPerSector;
        info.fat32.rootDirectoryCluster = Utils::readLittleEndian32(&image[44]);
    } else {
        info.fat.lengthOfFAT = static_cast<std::uint32_t>(perFAT * bytesPerSector);
        info.fat.offsetOfFirstFAT = static_cast<std::uint32_t>(reserved * bytesPerSector);
        info.fat.offsetOfRootDirectory = static_cast<std::uint32_t>((reserved + fats * perFAT) * bytesPerSector);
        info.fat.lengthOfRootDirectory = static_cast<std::uint32_t>(rootBytes);
    }
    return info;
}

// One file or directory from either listing. flsTree fills inode and flsPath, scannerTree fills
// bytes, and the other fields are filled by both.
struct TreeEntry {
    bool directory = false;
    bool deleted = false;
    std::uint64_t size = 0;  // files only
    std::string inode;       // from fls
    std::string flsPath;     // the path as fls prints it (and tsk_recover writes it)
    std::string bytes;       // from the scanner's runs
    // Leaves out inode, flsPath and bytes, since each of them is filled on one side only and would
    // make every comparison fail. Contents are compared separately in the tests.
    bool operator==(const TreeEntry& o) const
    {
        return directory == o.directory && deleted == o.deleted && size == o.size;
    }
};

// GoogleTest uses this to print entries when two trees differ. It shows the fields that operator==
// compares.
std::ostream& operator<<(std::ostream& stream, const TreeEntry& e)
{
    return stream << (e.directory ? "dir" : "file") << (e.deleted ? " deleted" : "") << " size " << e.size;
}

// A deleted entry's name has lost its first character: "?" here, "_" (or the long name's
// own character) in fls. The comparison replaces it with "_" on both sides.
std::string deletedForm(const std::string& name)
{
    if (name.empty())
        return name;
    std::size_t length = 1;
    // The lead byte of a UTF-8 sequence tells its length, so a whole character is replaced and not
    // just one byte: "Été" starts with 0xC3 and becomes "_té", while the scanner's "?té" becomes
    // "_té" as well. The min below keeps a cut-off sequence from running past the end of the name.
    const auto lead = static_cast<unsigned char>(name[0]);
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    return "_" + name.substr(std::min(length, name.size()));
}

using Tree = std::map<std::string, TreeEntry>;

// fls -r -p -l: "<type> [*] <inode>:\t<path>\t<4 times>\t<size>\t<uid>\t<gid>".
Tree flsTree(const std::string& output)
{
    Tree raw;
    std::map<std::string, bool> deletedByRawPath;
    Tree tree;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 7)
            continue;
        const std::string& head = fields[0];
        const std::string& path = fields[1];
        // Drops entries that fls adds and that are not files of the directory tree: its virtual
        // files and directories, the volume label, and the orphans.
        if (head.rfind("v/v", 0) == 0 || head.rfind("V/V", 0) == 0 || path.find("(Volume Label Entry)") != std::string::npos ||
            path.rfind("$OrphanFiles", 0) == 0)
            continue;
        TreeEntry entry;
        entry.directory = head.rfind("d/d", 0) == 0;
        entry.deleted = head.find(" * ") != std::string::npos;
        // Directories get size 0 here and in scannerTree, so that a directory's size never decides
        // the comparison.
        entry.size = entry.directory ? 0 : std::stoull(fields[6]);
        entry.inode = head.substr(head.find_last_of(' ') + 1);
        entry.inode.pop_back();  // the colon
        entry.flsPath = path;
        // Must be set before the loop below, which looks up the flag for each prefix of the path,
        // the full path included. Parents are found because fls -r prints a directory before its
        // contents; a prefix not seen yet counts as not deleted.
        deletedByRawPath[path] = entry.deleted;
        std::string normalized;
        std::string rawPrefix;
        std::istringstream components(path);
        for (std::string component; std::getline(components, component, '/');) {
            rawPrefix += (rawPrefix.empty() ? "" : "/") + component;
            // Each component is normalized by its own flag. With folder and file both deleted,
            // "Doomed folder/inner file.bin" becomes "_oomed folder/_nner file.bin"; a deleted
            // file in a live folder changes only in its last part.
            normalized += (normalized.empty() ? "" : "/") + (deletedByRawPath[rawPrefix] ? deletedForm(component) : component);
        }
        tree[normalized] = entry;
    }
    return tree;
}

// Joins the byte ranges in file.runs and cuts the result at file.size. If the view cannot supply a
// range, the bytes gathered so far are returned, and the shorter string then shows up as a
// difference in the test.
std::string readRuns(KvTest::MemoryView& view, const VolumeObjectImpl& file)
{
    std::string bytes;
    for (const auto& [offset, length] : file.runs) {
        // The last run may cover slack after the end of the file: 3000 bytes in a 3072-byte run
        // are read as 3000. The subtraction cannot wrap, because the loop ends as soon as the size
        // is reached.
        const std::uint64_t wanted = std::min<std::uint64_t>(length, file.size - bytes.size());
        const std::uint8_t* data = view.getData(offset, static_cast<std::uint32_t>(wanted));
        if (!data)
            break;
        bytes.append(reinterpret_cast<const char*>(data), wanted);
        if (bytes.size() >= file.size)
            break;
    }
    return bytes;
}

// Walks the volume's objects with an explicit stack and gives a Tree with the same keys as
// flsTree. The visiting order does not matter, since the map sorts by path. A volume without a
// root gives an empty tree.
Tree scannerTree(KvTest::MemoryView& view, const VolumeImpl& volume)
{
    Tree tree;
    std::vector<std::pair<const VolumeObjectImpl*, std::string>> pending;
    if (volume.root)
        pending.emplace_back(volume.root.get(), "");
    while (!pending.empty()) {
        // Copies the pair, because pop_back destroys the element that a reference would point to.
        const auto [directory, path] = pending.back();
        pending.pop_back();
        for (const auto& child : directory->children) {
            // fls leaves out the dot entries unless asked for them, so keeping them here would
            // give extra paths.
            if (child->name == "." || child->name == "..")
                continue;
            const std::string name = child->deleted ? deletedForm(child->name) : child->name;
            const std::string full = path.empty() ? name : path + "/" + name;
            TreeEntry entry;
            entry.directory = child->isDirectory;
            entry.deleted = child->deleted;
            entry.size = child->isDirectory ? 0 : child->size;
            if (child->isFile)
                entry.bytes = readRuns(view, *child);
            tree[full] = entry;
            if (child->isDirectory)
                pending.emplace_back(child.get(), full);
        }
    }
    return tree;
}

// Runs the volume analyzer over the image with one record and answers its volume.
struct Analysis {
    // Takes the bytes by value, so a test can pass the same image again for another run. Failures
    // are reported with EXPECT because ASSERT returns from the function, which a constructor does
    // not allow.
    Analysis(std::vector<std::uint8_t> bytes, const FileSystemInfo& layout, std::uint64_t scanDataArea)
        : view(std::move(bytes)), analyzer(view)
    {
        analyzer.setOption(0, scanDataArea);
        analyzer.addLayout(layout);
        EXPECT_EQ(analyzer.start(), Utils::resOK);
        // The analyzer works in steps; the constructor returns once it has left the running state,
        // so the volume can be read straight away.
        while (analyzer.state == VolumeAnalyzerImpl::stRunning)
            analyzer.step();
    }
    // The pointer belongs to the analyzer's record and is valid only while this Analysis lives. It
    // can be null, so tests check it before use.
    const VolumeImpl* volume() const { return analyzer.records.at(0).volume.get(); }

    // Must stay declared before analyzer: members are initialized in declaration order, and the
    // analyzer is constructed from this view.
    KvTest::MemoryView view;
    VolumeAnalyzerImpl analyzer;
};

// A macro and not a function, because ASSERT_EQ has to return from the test itself and the test
// needs the name fixture in its own scope. The tools are checked before the images are built. The
// list adds fls, icat and tsk_recover to kTools: the tests' reference readers, which building the
// images does not need.
#define KV_REQUIRE_FIXTURE()                                                  \
    KV_REQUIRE_TOOLS("mkfs.vfat", "mmd", "mcopy", "mdel", "mdeltree", "truncate", "fls", "icat", "tsk_recover"); \
    const Fixture& fixture = Fixture::get();                                  \
    ASSERT_EQ(fixture.problem, "")

} // namespace

TEST(FATVolumeImages, TreesEqualFlsAndBytesEqualIcat)
{
    KV_REQUIRE_FIXTURE();
    for (const ImageSpec& spec : kImages) {
        SCOPED_TRACE(spec.name);
        const std::string image = fixture.folder + "/" + spec.name + ".img";
        const KvTest::ToolResult listing = KvTest::runTool("fls", {"-r", "-p", "-l", image});
        ASSERT_EQ(listing.exitCode, 0) << listing.err;
        const Tree expected = flsTree(listing.out);
        const KvTest::ToolResult deletedListing = KvTest::runTool("fls", {"-r", "-d", "-p", image});
        ASSERT_EQ(deletedListing.exitCode, 0) << deletedListing.err;

        std::vector<std::uint8_t> bytes = KvTest::readWholeFile(image);
        ASSERT_GT(bytes.size(), 512u);
        // Both passes are held to the same expected tree, so scanning the data area may neither
        // add nor lose an entry on an intact volume.
        for (const std::uint64_t scanDataArea : {0u, 1u}) {
            SCOPED_TRACE(scanDataArea ? "data area scanned" : "root only");
            Analysis analysis(bytes, recordOf(bytes, spec.fat), scanDataArea);
            ASSERT_TRUE(analysis.volume());
            ASSERT_TRUE(analysis.volume()->root);
            const Tree found = scannerTree(analysis.view, *analysis.volume());
            EXPECT_EQ(found, expected);
            // These two loops name the paths that differ, which is hard to pick out of two whole
            // trees printed by the check above.
            for (const auto& [path, entry] : expected) {
                if (found.count(path) == 0)
                    ADD_FAILURE() << "missing " << path;
            }
            for (const auto& [path, entry] : found) {
                if (expected.count(path) == 0)
                    ADD_FAILURE() << "extra " << path;
            }
            // fls -d lists exactly the deleted entries.
            std::size_t deletedCount = 0;
            for (const auto& [path, entry] : found)
                deletedCount += entry.deleted ? 1 : 0;
            // Without -l or any header, fls -d prints one line per entry, so the newlines give the
            // number of deleted entries.
            EXPECT_EQ(deletedCount, static_cast<std::size_t>(std::count(deletedListing.out.begin(), deletedListing.out.end(), '\n')));
            if (scanDataArea)
                continue;
            // Every file's bytes as the Sleuth Kit reads them. Each start of one of its tools
            // costs about a fifth of a second of CPU, so one tsk_recover writes all files of the
            // image (allocated and deleted, under the paths fls prints) instead of one icat per
            // file; it writes nothing for an empty file, whose bytes icat then gives.
            KvTest::TempFolder icatFolder("icat");
            const KvTest::ToolResult recovered = KvTest::runTool("tsk_recover", {"-e", image, icatFolder.file("files")});
            ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
            auto sleuthKitBytes = [&](const TreeEntry& entry) {
                const std::string path = icatFolder.file("files/" + entry.flsPath);
                if (std::filesystem::is_regular_file(path)) {
                    const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(path);
                    return std::string(bytes.begin(), bytes.end());
                }
                const KvTest::ToolResult icat = KvTest::runTool("icat", {image, entry.inode});
                EXPECT_EQ(icat.exitCode, 0) << icat.err;
                return icat.out;
            };
            int compared = 0;
            for (const auto& [path, entry] : expected) {
                // A path missing from the scanner's tree has already been reported, and found.at
                // would throw on it.
                if (entry.directory || found.count(path) == 0)
                    continue;
                SCOPED_TRACE(path);
                // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents
                // of both files.
                EXPECT_TRUE(found.at(path).bytes == sleuthKitBytes(entry)) << "bytes differ from tsk_recover/icat";
                ++compared;
            }
            // Guards against a loop that compares almost nothing. The live files alone number 16:
            // six in the root, six in the nested folder, Keep/x.y, and A, C and D.
            EXPECT_GE(compared, 15);
        }
    }
}

TEST(FATVolumeImages, WithBootSectorAndFATsZeroedSubdirectoryFilesKeepTheirBytes)
{
    KV_REQUIRE_FIXTURE();
    for (const ImageSpec& spec : kImages) {
        // A directory entry takes 32 bytes, so a 512-byte cluster holds 16 and a 1024-byte one 32;
        // a 45-character name alone uses five. The limit also leaves out both FAT32 images, which
        // is why the code below can read layout.fat and not layout.fat32.
        if (spec.sectorsPerCluster * spec.sectorSize < 1024)
            continue;  // directories of one 512-byte cluster spill into clusters no FAT links
        SCOPED_TRACE(spec.name);
        std::vector<std::uint8_t> bytes = KvTest::readWholeFile(fixture.folder + "/" + spec.name + ".img");
        ASSERT_GT(bytes.size(), 512u);
        // The record has to be made while the boot sector is still there.
        FileSystemInfo layout = recordOf(bytes, spec.fat);
        // Boot sector and both FATs gone; the record knows the geometry but has no FAT.
        const std::uint64_t fatStart = layout.fat.offsetOfFirstFAT;
        // Uses numberOfFATs to cover all copies of the FAT, so it must be computed before the
        // count is set to 0 below.
        const std::uint64_t fatEnd = fatStart + std::uint64_t{layout.numberOfFATs} * layout.fat.lengthOfFAT;
        std::fill(bytes.begin(), bytes.begin() + 512, 0);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(fatStart), bytes.begin() + static_cast<std::ptrdiff_t>(fatEnd), 0);
        layout.numberOfFATs = 0;
        Analysis analysis(bytes, layout, 1);
        ASSERT_TRUE(analysis.volume());
        const Tree found = scannerTree(analysis.view, *analysis.volume());
        int checked = 0;
        // The fragmented D.bin is left out: with the FATs gone, nothing on the volume records
        // where its next cluster lies.
        for (const std::string folder : {"Folder Ünïcode/Nested deeper/", "Keep/", ""}) {
            for (const auto& [name, size] : kFiles) {
                // Keep received README and x.y, and README was deleted again, so x.y is the one
                // kFiles name left there.
                if (folder == "Keep/" && name != "x.y")
                    continue;
                const std::string path = folder + name;
                SCOPED_TRACE(path);
                ASSERT_EQ(found.count(path), 1u);
                EXPECT_EQ(found.at(path).size, size);
                EXPECT_TRUE(found.at(path).bytes == contentOf(name, size));
                ++checked;
            }
        }
        // Six files in the nested folder, one in Keep and six in the root make 13.
        EXPECT_EQ(checked, 13);
    }
}

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef KV_REQUIRE_FIXTURE
