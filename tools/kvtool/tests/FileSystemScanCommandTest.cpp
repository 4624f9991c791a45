// kvtool scan --fs run as a program on FAT images made by mkfs.vfat, sfdisk and mtools: the
// files come out under their folders with the originals' bytes, and the manifest's paths,
// sizes and deleted flags equal what The Sleuth Kit's fls lists; hostile names and
// structures never lead outside the output folder.

#include "engine/tests/FileSystemCards.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using KvTest::CardVolumeFile;
using KvTest::FileSystemCards;

std::string kvtool()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

#define REQUIRE_CARDS_AND_TOOLS()                                                       \
    const FileSystemCards& cards = FileSystemCards::get();                              \
    do {                                                                                \
        if (!cards.problem.empty())                                                     \
            KV_SKIP_OR_FAIL() << "FAT images not made: " << cards.problem;              \
        if (KvTest::findTool(kvtool()).empty())                                         \
            GTEST_SKIP() << "kvtool is not built";                                      \
        if (KvTest::findTool("fls").empty() || KvTest::findTool("sha256sum").empty())   \
            KV_SKIP_OR_FAIL() << "fls or sha256sum is not installed";                   \
    } while (false)

struct Row {
    std::string volume;
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    bool deleted = false;
    std::string outcome;
    std::string sha256;
    std::string file;
};

struct ScanRun {
    KvTest::ToolResult tool;
    std::vector<Row> rows;
};

ScanRun runScan(const std::string& image, const std::string& out, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"scan", "--fs", image, out};
    args.insert(args.end(), extra.begin(), extra.end());
    ScanRun run;
    run.tool = KvTest::runTool(kvtool(), args, {}, 1 << 20, 300);
    const std::vector<std::uint8_t> manifest = KvTest::readWholeFile(out + "/manifest.tsv");
    std::istringstream lines(std::string(manifest.begin(), manifest.end()));
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Row row;
        std::string size, deleted;
        std::getline(fields, row.volume, '\t');
        std::getline(fields, row.path, '\t');
        std::getline(fields, row.name, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, deleted, '\t');
        std::getline(fields, row.outcome, '\t');
        std::getline(fields, row.sha256, '\t');
        std::getline(fields, row.file, '\t');
        row.size = size.empty() ? 0 : std::stoull(size);
        row.deleted = deleted == "1";
        run.rows.push_back(row);
    }
    return run;
}

// A file as both listings see it: folder path, name, size, deleted.
using Listed = std::tuple<std::string, std::string, std::uint64_t, bool>;

// A deleted short name has lost its first letter: fls writes "_", the scan "?". Both are
// compared without it.
std::string comparable(const std::string& name, bool deleted)
{
    if (!deleted || name.empty() || (name[0] != '_' && name[0] != '?'))
        return name;
    return "*" + name.substr(1);
}

// The regular files fls lists in the volume at the sector (fls -r -p -l, and fls -r -d -p -l,
// which also goes into removed folders), files without data left out: the scan reports
// only files with data.
std::set<Listed> flsFiles(const std::string& image, std::uint64_t sector, bool deletedOnly)
{
    std::set<Listed> files;
    std::set<std::string> seen;
    for (const bool deletedListing : {false, true}) {
        if (deletedOnly && !deletedListing)
            continue;
        std::vector<std::string> args{"-r", "-p", "-l"};
        if (deletedListing)
            args.push_back("-d");
        if (sector != 0) {
            args.push_back("-o");
            args.push_back(std::to_string(sector));
        }
        args.push_back(image);
        const KvTest::ToolResult result = KvTest::runTool("fls", args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("r/r ", 0) != 0 || line.find("(Volume Label Entry)") != std::string::npos)
                continue;
            const std::size_t tab = line.find('\t');
            const std::string head = line.substr(0, tab);
            std::vector<std::string> fields;
            std::istringstream rest(line.substr(tab + 1));
            for (std::string field; std::getline(rest, field, '\t');)
                fields.push_back(field);
            if (fields.size() < 6 || !seen.insert(head.substr(head.rfind(' ') + 1) + fields[0]).second)
                continue;
            const bool deleted = head.find('*') != std::string::npos;
            const std::uint64_t size = std::stoull(fields[5]);
            if (size == 0 || fields[0].rfind("$OrphanFiles", 0) == 0)
                continue;
            const std::size_t slash = fields[0].rfind('/');
            const std::string path = slash == std::string::npos ? "" : fields[0].substr(0, slash + 1);
            const std::string name = slash == std::string::npos ? fields[0] : fields[0].substr(slash + 1);
            files.emplace(path, comparable(name, deleted), size, deleted);
        }
    }
    return files;
}

