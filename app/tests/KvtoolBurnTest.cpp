// kvtool's recorder list and headless burn, run as a program.

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kKvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";

TEST(KvtoolBurn, RecordersListedAndFilesBurnedToPseudoDiscs)
{
    KvTest::TempFolder folder("kvtool-burn");
    const std::string discs = folder.file("discs");
    std::filesystem::create_directories(discs);

    const KvTest::ToolResult list = KvTest::runTool(
        kKvtool, {"recorders", "--no-drives", "--pseudo", "stdio:" + discs + ",sectors=500,type=CDRW"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("recorder stdio:" + discs + "\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  MediaLoadState = LoadedBlank\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  MediaType = CDRW\n"), std::string::npos) << list.out;

    std::string bytes(70000, 'a');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 / 7);
    const std::string a = folder.file("a.bin");
    const std::string b = folder.file("b.bin");
    KvTest::writeWholeFile(a, bytes);
    KvTest::writeWholeFile(b, bytes + bytes);
    // Room for one file per disc: two discs.
    const KvTest::ToolResult burn =
        KvTest::runTool(kKvtool, {"burn", "stdio:" + discs + ",sectors=110,type=CDR", a, b});
    EXPECT_EQ(burn.exitCode, 0) << burn.out << burn.err;
    EXPECT_NE(burn.out.find("state Writing\n"), std::string::npos) << burn.out;
    EXPECT_NE(burn.out.find("progress 100%\n"), std::string::npos) << burn.out;
    EXPECT_NE(burn.out.find("result CompletedOK resOK\n"), std::string::npos) << burn.out;
    EXPECT_NE(burn.out.find("discs CD 2 DVD 0\n"), std::string::npos) << burn.out;
    EXPECT_TRUE(std::filesystem::exists(discs + "/disc-001.iso"));
    EXPECT_TRUE(std::filesystem::exists(discs + "/disc-002.iso"));

    // A disc too small for anything ends the headless burn.
    std::filesystem::create_directories(folder.file("small"));
    const KvTest::ToolResult small = KvTest::runTool(kKvtool, {"burn", "stdio:" + folder.file("small") + ",sectors=40", a});
    EXPECT_EQ(small.exitCode, 1) << small.out << small.err;
    EXPECT_NE(small.out.find("media too small: the smallest pending file has 70000 bytes\n"), std::string::npos);
    // A folder that is not there.
    EXPECT_EQ(KvTest::runTool(kKvtool, {"burn", "stdio:" + folder.file("none") + ",sectors=400", a}).exitCode, 2);
    // Bad recorder settings.
    EXPECT_EQ(KvTest::runTool(kKvtool, {"burn", "stdio:" + discs + ",sectors=0", a}).exitCode, 2);
    EXPECT_EQ(KvTest::runTool(kKvtool, {"recorders", "--pseudo", "stdio:relative,sectors=5"}).exitCode, 2);
}

// A disc file name that is a link planted in the recorder's folder, leading nowhere or to
// an empty file: libburn used to create or overwrite the link's target. The name counts as
// a written disc now, so the burn goes on to the next one; the targets stay as they were.
TEST(KvtoolBurn, PlantedDiscLinksAreNotWrittenThrough)
{
    KvTest::TempFolder folder("kvtool-burn-links");
    const std::string discs = folder.file("discs");
    std::filesystem::create_directories(discs);
    const std::string nowhere = folder.file("nowhere.iso");
    const std::string empty = folder.file("empty.iso");
    KvTest::writeWholeFile(empty, "");
    std::filesystem::create_symlink(nowhere, discs + "/disc-001.iso");
    std::filesystem::create_symlink(empty, discs + "/disc-002.iso");
    const std::string a = folder.file("a.bin");
    KvTest::writeWholeFile(a, std::string(5000, 'a'));

    const KvTest::ToolResult burn = KvTest::runTool(kKvtool, {"burn", "stdio:" + discs + ",sectors=400", a});
    EXPECT_EQ(burn.exitCode, 0) << burn.out << burn.err;
    EXPECT_NE(burn.out.find("result CompletedOK resOK\n"), std::string::npos) << burn.out;
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(discs + "/disc-001.iso"));
    EXPECT_TRUE(std::filesystem::is_symlink(discs + "/disc-002.iso"));
    EXPECT_GT(std::filesystem::file_size(discs + "/disc-003.iso"), 5000u);
}

// A saved file cut short while an earlier disc is being written: it used to land on its
// disc zero-padded or cut, with "CompletedOK ... 2 of 2 burned" and exit 0. The second
// disc's file is cut as soon as the first disc's file appears; the second disc cannot
// start before the first is written and the tray has been empty for two polls.
TEST(KvtoolBurn, AFileCutDuringTheBurnIsReportedFailed)
{
    KvTest::TempFolder folder("kvtool-burn-cut");
    const std::string discs = folder.file("discs");
    std::filesystem::create_directories(discs);
    const std::string first = folder.file("first.bin");
    const std::string second = folder.file("second.bin");
    std::string bytes(16 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 / 7);
    KvTest::writeWholeFile(first, bytes);
    KvTest::writeWholeFile(second, bytes.substr(0, 12 << 20));
    const std::string outFile = folder.file("out.txt");
    // Room for one file per disc.
    const std::string spec = "stdio:" + discs + ",sectors=" + std::to_string((16 << 20) / 2048 + 100);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(kKvtool.c_str(), kKvtool.c_str(), "burn", spec.c_str(), first.c_str(), second.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const bool firstDiscStarted =
        KvTest::eventually([&] { return std::filesystem::exists(discs + "/disc-001.iso"); });
    std::filesystem::resize_file(second, 3000);
    const bool secondDiscNotYet = !std::filesystem::exists(discs + "/disc-002.iso");
    int status = 0;
    const bool ended = KvTest::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(firstDiscStarted);
    ASSERT_TRUE(secondDiscNotYet) << "the second disc began before the test cut its file";
    ASSERT_TRUE(ended);
    const std::vector<std::uint8_t> outBytes = KvTest::readWholeFile(outFile);
    const std::string out(outBytes.begin(), outBytes.end());
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("result Failed resIncompleteIO\n"), std::string::npos) << out;
    EXPECT_NE(out.find("files 1 of 2 burned, 1 pending\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pending " + second + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(second + ": it no longer has the 12582912 bytes"), std::string::npos) << out;
}

} // namespace
