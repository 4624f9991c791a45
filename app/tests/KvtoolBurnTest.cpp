// kvtool's recorder list and headless burn, run as a program.

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

} // namespace