std::set<Listed> manifestFiles(const std::vector<Row>& rows, const std::string& volumePrefix)
{
    std::set<Listed> files;
    for (const Row& row : rows)
        if (row.volume.rfind(volumePrefix, 0) == 0)
            files.emplace(row.path, comparable(row.name, row.deleted), row.size, row.deleted);
    return files;
}

std::string sha256Of(const std::string& path)
{
    const KvTest::ToolResult result = KvTest::runTool("sha256sum", {path});
    return result.out.substr(0, result.out.find(' '));
}

// Every file of the volume with data (not taken by a later file) is in the manifest under its
// path with the original's SHA-256, and the written file holds the original bytes: saved,
// or, for a deleted file, whose run no FAT chain gives and whose random bytes cannot prove
// it, kept as NAME.partial (unverified).
void expectOriginals(const std::string& out, const std::vector<Row>& rows, const std::vector<CardVolumeFile>& files)
{
    for (const CardVolumeFile& file : files) {
        const std::vector<std::uint8_t> original = KvTest::readWholeFile(file.source);
        if (original.empty() || file.overwritten)
            continue;
        SCOPED_TRACE(std::to_string(file.volumeStart) + " " + file.path + file.name);
        const std::string volume = "vol-" + std::to_string(file.volumeStart) + "-";
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
            return r.volume.rfind(volume, 0) == 0 && r.path == file.path &&
                   comparable(r.name, r.deleted) ==
                       (file.deleted && file.shortName ? "*" + file.name.substr(1) : file.name);
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->outcome, file.deleted ? "unverified" : "saved");
        EXPECT_EQ(row->deleted, file.deleted);
        EXPECT_EQ(row->sha256, sha256Of(file.source));
        EXPECT_EQ(row->file, row->volume + "/" + file.path + row->name + (file.deleted ? ".partial" : ""));
        EXPECT_TRUE(KvTest::readWholeFile(out + "/" + row->file) == original);
    }
}

// The images and the first sectors of their volumes.
std::vector<std::pair<std::string, std::vector<std::uint64_t>>> imagesAndVolumes()
{
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> list;
    for (const char* image : FileSystemCards::kVolumeImages)
        list.push_back({image, {0}});
    list.push_back({FileSystemCards::kExtendedCard,
                    {std::begin(FileSystemCards::kExtendedCardStarts), std::end(FileSystemCards::kExtendedCardStarts)}});
    return list;
}

TEST(KvtoolFileSystemScan, ManifestEqualsFlsAndFilesEqualTheOriginals)
{
    REQUIRE_CARDS_AND_TOOLS();
    for (const auto& [image, starts] : imagesAndVolumes()) {
        SCOPED_TRACE(image);
        KvTest::TempFolder out("kvtool-fs");
        const ScanRun run = runScan(cards.path(image), out.path() + "/out");
        ASSERT_EQ(run.tool.exitCode, 0) << run.tool.err;
        EXPECT_NE(run.tool.out.find("found "), std::string::npos);
        EXPECT_NE(run.tool.out.find(" deleted), "), std::string::npos) << run.tool.out;
        for (const std::uint64_t start : starts) {
            SCOPED_TRACE(start);
            EXPECT_EQ(manifestFiles(run.rows, "vol-" + std::to_string(start) + "-"),
                      flsFiles(cards.path(image), start, false));
        }
        std::set<std::string> volumes;
        for (const Row& row : run.rows)
            volumes.insert(row.volume.substr(0, row.volume.rfind('-')));
        EXPECT_EQ(volumes.size(), starts.size());
        expectOriginals(out.path() + "/out", run.rows, cards.filesOf(image));
    }
}

