/*
 * Runs real programs through the child process class and checks their output, exit codes, limits
 * and clean-up. A child is set up with program, arguments and limits, then started; its output is
 * drained while it runs or collected after waiting for it. Two helpers do most of the work: one
 * gathers a child's whole output as text, the other has a child list its own open descriptors. The
 * cases rely on a Unix system with the usual tools at fixed paths and a /proc file system.
 */
#include "core/src/ChildProcess.h"
#include "core/src/ChildProcessImpl.h"
#include "core/src/Time.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts program with arguments and collects its whole standard output while it runs.
std::string runForOutput(Utils::ChildProcess& child, const std::string& program,
                         const std::vector<std::string>& arguments)
{
    child.setProgram(program);
    for (const auto& argument : arguments)
        child.addArgument(argument);
    // A failed start leaves the error number in the exit code. The object then counts as not
    // running, so the loop below ends with empty output.
    EXPECT_TRUE(child.start()) << program << " errno " << child.getExitCode();
    std::string out;
    char buffer[65536];
    for (;;) {
        // The state is taken before draining. Asked afterwards, a child that wrote its last bytes
        // and ended between the two calls would lose them.
        const bool running = child.isRunning();
        std::size_t got;
        while ((got = child.readOutput(reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer)) > 0)
            out.append(buffer, got);
        if (!running)
            return out;
        Utils::sleepMilliseconds(2);
    }
}

// Takes finished lines only; an unterminated rest stays with the child. To see everything, call it
// after the child has ended.
std::vector<std::string> allLines(Utils::ChildProcess& child)
{
    std::vector<std::string> lines;
    for (std::string line; child.readOutputLine(line);)
        lines.push_back(line);
    return lines;
}

std::set<int> openDescriptors()
{
    std::set<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                fds.insert(std::atoi(entry->d_name));
        }
        // The listing itself needs a descriptor, which is closed again before returning and so
        // does not belong in the snapshot.
        fds.erase(dirfd(dir));
        closedir(dir);
    }
    return fds;
}

// "ls -l /proc/self/fd" as the child sees it: descriptor number to target. The listing's
// own directory handle (a target ending in "/fd") is left out.
std::map<int, std::string> childDescriptors(Utils::ChildProcess& child)
{
    const std::string listing = runForOutput(child, "/bin/ls", {"-l", "/proc/self/fd"});
    std::map<int, std::string> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The leading total line has no arrow and is skipped.
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        // The number sits between the last blank before the arrow and the arrow itself: in "12:00
        // 1 -> pipe:[7]" the search starts on the 1 and stops at the blank in front of it.
        const auto space = line.rfind(' ', arrow - 1);
        const int fd = std::atoi(line.substr(space + 1, arrow - space - 1).c_str());
        const std::string target = line.substr(arrow + 4);
        if (target.size() < 3 || target.compare(target.size() - 3, 3, "/fd") != 0)
            fds[fd] = target;
    }
    return fds;
}

} // namespace

TEST(ChildProcessLines, TakeLineFollowsTheLineEndRules)
{
    // Steps of one case share a buffer: each appends its text, takes lines until none is left and
    // then compares them and the count of bytes still waiting.
    struct Step {
        std::string append;
        std::vector<std::string> lines;
        std::uint64_t left;
    };
    // A carriage return ends a line at once, without waiting for a newline. So "C\r" gives C, and
    // a newline arriving later counts as a line end of its own and gives an empty line. When both
    // are already there they count as one end: "x\r\r\ny\n\r" gives x, an empty line, y and an
    // empty line.
    const std::vector<std::vector<Step>> cases = {
        {{"A\r\nB\r\n", {"A", "B"}, 0}},
        {{"C\r", {"C"}, 0}, {"\n", {""}, 0}},
        {{"no end yet", {}, 10}, {" still\nrest", {"no end yet still"}, 4}},
        {{"\n\n", {"", ""}, 0}},
        {{"x\r\r\ny\n\r", {"x", "", "y", ""}, 0}},
        {{std::string("tab\tand\0nul\n", 12), {std::string("tab\tand\0nul", 11)}, 0}},
    };
    for (const auto& steps : cases) {
        Utils::ByteQueue buffer;
        for (const auto& step : steps) {
            // One piece per byte, so that line ends straddle pieces.
            for (char c : step.append)
                buffer.append(reinterpret_cast<const std::uint8_t*>(&c), reinterpret_cast<const std::uint8_t*>(&c) + 1);
            std::vector<std::string> lines;
            for (std::string line; Utils::ChildProcessImpl::takeLine(buffer, line);)
                lines.push_back(line);
            EXPECT_EQ(lines, step.lines) << step.append;
            EXPECT_EQ(buffer.getSize(), step.left) << step.append;
        }
    }
}

