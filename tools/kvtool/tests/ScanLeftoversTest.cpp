// What kvtool scan removes of what killed scans left: the part files a killed run made and
// its record proves its own, wherever below the output folder they lie; never a file of a
// part's name that no record names (a card's, written whole by a scan), nor anything through
// a link. A folder another file-system scan wrote into is refused before anything in it is
// touched.

#include "testsupport/FileBytes.h"
#include "testsupport/KilledRunParts.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "core/src/PartRecord.h"

#include <gtest/gtest.h>

#include "core/src/HeldFolder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string kvtoolBinary()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

std::string bytesOf(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The records of part files below the folder, at any depth.
std::vector<std::string> recordsIn(const std::string& folder)
{
    std::vector<std::string> records;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (Files::PartRecord::isRecordName(entry.path().filename()))
            records.push_back(entry.path());
    return records;
}

// The id of a process that has ended.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A camera's card whose folders hold files named as this program's part files (a stick once
// used as an output folder): scan --fs writes them whole under their names, and a second
// scan into the same folder, refused for its manifest, leaves every one of them as it was;
// nor does a content scan into it take them for leftovers.
TEST(KvtoolScanLeftovers, ACardsFilesNamedLikePartFilesStayAndAUsedFolderIsRefusedUntouched)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mmd", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder folder("kvtool-leftovers");
    const std::string card = folder / "card.img";
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-C", "-n", "CAMERA", card, "2048"}).exitCode, 0);
    const std::map<std::string, std::string> named = {{"DCIM/.kvsave-4242-1.part", "the card's first file"},
                                                      {"DCIM/.kvsave-1-7.part", "the card's second file"},
                                                      {"DCIM/SUB/.kvsave-99999-3.part", "the card's third file"},
                                                      {"DCIM/IMG_0001.JPG", "a photo"}};
    ASSERT_EQ(KvTest::runTool("mmd", {"-i", card, "::/DCIM", "::/DCIM/SUB"}).exitCode, 0);
    for (const auto& [path, bytes] : named) {
        const std::string source = folder / "source";
        KvTest::writeWholeFile(source, bytes);
        ASSERT_EQ(KvTest::runTool("mcopy", {"-i", card, source, "::/" + path}).exitCode, 0) << path;
    }
    KvTest::writeWholeFile(folder / "blank.img", std::string(64 * 1024, '\0'));
    const std::string out = folder / "out";
    const std::string volume = out + "/vol-0-FAT12/";
    const auto allThere = [&] {
        for (const auto& [path, bytes] : named)
            EXPECT_EQ(fs::exists(volume + path) ? bytesOf(volume + path) : "(gone)", bytes) << path;
    };

    const KvTest::ToolResult first = KvTest::runTool(kvtoolBinary(), {"scan", "--fs", card, out}, {}, 1 << 20, 60);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    allThere();
    EXPECT_TRUE(recordsIn(out).empty()) << "a run that ended leaves no record";
    const std::string manifest = bytesOf(out + "/manifest.tsv");

    const KvTest::ToolResult second =
        KvTest::runTool(kvtoolBinary(), {"scan", "--fs", folder / "blank.img", out}, {}, 1 << 20, 60);
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_NE(second.err.find("manifest.tsv': File exists"), std::string::npos) << second.err;
    allThere();
    EXPECT_EQ(bytesOf(out + "/manifest.tsv"), manifest);

    const KvTest::ToolResult content =
        KvTest::runTool(kvtoolBinary(), {"scan", "--content", folder / "blank.img", out}, {}, 1 << 20, 60);
    EXPECT_EQ(content.exitCode, 0) << content.err;
    allThere();
    EXPECT_TRUE(recordsIn(out).empty());
}