TEST(KvtoolFileSystemScan, DeletedOnlyWritesExactlyTheDeletedFiles)
{
    REQUIRE_CARDS_AND_TOOLS();
    const std::string card = cards.path(FileSystemCards::kExtendedCard);
    KvTest::TempFolder out("kvtool-fs-deleted");
    const ScanRun run = runScan(card, out.path() + "/out", {"--deleted-only", "--level", "2", "--option", "1"});
    ASSERT_EQ(run.tool.exitCode, 0) << run.tool.err;
    for (const std::uint64_t start : FileSystemCards::kExtendedCardStarts) {
        SCOPED_TRACE(start);
        EXPECT_EQ(manifestFiles(run.rows, "vol-" + std::to_string(start) + "-"), flsFiles(card, start, true));
    }
    for (const Row& row : run.rows) {
        EXPECT_TRUE(row.deleted) << row.path << row.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(out.path() + "/out/" + row.file)) << row.file;
    }
    EXPECT_GE(run.rows.size(), 4u * 5u);
}

TEST(KvtoolFileSystemScan, AWipedTableNeedsLevelOneAndNamesTakenTwiceGetNumbers)
{
    REQUIRE_CARDS_AND_TOOLS();
    const std::string card = cards.path(FileSystemCards::kWipedCard);
    KvTest::TempFolder out("kvtool-fs-wiped");
    const ScanRun first = runScan(card, out.path() + "/level0", {"--level", "0"});
    ASSERT_EQ(first.tool.exitCode, 0) << first.tool.err;
    EXPECT_TRUE(first.rows.empty());
    EXPECT_NE(first.tool.out.find("found 0 files (0 deleted)"), std::string::npos) << first.tool.out;
    const ScanRun second = runScan(card, out.path() + "/level1");
    ASSERT_EQ(second.tool.exitCode, 0) << second.tool.err;
    expectOriginals(out.path() + "/level1", second.rows, cards.filesOf(FileSystemCards::kWipedCard));
    // A second run into the same folder is refused (the manifest is there); into a fresh
    // manifest beside existing files, taken names get " (2)" before the extension.
    const ScanRun again = runScan(card, out.path() + "/level1");
    EXPECT_EQ(again.tool.exitCode, 1);
    std::filesystem::remove(out.path() + "/level1/manifest.tsv");
    const ScanRun third = runScan(card, out.path() + "/level1");
    ASSERT_EQ(third.tool.exitCode, 0) << third.tool.err;
    const auto readme = std::find_if(third.rows.begin(), third.rows.end(),
                                     [](const Row& row) { return row.name == "readme.txt"; });
    ASSERT_NE(readme, third.rows.end());
    EXPECT_EQ(readme->file, "vol-2048-FAT32/readme (2).txt");
    EXPECT_EQ(readme->sha256, second.rows.empty() ? "" : sha256Of(out.path() + "/level1/vol-2048-FAT32/readme.txt"));
}

// mtools on the image, with the locale that keeps long names as given.
void mtools(const std::vector<std::string>& argv)
{
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err;
}

// Patches bytes of the image where the marker text (UTF-16LE in long names, or plain in
// short names) stands; the replacement has the same length.
bool patch(std::vector<std::uint8_t>& bytes, const std::string& from, const std::string& to, bool utf16)
{
    std::vector<std::uint8_t> needle, replacement;
    for (std::size_t i = 0; i < from.size(); ++i) {
        needle.push_back(static_cast<std::uint8_t>(from[i]));
        replacement.push_back(static_cast<std::uint8_t>(to[i]));
        if (utf16) {
            needle.push_back(0);
            replacement.push_back(0);
        }
    }
    bool any = false;
    for (auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), needle.begin(), needle.end())) {
        std::copy(replacement.begin(), replacement.end(), at);
        any = true;
    }
    return any;
}

// Every entry below the folder is a plain file or folder whose real path lies inside it.
void expectInside(const std::string& folder)
{
    const std::filesystem::path root = std::filesystem::canonical(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        const std::filesystem::path real = std::filesystem::weakly_canonical(entry.path());
        EXPECT_EQ(real.string().rfind(root.string() + "/", 0), 0u) << real;
    }
}