TEST(ChildProcess, CollectsOutputLinesAndExitCodes)
{
    {
        Utils::ChildProcess child;
        EXPECT_EQ(runForOutput(child, "/bin/echo", {"hello", "world"}), "hello world\n");
        EXPECT_EQ(child.getExitCode(), 0u);
    }
    {
        Utils::ChildProcess child;
        child.setProgram("/usr/bin/printf");
        // The doubled backslashes reach printf as text, and printf turns them into line ends
        // itself.
        child.addArgument("A\\r\\nB\\r\\nC");
        ASSERT_TRUE(child.start());
        child.wait();
        EXPECT_EQ(allLines(child), (std::vector<std::string>{"A", "B"}));
        std::uint8_t rest[16];
        // Line reads and raw reads draw on the same stored output, so the C without a line end is
        // still there to be read as a byte.
        EXPECT_EQ(child.readOutput(rest, sizeof rest), 1u);
        EXPECT_EQ(rest[0], 'C');
        EXPECT_EQ(child.readOutput(rest, sizeof rest), 0u);
        std::string line;
        EXPECT_FALSE(child.readOutputLine(line));
    }
    {
        Utils::ChildProcess child;
        runForOutput(child, "/bin/sh", {"-c", "printf 'err1\\nerr2' >&2; exit 7"});
        EXPECT_EQ(child.getExitCode(), 7u);
        std::string line;
        ASSERT_TRUE(child.readErrorLine(line));
        EXPECT_EQ(line, "err1");
        // The unterminated err2 is not returned as a line, even though the child has ended.
        EXPECT_FALSE(child.readErrorLine(line));
    }
    {
        Utils::ChildProcess child;
        runForOutput(child, "/bin/sh", {"-c", "kill -TERM $$"});
        // Death by a signal is reported as 128 plus the signal number, the way shells do it.
        EXPECT_EQ(child.getExitCode(), 128u + SIGTERM);
    }
    {
        // Standard input is empty: cat without files ends at once.
        Utils::ChildProcess child;
        EXPECT_EQ(runForOutput(child, "/bin/cat", {}), "");
        EXPECT_EQ(child.getExitCode(), 0u);
    }
}

TEST(ChildProcess, LargeOutputArrivesExactly)
{
    const std::string file = KvTest::uniqueTempPath("child_cat");
    // 3 MiB is far more than a pipe holds, so cat can finish only if its output is drained while
    // it runs. Random bytes include zeros and line ends, which must come through unchanged.
    Bytes data(3u << 20);
    std::mt19937 random(3);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
    KvTest::writeWholeFile(file, data);
    Utils::ChildProcess child;
    const std::string out = runForOutput(child, "/bin/cat", {file});
    ::unlink(file.c_str());
    EXPECT_EQ(child.getExitCode(), 0u);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reinterpret_cast<const char*>(data.data())));
}

// Arguments arrive one by one and verbatim: quotes, blanks and shell syntax stay text.
TEST(ChildProcess, ArgumentsPassVerbatim)
{
    const std::vector<std::string> arguments = {
        "-c", "-o", "2", "a \"quoted\" argument", "it's", "  blanks  ", "", "$(touch /tmp/kv_pwned); rm -rf ~ | cat",
        "`id` && echo x > y", "*", "\\back\\slash\\", "\"", "one\" \"two"};
    Utils::ChildProcess child;
    child.setProgram("/usr/bin/printf");
    // printf repeats its format for each remaining argument, which gives one line per argument.
    // The brackets make empty and blank ones visible.
    child.addArgument("[%s]\\n");
    for (const auto& argument : arguments)
        child.addArgument(argument);
    ASSERT_TRUE(child.start());
    child.wait();
    std::vector<std::string> expected;
    for (const auto& argument : arguments)
        expected.push_back("[" + argument + "]");
    EXPECT_EQ(allLines(child), expected);
    // The file would exist if a shell had carried out the command inside the argument.
    EXPECT_EQ(::access("/tmp/kv_pwned", F_OK), -1);
}

