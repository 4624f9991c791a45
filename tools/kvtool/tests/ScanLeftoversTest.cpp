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

} // namespace
