// kvtool against hostile surroundings: a log or output path that names the medium being
// scanned (by any name, or through a mounted image), termination signals in the middle of
// a write, an output disk too small for a size claimed by a damaged header, and bad
// arguments. Every case runs kvtool itself, as a user would.

#include "devices/tests/MountedLoop.h"
#include "SampleFiles.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

using KvTest::namesIn;
using KvTest::readWholeFile;
using KvTest::TempFolder;
using KvTest::ToolResult;
using KvTest::writeWholeFile;

std::string kvtoolPath()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

ToolResult kvtool(const std::vector<std::string>& args)
{
    return KvTest::runTool(kvtoolPath(), args, {}, 1 << 20, 120);
}

// Puts files at byte offsets of a zero-filled image.
std::vector<std::uint8_t> imageWith(std::size_t size, const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>& files)
{
    std::vector<std::uint8_t> image(size, 0);
    for (const auto& [offset, bytes] : files)
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    return image;
}

// A small PNG made by ImageMagick; empty when it is not installed.
std::vector<std::uint8_t> makePng(const TempFolder& folder, const std::string& name, const std::string& seed)
{
    const std::string path = folder.file(name);
    if (KvTest::runTool("convert", {"-seed", seed, "-size", "48x48", "plasma:fractal", path}).exitCode != 0)
        return {};
    return readWholeFile(path);
}

// A WAV file of the given length in seconds (48 kHz stereo) made by sox; empty without it.
std::vector<std::uint8_t> makeWav(const TempFolder& folder, const std::string& name, const std::string& seconds,
                                  const std::string& rate = "48000", const std::string& channels = "2")
{
    const std::string path = folder.file(name);
    if (KvTest::runTool("sox", {"-n", "-r", rate, "-c", channels, "-b", "16", path, "synth", seconds, "sine", "440"})
            .exitCode != 0)
        return {};
    return readWholeFile(path);
}

class HostileScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (KvTest::findTool(kvtoolPath()).empty())
            KV_SKIP_OR_FAIL() << "kvtool is missing";
    }
};

// ---- the log file ----