TEST(ChildProcess, FailedStartsReportTheErrorAndLeaveNothingOpen)
{
    const std::string plainFile = KvTest::uniqueTempPath("child_not_executable");
    KvTest::writeWholeFile(plainFile, Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    // With no execute bit set for anyone, running the file is refused even for root.
    ASSERT_EQ(::chmod(plainFile.c_str(), 0644), 0);
    // Compared with a second snapshot after all cases, so a pipe end left open by any failed start
    // shows up.
    const std::set<int> before = openDescriptors();
    struct Case {
        std::string program;
        std::string argument;
        std::string directory;
        std::uint32_t error;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/kv-program", "", "", ENOENT},
        {"echo", "", "", EINVAL},                        // not an absolute path
        {"", "", "", EINVAL},
        {plainFile, "", "", EACCES},                     // not executable
        {"/bin/echo", std::string("a\0b", 3), "", EINVAL}, // would be cut at the NUL
        {"/bin/echo", "", "/nonexistent/folder", ENOENT},
    };
    for (const auto& c : cases) {
        Utils::ChildProcess child;
        child.setProgram(c.program);
        child.addArgument(c.argument);
        if (!c.directory.empty())
            child.setWorkingDirectory(c.directory);
        EXPECT_FALSE(child.start()) << c.program;
        EXPECT_EQ(child.getExitCode(), c.error) << c.program;
        // A failed start leaves the object in a finished state: waiting succeeds and there are no
        // lines to read.
        EXPECT_FALSE(child.isRunning());
        EXPECT_TRUE(child.waitFor());
        std::string line;
        EXPECT_FALSE(child.readOutputLine(line));
    }
    EXPECT_EQ(openDescriptors(), before);
    ::unlink(plainFile.c_str());
}

TEST(ChildProcess, WorkingDirectoryIsTheChildsOwn)
{
    const std::string folder = KvTest::uniqueTempPath("child_cwd");
    ASSERT_TRUE(KvTest::runCommand("mkdir -p '" + folder + "'"));
    // The temporary folder may be reached through a symbolic link, while pwd -P prints the
    // physical path, so the expected path is resolved first.
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(folder.c_str(), resolved), nullptr);
    Utils::ChildProcess child;
    child.setWorkingDirectory(folder);
    EXPECT_EQ(runForOutput(child, "/bin/pwd", {"-P"}), std::string(resolved) + "\n");
    ::rmdir(folder.c_str());
}

// The child holds exactly standard input (/dev/null), output and error, even when the
// parent has a descriptor open without close-on-exec.
TEST(ChildProcess, ChildSeesOnlyTheStandardDescriptors)
{
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    Utils::ChildProcess child;
    const auto fds = childDescriptors(child);
    ::close(stray);
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds.at(0), "/dev/null");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(fds.at(1).rfind("pipe:", 0), 0u) << fds.at(1);
    EXPECT_EQ(fds.at(2).rfind("pipe:", 0), 0u) << fds.at(2);
    EXPECT_NE(fds.at(1), fds.at(2));
}

TEST(ChildProcess, TimeLimitKillsASleeper)
{
    Utils::ChildProcess child;
    child.setProgram("/bin/sleep");
    child.addArgument("30");
    child.setTimeLimit(200);
    const std::uint64_t began = Utils::getMonotonicMilliseconds();
    ASSERT_TRUE(child.start());
    EXPECT_TRUE(child.isRunning());
    child.wait();
    const std::uint64_t took = Utils::getMonotonicMilliseconds() - began;
    // The lower bound shows that the child was not killed early. The upper one is generous for
    // slow machines yet far below the 30 seconds of the sleeper.
    EXPECT_GE(took, 200u);
    EXPECT_LT(took, 10000u);
    EXPECT_TRUE(child.hasTimedOut());
    EXPECT_FALSE(child.hasReachedOutputLimit());
    EXPECT_EQ(child.getExitCode(), Utils::ChildProcess::kExitCodeKilled);
}