// A killed scan's part files go with the next scan into the folder, wherever its record put
// them: in the output folder, in content/, in the volume folders at any depth. Files of part
// names its record does not name (a card's, a user's), links and what lies behind them, and
// files that took a part's name stay. A file-system scan refused for the manifest there
// removes nothing.
TEST(KvtoolScanLeftovers, HostileAKilledScansPartsGoWhereverItsRecordPutThemAndNothingElse)
{
    KvTest::TempFolder folder("kvtool-leftovers");
    KvTest::writeWholeFile(folder / "blank.img", std::string(64 * 1024, '\0'));
    const std::string out = folder / "out";
    const std::vector<std::string> killed = KvTest::partsOfAKilledRun(
        out, {"", "content", "vol-2048-FAT32/DCIM/100CANON", "vol-63-FAT12/a/b/c/d/e", "vol-4096-FAT16"});
    ASSERT_EQ(killed.size(), 5u);
    KvTest::writeWholeFile(out + "/manifest.tsv", std::string("volume\tpath\n"));
    const std::string dead = "/.kvsave-" + std::to_string(deadPid()) + "-1.part";
    const std::vector<std::string> planted = {out + dead,
                                              out + "/vol-2048-FAT32/DCIM" + dead,
                                              out + "/vol-2048-FAT32/DCIM/100CANON" + dead,
                                              out + "/Documents" + dead,
                                              out + "/content" + dead};
    for (const std::string& path : planted) {
        fs::create_directories(fs::path(path).parent_path());
        KvTest::writeWholeFile(path, std::string("not the program's"));
    }
    // The folder of one part swapped for a link to the user's folder, where a file of the
    // part's name lies.
    const std::string elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string behindLink = elsewhere + "/" + fs::path(killed[4]).filename().string();
    KvTest::writeWholeFile(behindLink, std::string("the user's"));
    fs::rename(out + "/vol-4096-FAT16", folder / "moved");
    fs::create_directory_symlink(elsewhere, out + "/vol-4096-FAT16");

    const KvTest::ToolResult refused =
        KvTest::runTool(kvtoolBinary(), {"scan", "--fs", folder / "blank.img", out}, {}, 1 << 20, 60);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    for (const std::string& part : killed)
        EXPECT_TRUE(fs::exists(part) || part == killed[4]) << part << " went with a refused run";

    const KvTest::ToolResult run =
        KvTest::runTool(kvtoolBinary(), {"scan", "--content", folder / "blank.img", out}, {}, 1 << 20, 60);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(fs::exists(killed[i])) << killed[i];
    for (const std::string& path : planted)
        EXPECT_EQ(bytesOf(path), "not the program's") << path;
    EXPECT_EQ(bytesOf(behindLink), "the user's");
    EXPECT_TRUE(fs::is_symlink(out + "/vol-4096-FAT16"));
    EXPECT_TRUE(fs::exists(folder / "moved" / fs::path(killed[4]).filename())) << "nothing is followed to it";
    EXPECT_TRUE(recordsIn(out).empty()) << "the killed run's record goes with its parts";
}

// The part files below the folder, at any depth, by a name only this program's parts have.
std::vector<std::string> partsIn(const std::string& folder)
{
    std::vector<std::string> parts;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (Files::HeldFolder::partOwner(entry.path().filename()) != 0)
            parts.push_back(entry.path());
    return parts;
}

// The files below the folder that are neither parts nor records, with their bytes.
std::map<std::string, std::string> userFilesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        if (entry.is_regular_file() && Files::HeldFolder::partOwner(name) == 0 && !Files::PartRecord::isRecordName(name))
            files[entry.path()] = bytesOf(entry.path());
    }
    return files;
}

// A record names each part's folder in whatever form its writer gave it: below the root with
// a "/" at its end (as the file-system scan's folders came), doubled, or leading; a record an
// earlier run wrote keeps that form. The next run reads them all and removes every part;
// nothing else goes, and the record with them.
TEST(KvtoolScanLeftovers, HostilePartsOfFoldersNamedWithSlashesAtTheirEndsGoWithTheNextRun)
{
    KvTest::TempFolder folder("kvtool-leftovers");
    KvTest::writeWholeFile(folder / "blank.img", std::string(64 * 1024, '\0'));
    const std::string out = folder / "out";
    const std::vector<std::string> killed = KvTest::partsOfAKilledRun(
        out, {"vol-0-FAT32/DCIM/100CAMERA/", "vol-0-FAT32//DCIM", "/content", "vol-0-FAT32/DCIM/100CAMERA/"});
    ASSERT_EQ(killed.size(), 4u);
    // The record as an earlier writer left it: each folder with a "/" at its end.
    const std::vector<std::string> records = recordsIn(out);
    ASSERT_EQ(records.size(), 1u);
    std::string text = bytesOf(records[0]);
    std::string earlier;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        const std::size_t name = line.rfind(' ');
        if (line.rfind("part ", 0) == 0 && name != std::string::npos && line.compare(name - 2, 2, " .") != 0)
            line.insert(name, "/");
        earlier += line + "\n";
    }
    ASSERT_NE(earlier, text);
    KvTest::writeWholeFile(records[0], earlier);
    KvTest::writeWholeFile(out + "/vol-0-FAT32/DCIM/100CAMERA/IMG_0001.JPG", std::string("a photo"));
    const KvTest::ToolResult run =
        KvTest::runTool(kvtoolBinary(), {"scan", "--content", folder / "blank.img", out}, {}, 1 << 20, 60);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(partsIn(out), std::vector<std::string>{});
    EXPECT_EQ(bytesOf(out + "/vol-0-FAT32/DCIM/100CAMERA/IMG_0001.JPG"), "a photo");
    EXPECT_TRUE(recordsIn(out).empty());
}