// A GPT disk (sfdisk) with one FAT16 partition (mkfs.vfat, mtools): level 0 reads only where
// the protective MBR's partition begins and finds nothing, and says why; level 1 finds the file.
// Option 2 below level 2 warns that it reads what only level 2 records.
TEST(KvtoolFileSystemScan, AGPTDiskAtLevelZeroSaysSoAndOptionTwoBelowLevelTwoWarns)
{
    for (const char* tool : {"sfdisk", "mkfs.vfat", "mcopy"})
        if (KvTest::findTool(tool).empty())
            KV_SKIP_OR_FAIL() << tool << " is not installed";
    KvTest::TempFolder work("kvtool-fs-gpt");
    const std::string disk = work.path() + "/gpt.img";
    ASSERT_EQ(KvTest::runTool("truncate", {"-s", "40M", disk}).exitCode, 0);
    ASSERT_EQ(KvTest::runTool("sfdisk", {"-q", disk},
                              "label: gpt\nstart=2048, size=38912, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n")
                  .exitCode,
              0);
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"--offset=2048", "-F", "16", disk, "19456"}).exitCode, 0);
    KvTest::writeWholeFile(work.path() + "/a.txt", std::string(3000, 'a'));
    KvTest::ToolOptions options;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    ASSERT_EQ(KvTest::runToolWith({"mcopy", "-i", disk + "@@1048576", work.path() + "/a.txt", "::/a.txt"}, options)
                  .exitCode,
              0);
    const std::string notice = "a GPT partition table: use --level 1 or 2";
    const ScanRun zero = runScan(disk, work.path() + "/level0", {"--level", "0"});
    ASSERT_EQ(zero.tool.exitCode, 0) << zero.tool.err;
    EXPECT_TRUE(zero.rows.empty());
    EXPECT_NE(zero.tool.err.find(notice), std::string::npos) << zero.tool.err;
    const ScanRun one = runScan(disk, work.path() + "/level1", {"--level", "1", "--option", "2"});
    ASSERT_EQ(one.tool.exitCode, 0) << one.tool.err;
    EXPECT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.tool.err.find(notice), std::string::npos) << "level 1 reads the GPT disk's volume";
    EXPECT_NE(one.tool.err.find("warning: --option 2"), std::string::npos) << one.tool.err;
    const ScanRun deep = runScan(disk, work.path() + "/level2", {"--level", "2", "--option", "2"});
    EXPECT_EQ(deep.tool.err.find("warning"), std::string::npos) << deep.tool.err;
}