TEST(ChildProcess, OutputCapStopsYes)
{
    constexpr std::uint64_t kCap = 1 << 20;
    Utils::ChildProcess child;
    child.setProgram("/usr/bin/yes");
    // yes never ends by itself, so the wait below returns only because the cap stops the child.
    child.setOutputLimit(kCap);
    ASSERT_TRUE(child.start());
    child.wait();
    EXPECT_TRUE(child.hasReachedOutputLimit());
    EXPECT_FALSE(child.hasTimedOut());
    EXPECT_EQ(child.getExitCode(), Utils::ChildProcess::kExitCodeKilled);
    // Ten bytes more than the cap, so that any output kept beyond it would show in the returned
    // count.
    std::string out(kCap + 10, '\0');
    ASSERT_EQ(child.readOutput(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), kCap);
    out.resize(kCap);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i % 2 ? '\n' : 'y') << i;
}

TEST(ChildProcess, TerminateAndSettingsWhileRunning)
{
    Utils::ChildProcess child;
    child.setProgram("/bin/sh");
    child.addArgument("-c");
    // The argument after the script becomes $0 and the rest become "$@", so "sh" is not printed.
    // The short sleep keeps the child alive while the calls below try to change it.
    child.addArgument("sleep 0.3; printf '%s,' \"$@\"");
    child.addArgument("sh");
    child.addArgument("a");
    ASSERT_TRUE(child.start());
    // While the child runs, a second start is refused and the setters have no effect, neither on
    // this run nor on the next.
    EXPECT_FALSE(child.start());
    child.addArgument("ignored");
    child.setProgram("/bin/false");
    child.setWorkingDirectory("/nonexistent");
    child.wait();
    std::uint8_t out[64];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), child.readOutput(out, sizeof out)), "a,");

    // Arguments added after the end extend the earlier list, so the next run prints "a,b," with
    // the same program and without the ignored one.
    child.addArgument("b");
    ASSERT_TRUE(child.start());
    child.wait();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), child.readOutput(out, sizeof out)), "a,b,");

    Utils::ChildProcess sleeper;
    sleeper.setProgram("/bin/sleep");
    sleeper.addArgument("30");
    ASSERT_TRUE(sleeper.start());
    EXPECT_FALSE(sleeper.waitFor());
    sleeper.terminate();
    sleeper.wait();
    EXPECT_EQ(sleeper.getExitCode(), Utils::ChildProcess::kExitCodeKilled);
    // The exit code is the same as after a time limit; only this flag tells the two apart.
    EXPECT_FALSE(sleeper.hasTimedOut());
}

// Destroying the object kills the child (and what it started) and reaps it before
// returning.
TEST(ChildProcess, DestructionKillsAndReapsTheChild)
{
    pid_t pid = 0;
    const std::uint64_t began = Utils::getMonotonicMilliseconds();
    {
        Utils::ChildProcess child;
        child.setProgram("/bin/sh");
        child.addArgument("-c");
        // exec replaces the shell but keeps its process number, so the number printed by echo is
        // that of the sleeper.
        child.addArgument("echo $$; exec /bin/sleep 30");
        ASSERT_TRUE(child.start());
        std::string line;
        // The line may not have arrived yet, so it is polled for, but for no more than 10 seconds.
        while (!child.readOutputLine(line) && Utils::getMonotonicMilliseconds() - began < 10000)
            Utils::sleepMilliseconds(5);
        pid = static_cast<pid_t>(std::atoi(line.c_str()));
        // An empty line converts to 0, and kill with 0 addresses the caller's own process group
        // and would succeed.
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Signal 0 only asks whether the process exists. A killed child that has not been reaped still
    // does, so ESRCH shows that both have happened.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_LT(Utils::getMonotonicMilliseconds() - began, 10000u);
}

// Children started from several threads at once each get their own output and nothing
// of the others' pipes.
TEST(ChildProcess, ConcurrentStartsFromSeveralThreads)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::vector<std::thread> threads;
    // One counter per thread, sized up front: each thread writes only its own element, so no lock
    // is needed, and the totals are read after joining.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string token = "token-" + std::to_string(t) + "-" + std::to_string(round);
                Utils::ChildProcess echo;
                if (runForOutput(echo, "/usr/bin/printf", {"%s", token}) != token || echo.getExitCode() != 0)
                    ++failures[t];
                Utils::ChildProcess lister;
                // Pipe ends that other threads hold at the moment of the start would appear here
                // as extra descriptors.
                if (childDescriptors(lister).size() != 3)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}
