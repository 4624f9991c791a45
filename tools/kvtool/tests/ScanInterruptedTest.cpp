// kvtool scan stopped by the user (a termination request, Ctrl-C) while it scans: it ends
// with 130 and says that it was interrupted and during which scan, as kvtool recover does.

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts kvtool with its standard error going to a file, without waiting for it.
pid_t spawnKvtool(std::vector<std::string> args, const std::string& errors)
{
    args.insert(args.begin(), std::string(KV_BINARY_DIR) + "/bin/kvtool");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether no signal sent to the process is pending any more (it has taken them), or the
// process has ended.
bool signalTaken(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos)
            return true;
        if (line.rfind("ShdPnd:", 0) == 0)
            return line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) == std::string::npos;
    }
    return true;
}

TEST(KvtoolScanInterrupted, AStoppedScanSaysItWasInterruptedAndDuringWhich)
{
    KvTest::TempFolder folder("kvtool-interrupted");
    // A blank 2 GiB image, sparse: every scan of it reads for a while, long after the
    // signal has come.
    const std::string image = folder / "blank.img";
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
        ::close(fd);
    }
    struct Case {
        std::vector<std::string> options;
        int signal;
        const char* said; // empty: either scan
        // How often the signal is sent (Ctrl-C twice: the second comes once the first was
        // taken, while the stopped scan winds down or after it).
        int times = 1;
    };
    const Case cases[] = {
        {{"--fs", "--level", "2"}, SIGTERM, "kvtool scan: interrupted during the file-system scan\n"},
        {{"--content"}, SIGINT, "kvtool scan: interrupted during the content scan\n"},
        {{"--fs", "--level", "2", "--content"}, SIGTERM, ""},
        {{"--fs", "--level", "2"}, SIGINT, "kvtool scan: interrupted during the file-system scan\n", 2},
        {{"--content"}, SIGINT, "kvtool scan: interrupted during the content scan\n", 2},
    };
    int run = 0;
    for (const Case& c : cases) {
        const std::string out = folder / ("out" + std::to_string(++run));
        const std::string errors = folder / ("errors" + std::to_string(run));
        std::vector<std::string> args{"scan"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {image, out});
        SCOPED_TRACE(args[1] + " " + args.back());
        const pid_t pid = spawnKvtool(args, errors);
        ASSERT_GT(pid, 0);
        // The output folder is made once the run stops on a signal instead of ending.
        const bool started = KvTest::eventually([&] { return std::filesystem::exists(out); });
        for (int sent = 0; sent < c.times; ++sent) {
            ::kill(pid, c.signal);
            // Apart, so that they count as two: the next once the process has taken this one
            // (or has ended).
            KvTest::eventually([&] { return signalTaken(pid); });
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started);
        const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(errors);
        const std::string said(bytes.begin(), bytes.end());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << "\n" << said;
        const std::string told = *c.said ? c.said : "kvtool scan: interrupted during the ";
        EXPECT_NE(said.find(told), std::string::npos) << said;
        EXPECT_EQ(said.find(told, said.find(told) + 1), std::string::npos) << "told twice:\n" << said;
        if (c.options.front() == "--fs") {
            // The manifest is finished: it is there, a plain file, whatever the signals cut.
            EXPECT_TRUE(std::filesystem::is_regular_file(out + "/manifest.tsv"));
        }
    }
}

} // namespace