TEST(KvtoolFileSystemScan, HostileNamesAndStructuresStayInsideTheOutputFolder)
{
    REQUIRE_CARDS_AND_TOOLS();
    KV_REQUIRE_TOOLS("mcopy", "mmd");
    KvTest::TempFolder work("kvtool-fs-hostile");
    const std::string image = work.path() + "/hostile.img";
    std::filesystem::copy_file(cards.path("fat12-512.img"), image);
    // Files whose long names are then turned into "../x", "a/b", "c\\d", control characters
    // and 250 letters by patching their UTF-16 letters (the checksum covers the short name only).
    std::vector<std::string> names = {"qQqx", "aQb.bin", "cWd.bin", "eRf-name.bin", std::string(250, 'L')};
    for (const std::string& name : names) {
        KvTest::TempFile file("hostile-src");
        file.write("hostile " + name);
        mtools({"mcopy", "-i", image, file.path(), "::/" + name});
    }
    mtools({"mmd", "-i", image, "::/LOOPDIR"});
    std::vector<std::uint8_t> bytes = KvTest::readWholeFile(image);
    ASSERT_TRUE(patch(bytes, "qQqx", "../x", true));
    ASSERT_TRUE(patch(bytes, "aQb", "a/b", true));
    ASSERT_TRUE(patch(bytes, "cWd", "c\\d", true));
    ASSERT_TRUE(patch(bytes, "eRf", "\n\x01\x7F", true));
    const std::string namesImage = work.path() + "/names.img";
    KvTest::writeWholeFile(namesImage, bytes);
    // Short names: "README  TXT" -> ".", "ROOT    BIN" -> "..": dot entries where files stand.
    ASSERT_TRUE(patch(bytes, "README  TXT", ".          ", false));
    ASSERT_TRUE(patch(bytes, "ROOT    BIN", "..         ", false));
    // 4 GiB sizes: IMG_0001.JPG claims 0xFFFFFFFF bytes.
    const std::string img = "IMG_0001JPG";
    auto at = std::search(bytes.begin(), bytes.end(), img.begin(), img.end());
    ASSERT_NE(at, bytes.end());
    std::fill(at + 28, at + 32, 0xFF);
    // A folder cycle: LOOPDIR's first cluster becomes DCIM's; a cluster-chain loop: the
    // FAT12 entry of cluster 2 points to itself.
    const std::string loop = "LOOPDIR    ";
    const std::string dcim = "DCIM       ";
    auto loopAt = std::search(bytes.begin(), bytes.end(), loop.begin(), loop.end());
    auto dcimAt = std::search(bytes.begin(), bytes.end(), dcim.begin(), dcim.end());
    ASSERT_NE(loopAt, bytes.end());
    ASSERT_NE(dcimAt, bytes.end());
    std::copy(dcimAt + 26, dcimAt + 28, loopAt + 26);
    const std::size_t fat = 512 * (bytes[14] | bytes[15] << 8);
    bytes[fat + 3] = 0x02;
    bytes[fat + 4] = (bytes[fat + 4] & 0xF0);
    KvTest::writeWholeFile(image, bytes);
    const std::string tiny = work.path() + "/tiny.img";
    KvTest::writeWholeFile(tiny, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));

    // Where a file was written, without the ".partial" that marks one in doubt.
    const auto written = [](const Row& row) {
        const std::string partial = ".partial";
        const bool inDoubt = row.file.size() > partial.size() &&
                             row.file.compare(row.file.size() - partial.size(), partial.size(), partial) == 0;
        return inDoubt ? row.file.substr(0, row.file.size() - partial.size()) : row.file;
    };
    // The crafted long names come out sanitised, each a single name in the root folder (in
    // doubt: no system writes such names, so their sector counts as damaged).
    {
        const ScanRun run = runScan(namesImage, work.path() + "/out-names");
        ASSERT_EQ(run.tool.exitCode, 0) << run.tool.err;
        std::set<std::string> found;
        for (const Row& row : run.rows)
            if (row.path.empty())
                found.insert(written(row));
        for (const std::string name : {".._x", "a_b.bin", "c_d.bin", "___-name.bin"})
            EXPECT_EQ(found.count("vol-0-FAT12/" + name), 1u) << name;
        EXPECT_EQ(found.count("vol-0-FAT12/" + std::string(240, 'L')), 1u);
        expectInside(work.path() + "/out-names");
    }
    for (const std::string& source : {image, tiny}) {
        for (const char* level : {"0", "1", "2"}) {
            SCOPED_TRACE(source + " level " + level);
            const std::string out = work.path() + "/out-" + std::to_string(source.size()) + "-" + level;
            const ScanRun run = runScan(source, out, {"--level", level, "--option", "2"});
            ASSERT_FALSE(run.tool.timedOut);
            EXPECT_TRUE(run.tool.exitCode == 0 || run.tool.exitCode == 3) << run.tool.err;
            expectInside(out);
            if (source == image) {
                // The dot entries and the cluster loops cost only their own entries: the other
                // files of the root still come out, in doubt or not (the dot entries beside
                // them are damage that may have changed their sizes too).
                std::set<std::string> root;
                for (const Row& row : run.rows)
                    if (row.path.empty())
                        root.insert(written(row));
                for (const std::string name : {"Été 2031 — résumé.txt", ".._x", "a_b.bin", "c_d.bin", "___-name.bin"})
                    EXPECT_EQ(root.count("vol-0-FAT12/" + name), 1u) << name;
                EXPECT_EQ(root.count("vol-0-FAT12/" + std::string(240, 'L')), 1u);
            }
            for (const Row& row : run.rows) {
                EXPECT_EQ(row.name.find('/'), std::string::npos);
                EXPECT_NE(row.name, ".");
                EXPECT_NE(row.name, "..");
                EXPECT_LE(row.name.size(), 255u);
                EXPECT_EQ(row.name.find('\n'), std::string::npos);
            }
        }
    }
}

} // namespace

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef REQUIRE_CARDS_AND_TOOLS