TEST_F(HostileScan, ALogFileIsAppendedToAndOnlyEverARegularFile)
{
    TempFolder folder;
    const std::string image = folder.file("card.img");
    ASSERT_TRUE(writeWholeFile(image, std::vector<std::uint8_t>(256 << 10, 0x5A)));
    const std::vector<std::uint8_t> imageBytes = readWholeFile(image);
    const std::string link = folder.file("link.img");
    const std::string hard = folder.file("hard.img");
    std::filesystem::create_symlink(image, link);
    std::filesystem::create_hard_link(image, hard);
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string log;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"the image itself", image, "lies on the device being scanned"},
             {"a symbolic link to it", link, "lies on the device being scanned"},
             {"a hard link to it", hard, "lies on the device being scanned"},
             {"a device node", "/dev/null", "not a regular file"},
             {"a FIFO without a reader", folder.file("fifo"), "cannot write the log file"},
             {"a folder", folder.path(), "cannot write the log file"},
             {"a missing folder", folder.file("missing/debug.log"), "No such file or directory"},
         }) {
        SCOPED_TRACE(c.what);
        const ToolResult run = kvtool({"scan", "--content", image, folder.file("out"), "--log", c.log});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.log), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder.file("out")));
    }
    EXPECT_EQ(readWholeFile(image), imageBytes);
    const ToolResult devices = kvtool({"devices", "--image", link, "--log", hard});
    EXPECT_EQ(devices.exitCode, 1) << devices.err;
    EXPECT_EQ(readWholeFile(image), imageBytes);

    // A log that exists grows; nothing of the log machinery reaches standard output.
    const std::string log = folder.file("debug.log");
    ASSERT_TRUE(writeWholeFile(log, std::string("keep\n")));
    const ToolResult run = kvtool({"scan", "--content", image, folder.file("out"), "--log", log});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(found \d+ files, \d+ bytes, [0-9.]+ s, [0-9.]+ MB/s\n)")))
        << run.out;
    const std::vector<std::uint8_t> logged = readWholeFile(log);
    ASSERT_GT(logged.size(), 5u);
    EXPECT_EQ(std::string(logged.begin(), logged.begin() + 5), "keep\n");
    // A new log is the user's alone.
    const std::string fresh = folder.file("fresh.log");
    ASSERT_EQ(kvtool({"scan", "--content", image, folder.file("out2"), "--log", fresh}).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// ---- a mounted image ----

TEST_F(HostileScan, NothingIsWrittenIntoAMountedImageWhateverItsName)
{
    TempFolder folder;
    const std::string image = folder.file("ext2.img");
    const std::string mountPoint = folder.file("mnt");
    KvTest::MountedLoop loop;
    // Without noatime, this test's own listing of the mount would make the kernel write the
    // directory's access time into the image, whenever writeback (or any sync on the machine)
    // came round.
    if (const std::string problem = loop.mount(image, mountPoint, "ext2", 8 << 20, "noatime"); !problem.empty())
        GTEST_SKIP() << problem;
    ::sync();
    const std::vector<std::uint8_t> before = readWholeFile(image);
    std::filesystem::create_directories(folder.file("sub"));
    std::filesystem::create_symlink(image, folder.file("link.img"));
    std::filesystem::create_hard_link(image, folder.file("hard.img"));
    const std::vector<std::string> sourceNames = {image, folder.file("link.img"), folder.file("hard.img"),
                                                  folder.file("sub/../ext2.img"), folder.path() + "//ext2.img",
                                                  loop.node()};
    for (const std::string& source : sourceNames) {
        SCOPED_TRACE(source);
        for (const std::string& output : {mountPoint + "/z/y/x/out", mountPoint}) {
            const ToolResult run = kvtool({"scan", "--content", source, output});
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find("lies on the device being scanned"), std::string::npos) << run.err;
        }
        // A log inside the mounted image, or on the image or its loop device.
        for (const std::string& log : {mountPoint + "/kv.log", image, loop.node()}) {
            const ToolResult run = kvtool({"scan", "--content", source, folder.file("out"), "--log", log});
            EXPECT_EQ(run.exitCode, 1) << log << ": " << run.err;
        }
        EXPECT_FALSE(std::filesystem::exists(folder.file("out")));
    }
    const ToolResult devices = kvtool({"devices", "--image", image, "--log", loop.node()});
    EXPECT_EQ(devices.exitCode, 1) << devices.err;
    EXPECT_EQ(namesIn(mountPoint), (std::vector<std::string>{"lost+found"}));
    ::sync();
    EXPECT_EQ(readWholeFile(image), before);
    // Out of the image, the scan runs.
    const ToolResult run = kvtool({"scan", "--content", folder.file("link.img"), folder.file("out")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// ---- signals ----

// kvtool started with its output going to files; its process id, -1 when it did not start.
pid_t startKvtool(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<std::string> all = {kvtoolPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Whether the folder holds a hidden part file past its first mebibyte: the big file's bytes
// are on their way (the small ones never grow that far).
bool holdsBigPartFile(const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code sizeError;
        if (name.ends_with(".part") && entry.file_size(sizeError) > (1u << 20) && !sizeError)
            return true;
    }
    return false;
}

// Waits until the big file is being written under its part name, and returns with kvtool
// stopped (SIGSTOP) there, so that it cannot finish the file before the caller's signal;
// false when the scan ended first. Each write kvtool makes into the folder stops it while the
// folder is looked at.
bool stopDuringBigWrite(int inotify, const std::string& folder, pid_t pid)
{
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(inotify, buffer, sizeof buffer);
        if (n <= 0) {
            // Ended (not reaped here: the caller waits for it).
            siginfo_t ended {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
                return false;
            ::usleep(1000);
            continue;
        }
        ::kill(pid, SIGSTOP);
        if (holdsBigPartFile(folder))
            return true;
        ::kill(pid, SIGCONT);
    }
}

TEST_F(HostileScan, AStopSignalMidWriteLeavesOnlyWholeFilesUnderFinalNames)
{
    TempFolder folder;
    const std::vector<std::uint8_t> png = makePng(folder, "a.png", "1");
    const std::vector<std::uint8_t> wav = makeWav(folder, "big.wav", "100"); // 19 MB
    if (png.empty() || wav.empty())
        KV_SKIP_OR_FAIL() << "ImageMagick's convert or sox is missing";
    const std::string image = folder.file("card.img");
    ASSERT_TRUE(writeWholeFile(image, imageWith(wav.size() + (1 << 20), {{4096, png}, {1 << 19, wav}})));

    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        // On a busy machine the watcher may not run while the big file is written: such a run
        // ends whole and is tried again.
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            const std::string out = folder.file("out-" + std::to_string(signal) + "-" + std::to_string(attempt));
            std::filesystem::create_directories(out);
            const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(inotify, 0);
            ASSERT_GE(::inotify_add_watch(inotify, out.c_str(), IN_MODIFY), 0);
            const pid_t pid = startKvtool({"scan", "--content", image, out}, folder.file("stdout"));
            ASSERT_GT(pid, 0);
            caught = stopDuringBigWrite(inotify, out, pid);
            if (caught) {
                ::kill(pid, signal);
                ::kill(pid, SIGCONT);
            }
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(inotify);
            if (caught) {
                ASSERT_TRUE(WIFEXITED(status)) << "kvtool died of the signal instead of stopping";
                EXPECT_EQ(WEXITSTATUS(status), 130);
            }
            // Whatever carries a final name is a whole original; nothing half-written is left.
            // A file written whole whose check the stop cut short is kept as not verified.
            for (const std::string& name : namesIn(out)) {
                SCOPED_TRACE(name);
                EXPECT_NE(name.front(), '.') << "temporary file left behind";
                const std::vector<std::uint8_t> bytes = readWholeFile(out + "/" + name);
                const std::string saved = name.ends_with(".partial") ? name.substr(0, name.size() - 8) : name;
                if (saved.ends_with(".png"))
                    EXPECT_EQ(bytes, png);
                else if (saved.ends_with(".wav"))
                    EXPECT_EQ(bytes, wav);
                else
                    ADD_FAILURE() << "unexpected file";
            }
        }
        EXPECT_TRUE(caught) << "the big file was never seen being written";
    }
}

// ---- a full output disk ----

TEST_F(HostileScan, AFullOutputDiskFailsOnlyTheFilesThatDoNotFit)
{
    TempFolder folder;
    const std::vector<std::uint8_t> first = makePng(folder, "1.png", "1");
    const std::vector<std::uint8_t> second = makePng(folder, "2.png", "2");
    const std::vector<std::uint8_t> third = makePng(folder, "3.png", "3");
    std::vector<std::uint8_t> wav = makeWav(folder, "a.wav", "100", "8000", "1");
    if (first.empty() || wav.empty())
        KV_SKIP_OR_FAIL() << "ImageMagick's convert or sox is missing";
    if (::getuid() != 0 || KvTest::findTool("mount").empty())
        GTEST_SKIP() << "a small output disk (tmpfs) needs root";
    // The WAV's header claims 256 MiB; its chunks prove 1.6 MB, which does not fit the
    // 1 MiB output disk. The pictures after it do: no space is reserved for the claim, and
    // the one file that does not fit fails alone.
    const std::uint32_t claimed = 256u << 20;
    std::memcpy(wav.data() + 4, &claimed, 4);
    const std::string image = folder.file("card.img");
    ASSERT_TRUE(writeWholeFile(image, imageWith(8 << 20, {{4096, first}, {65536, wav}, {2 << 20, second}, {5 << 20, third}})));
    const std::string disk = folder.file("disk");
    std::filesystem::create_directories(disk);
    if (KvTest::runTool("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", disk}).exitCode != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { KvTest::runTool("umount", {path}); }
    } unmount{disk};

    const ToolResult run = kvtool({"scan", "--content", image, disk + "/out"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("not saved " + disk + "/out/000002.wav: No space left on device"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("found 3 files"), std::string::npos) << run.out;
    EXPECT_EQ(namesIn(disk + "/out"), (std::vector<std::string>{"000001.png", "000003.png", "000004.png"}));
    EXPECT_EQ(readWholeFile(disk + "/out/000001.png"), first);
    EXPECT_EQ(readWholeFile(disk + "/out/000003.png"), second);
    EXPECT_EQ(readWholeFile(disk + "/out/000004.png"), third);
}

// ---- arguments ----

TEST_F(HostileScan, BadArgumentsAreRefusedBeforeAnythingIsMade)
{
    TempFolder folder;
    const std::string image = folder.file("a.img");
    ASSERT_TRUE(writeWholeFile(image, std::vector<std::uint8_t>(8192, 0)));
    const std::string out = folder.file("out");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {{"scan", "--content", image, out, "--types", ""}, 2, "--types"},
             {{"scan", "--content", image, out, "--types", ","}, 2, "--types"},
             {{"scan", "--content", image, out, "--block-size", "1000"}, 2, "power of two"},
             {{"scan", "--content", image, out, "--block-size", "256"}, 2, "power of two"},
             {{"scan", "--content", image, out, "--block-size", "0"}, 2, "power of two"},
             {{"scan", "--content", image, out, "--block-size", "-512"}, 2, "power of two"},
             {{"scan", "--content", image, out, "--sector-range", "0:1024"}, 2, "sector range"},
             {{"scan", "--content", image, out, "--sector-range", "5:5"}, 2, "sector range"},
             {{"scan", "--content", image, out, "--cache-size", "0"}, 2, "cache size"},
             {{"scan", "--content", image, ""}, 2, "usage"},
             {{"scan", "--content", image, out, "--log"}, 2, "--log"},
             {{"scan", "--content", folder.file("missing.img"), out}, 1, "No such file or directory"},
             {{"scan", "--content", folder.path(), out}, 1, "is a folder"},
             {{"scan", "--content", "LD:no-such-volume", out}, 1, "there is no device"},
             {{"devices", "--image", folder.file("missing.img")}, 1, "No such file or directory"},
             {{"devices", "--image", image, "--block-size", "1000"}, 2, "power of two"},
             {{"devices", "--image", image, "--range", "4096:512"}, 2, "bad range"},
         }) {
        SCOPED_TRACE(c.args.back());
        const ToolResult run = kvtool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Result codes are for programs; people get sentences.
        EXPECT_FALSE(std::regex_search(run.err, std::regex(R"(\bres[A-Z])"))) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

} // namespace
