// What kvtool scan removes of what killed scans left: dead part files only in the output
// folder itself, where a content scan makes its files, never in the folders below it,
// which may be the user's.

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

TEST(KvtoolScanLeftovers, OnlyTheOutputFolderItselfLosesADeadPartFile)
{
    KvTest::TempFolder folder("kvtool-leftovers");
    // Nothing to find: the run is about what it does before it scans.
    KvTest::writeWholeFile(folder / "blank.img", std::string(64 * 1024, '\0'));
    const std::string out = folder / "home";
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string part = "/.kvsave-" + std::to_string(child) + "-1.part";
    const std::pair<const char*, bool> folders[] = {{"", true}, {"Documents", false}, {"content", false}};
    for (const auto& [name, removed] : folders) {
        fs::create_directories(out + "/" + name);
        KvTest::writeWholeFile(out + "/" + name + part, std::string("the user's"));
    }
    const KvTest::ToolResult run = KvTest::runTool(std::string(KV_BINARY_DIR) + "/bin/kvtool",
                                                   {"scan", "--content", folder / "blank.img", out}, {}, 1 << 20, 60);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& [name, removed] : folders)
        EXPECT_EQ(fs::exists(out + "/" + name + part), !removed) << "in '" << name << "'";
}

} // namespace
