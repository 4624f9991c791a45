// kvtool image given a source that is no disk. A file of its own, apart from the command's
// other tests, so that the sanitizer build that runs it compiles only this.

#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string kvtoolForImage()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

// Whether anything, a link included, is at the path.
bool leftBehind(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A pipe, a character device or one of the kernel's files is no disk: the copy refuses
// it and writes nothing, where it used to report "copied 0 blocks" and exit 0.
TEST(KvtoolImageHostile, RefusesSourcesThatAreNeitherFilesNorBlockDevices)
{
    if (!std::filesystem::exists(kvtoolForImage()))
        KV_SKIP_OR_FAIL() << "kvtool is not built";
    KvTest::TempFolder folder("kvimage-source");
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> sources = {fifo, "/dev/zero", "/dev/null", "/proc/self/status", "/proc/version"};
    int number = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const std::string out = folder / ("out" + std::to_string(++number) + ".img");
        // The timeout is a watchdog: a pipe without a writer must not hold the copy.
        const KvTest::ToolResult run = KvTest::runTool(kvtoolForImage(), {"image", source, out}, {}, 1 << 20, 60);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("not an image file or a block device"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("copied "), std::string::npos) << run.err;
        for (const std::string& made : {out, out + ".partial", out + ".map"})
            EXPECT_FALSE(leftBehind(made)) << made;
    }
}

} // namespace