// Each writer of part files (scan --fs into the volume folders, scan --content, recover's
// save into its dated folder), killed as it names its files, leaves parts and a record that
// proves them: the next run into the folder removes every one, and no file a run wrote
// whole.
TEST(KvtoolScanLeftovers, EveryWritersPartsGoWithTheNextRunAfterAKill)
{
    if (const std::string missing = KvTest::firstMissingTool({"strace", "convert", "mkfs.vfat", "mmd", "mcopy"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder folder("kvtool-leftovers");
    const std::string card = folder / "card.img";
    const std::string base = folder / "base.jpg";
    ASSERT_EQ(KvTest::runTool("convert", {"-size", "48x32", "gradient:red-blue", "-quality", "80", base}).exitCode, 0);
    const std::vector<std::uint8_t> jpeg = KvTest::readWholeFile(base);
    ASSERT_GT(jpeg.size(), 4u);
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-F", "32", "-C", card, "40960"}).exitCode, 0);
    ASSERT_EQ(KvTest::runTool("mmd", {"-i", card, "::/DCIM", "::/DCIM/100CAMERA"}).exitCode, 0);
    // Distinct photos: a comment of each one's own after the JPEG's first marker.
    const int photos = 48;
    std::vector<std::string> sources;
    for (int i = 0; i < photos; ++i) {
        std::string comment = "Kelvane part record photo " + std::to_string(i) + " " + std::string(2000 + 37 * i, 'a' + i % 26);
        std::string bytes(jpeg.begin(), jpeg.begin() + 2);
        bytes += "\xFF\xFE";
        bytes += static_cast<char>((comment.size() + 2) >> 8);
        bytes += static_cast<char>((comment.size() + 2) & 0xFF);
        bytes += comment;
        bytes.append(jpeg.begin() + 2, jpeg.end());
        char name[32];
        std::snprintf(name, sizeof name, "P%04d.JPG", i);
        KvTest::writeWholeFile(folder / name, bytes);
        sources.push_back(folder / name);
    }
    std::vector<std::string> copy = {"-i", card};
    copy.insert(copy.end(), sources.begin(), sources.end());
    copy.push_back("::/DCIM/100CAMERA/");
    ASSERT_EQ(KvTest::runTool("mcopy", copy).exitCode, 0);
    KvTest::writeWholeFile(folder / "blank.img", std::string(1 << 20, '\0'));
    fs::create_directories(folder / "home");
    const std::vector<std::string> environment = {"HOME=" + (folder / "home"),
                                                  "XDG_CONFIG_HOME=" + (folder / "home/.config"),
                                                  "XDG_CACHE_HOME=" + (folder / "home/.cache"),
                                                  "XDG_DATA_HOME=" + (folder / "home/.local/share")};
    const std::vector<std::string> programFiles = {"--branding", std::string(KV_BINARY_DIR) + "/bin/KV5.OEM", "--lng",
                                                   std::string(KV_BINARY_DIR) + "/bin/lng"};
    struct Writer {
        const char* name;
        std::vector<std::string> run;
        std::vector<std::string> next;
    };
    const std::string shm = "/dev/shm/kv-part-records-" + std::to_string(::getpid());
    const std::vector<Writer> writers = {
        {"scan --fs", {"scan", "--fs", card}, {"scan", "--content", folder / "blank.img"}},
        {"scan --content", {"scan", "--content", card}, {"scan", "--content", folder / "blank.img"}},
        // The scratch folder on another file system: the save copies into part files.
        {"recover", {"recover", "--fs=normal", card}, {"recover", "--content", folder / "blank.img"}},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        const std::string out = folder / ("out-" + std::to_string(&writer - writers.data()));
        const bool recover = writer.run.front() == "recover";
        std::vector<std::string> extra;
        if (recover) {
            fs::remove_all(shm);
            fs::create_directories(shm);
            extra = {"--scratch", shm};
            extra.insert(extra.end(), programFiles.begin(), programFiles.end());
        }
        // Killed at the 20th naming of a part file of one thread.
        std::vector<std::string> argv = {KvTest::findTool("strace"), "-f", "-qq", "-o", "/dev/null", "-e",
                                         "trace=renameat2", "-e", "inject=renameat2:signal=KILL:when=20", kvtoolBinary()};
        argv.insert(argv.end(), writer.run.begin(), writer.run.end());
        argv.push_back(out);
        argv.insert(argv.end(), extra.begin(), extra.end());
        KvTest::ToolOptions options;
        options.environment = environment;
        options.timeoutSeconds = 120;
        const KvTest::ToolResult killed = KvTest::runToolWith(argv, options);
        ASSERT_NE(killed.exitCode, 0) << killed.err;
        const std::vector<std::string> left = partsIn(out);
        ASSERT_FALSE(left.empty()) << "the kill came after the last part: " << killed.err;
        ASSERT_FALSE(recordsIn(out).empty());
        const std::map<std::string, std::string> whole = userFilesIn(out);

        std::vector<std::string> next = {kvtoolBinary()};
        next.insert(next.end(), writer.next.begin(), writer.next.end());
        next.push_back(out);
        next.insert(next.end(), extra.begin(), extra.end());
        const KvTest::ToolResult after = KvTest::runToolWith(next, options);
        EXPECT_EQ(after.exitCode, 0) << after.err;
        EXPECT_EQ(partsIn(out), std::vector<std::string>{}) << left.size() << " parts before";
        EXPECT_TRUE(recordsIn(out).empty());
        const std::map<std::string, std::string> now = userFilesIn(out);
        for (const auto& [path, bytes] : whole) {
            const auto found = now.find(path);
            EXPECT_TRUE(found != now.end() && found->second == bytes) << path << " was touched";
        }
    }
    fs::remove_all(shm);
}

} // namespace
