// kvtool recover stopped by signals at any point of its run, with a writer or a destination
// that strace makes slow, and two runs into one output folder at once.

#include "RecoverTestSupport.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

namespace {

using namespace AppTest;
using namespace RecoverTest;

// The process strace runs (its only child, kvtool and then kvtool-app); 0 until there is one.
pid_t stracedChildOf(pid_t strace)
{
    std::ifstream children("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

// A field of /proc/PID/status ("State", "TracerPid", "ShdPnd"), without its name.
std::string statusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

// Waits until no signal sent to the process is pending: it has taken the last one.
bool signalTaken(pid_t pid)
{
    return KvTest::eventually([pid] {
        const std::string pending = statusField(pid, "ShdPnd");
        return !pending.empty() && pending.find_first_not_of('0') == std::string::npos;
    });
}

// strace in front of the run: each call of the system call ends `microseconds` late.
std::vector<std::string> slowCalls(const std::string& call, int microseconds)
{
    return {KvTest::findTool("strace"), "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=" + call,
            "-e", "inject=" + call + ":delay_exit=" + std::to_string(microseconds)};
}

// The scan's writer hands each file on once its bytes start for the disk
// (sync_file_range): delayed, the writer finishes one file per delay, and nothing else waits.
std::vector<std::string> slowScanWriter(int microseconds)
{
    return slowCalls("sync_file_range", microseconds);
}

// The scratch files of a scan, named KV and 16 hexadecimal digits.
std::size_t scratchFilesIn(const std::string& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        count += entry.path().filename().string().rfind("KV", 0) == 0 ? 1 : 0;
    return count;
}

struct ScanSummary {
    long found = -1;
    long completed = -1;
    long cancelled = -1;
};

ScanSummary parseScanSummary(const std::string& out)
{
    ScanSummary summary;
    std::smatch match;
    static const std::regex line("found ([0-9]+) files, ([0-9]+) completed, ([0-9]+) cancelled");
    if (std::regex_search(out, match, line)) {
        summary.found = std::stol(match[1]);
        summary.completed = std::stol(match[2]);
        summary.cancelled = std::stol(match[3]);
    }
    return summary;
}

// A FAT card of 40 photos of random noise in ::/PHOTOS, each over 300 KiB, made once per
// build.
KvTest::CachedFixture noisyPhotoCard()
{
    return KvTest::cachedFixture(
        "recover-noisy-photos-40",
        "convert -size 480x360 xc: +noise Random -seed N -quality 95 PHOTOS/PNNN.JPG for N 1..40; "
        "mkfs.vfat -C card.img 32768; mcopy -s -i card.img PHOTOS ::/",
        {"convert", "mkfs.vfat", "mcopy"}, [](const std::string& folder) -> std::string {
            KvTest::ToolOptions options;
            options.workingDir = folder;
            options.environment = {"MTOOLS_SKIP_CHECK=1"};
            fs::create_directories(folder + "/PHOTOS");
            std::vector<std::vector<std::string>> steps;
            for (int i = 1; i <= 40; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "PHOTOS/P%03d.JPG", i);
                steps.push_back({"convert", "-size", "480x360", "xc:", "+noise", "Random", "-seed", std::to_string(i),
                                 "-quality", "95", name});
            }
            steps.push_back({"mkfs.vfat", "-C", "card.img", "32768"});
            steps.push_back({"mcopy", "-s", "-i", "card.img", "PHOTOS", "::/"});
            for (const std::vector<std::string>& argv : steps) {
                const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
                if (result.exitCode != 0)
                    return argv[0] + " failed: " + result.err;
            }
            return {};
        });
}

// A card of photos that a run under strace reads, made once per build by `make`: its image
// and its photos by bytes. `missing` says which tool the test needs is not installed;
// `problem`, why the card is not there or holds other than `photos` photos.
struct TracedCard {
    std::string missing;
    std::string problem;
    std::string image;
    std::map<std::string, std::string> photos;
};

TracedCard tracedCard(std::size_t photos, const std::function<KvTest::CachedFixture()>& make)
{
    TracedCard traced;
    if (const std::string tool = KvTest::firstMissingTool({"strace", "convert", "mkfs.vfat", "mcopy"}); !tool.empty()) {
        traced.missing = tool + " is not installed (scripts/setup.sh installs it)";
        return traced;
    }
    const KvTest::CachedFixture card = make();
    traced.problem = card.problem;
    if (!traced.problem.empty())
        return traced;
    traced.image = card.folder + "/card.img";
    traced.photos = photosOf(card.folder);
    if (traced.photos.size() != photos)
        traced.problem = "the card holds " + std::to_string(traced.photos.size()) + " photos";
    return traced;
}

// The card of `count` photos of manyPhotoCard.
TracedCard tracedCard(int count)
{
    return tracedCard(static_cast<std::size_t>(count), [count] { return manyPhotoCard(count); });
}

// The next run into OUTDIR: a blank card of 1 MiB, in which it finds nothing, so that what it
// keeps is what earlier runs left there.
KvTest::ToolResult recoverBlankInto(RecoverFixture& fixture, const std::string& out)
{
    fs::create_directories(fixture.machine.path("next"));
    const std::string blank = fixture.machine.path("next/blank.img");
    writeText(blank, std::string(1 << 20, '\0'));
    return fixture.recover({"--content", blank, out});
}

// How many of the photos whole before are not whole after.
std::size_t photosLost(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::size_t lost = 0;
    for (const std::string& bytes : before)
        lost += after.count(bytes) == 0 ? 1 : 0;
    return lost;
}

// Whether the process runs kvtool-app: kvtool has handed the run over to it.
bool runsAppTool(pid_t pid)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) ==
           fs::path(std::string(KV_BINARY_DIR) + "/bin/kvtool-app");
}

// The finds the records in a scratch folder name: what its runs have written whole so far.
std::size_t recordedFindsIn(const std::string& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind(".kvfinds-", 0) != 0)
            continue;
        const std::string text = readText(entry.path());
        // Every line but the first names a find.
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        count += lines > 0 ? lines - 1 : 0;
    }
    return count;
}

// A stop signal during the scan of a card of 40 large photos whose writer finishes one
// file every 0.75 s: the scan looks for nothing more, writes every file it found, however
// long that takes, and ends; a second signal ends it at once. Every file it completed is
// kept whole where the end line says, and the counts say what became of each.
TEST(RecoverCommand, AStopSignalInTheScanEndsItOnceEveryFileFoundIsWritten)
{
    const TracedCard card = tracedCard(40, noisyPhotoCard);
    if (!card.missing.empty())
        KV_SKIP_OR_FAIL() << card.missing;
    ASSERT_EQ(card.problem, "");
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals == 1 ? "one stop signal" : "two stop signals");
        RecoverFixture fixture;
        const std::string out = fixture.machine.path("out");
        RunningRecover run(fixture, {"--content", card.image, out}, fixture.machine.root(), slowScanWriter(750000));
        ASSERT_GT(run.pid, 0);
        // 17 found, and one of them written whole: the writer has about 16 still to write,
        // some 12 s of work, and the run has a file to keep whatever the signals end, however
        // late a loaded machine lets the writer start.
        const std::string scratch = out + "/.kvc.scratch";
        const bool reached = KvTest::eventually(
            [&] { return scratchFilesIn(scratch) >= 17 && recordedFindsIn(scratch) >= 1; }, std::chrono::seconds(90));
        const pid_t child = stracedChildOf(run.pid);
        ASSERT_TRUE(reached && child > 0) << run.err();
        for (int i = 0; i < signals; ++i) {
            ::kill(child, SIGINT);
            // Apart, so that they count as two.
            EXPECT_TRUE(signalTaken(child));
        }
        const int exitCode = run.waitWithin(std::chrono::seconds(180));
        ASSERT_NE(exitCode, RunningRecover::kTimedOut) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(exitCode, 130) << err;
        EXPECT_NE(err.find("interrupted during the scan"), std::string::npos) << err;

        const ScanSummary summary = parseScanSummary(run.out());
        EXPECT_GE(summary.found, 17) << run.out();
        EXPECT_EQ(summary.completed + summary.cancelled, summary.found) << run.out();
        EXPECT_GE(summary.completed, 1) << "a find written whole before the signals is counted:\n" << run.out();
        if (signals == 1) {
            EXPECT_EQ(summary.cancelled, 0) << "every file found is written:\n" << run.out();
        } else {
            EXPECT_GT(summary.cancelled, 0) << "the second signal did not wait for the writing:\n" << run.out();
        }
        const std::vector<std::string> unsaved = unsavedFoldersIn(out);
        ASSERT_EQ(unsaved.size(), 1u) << err << run.out();
        const FolderFiles kept = filesIn(unsaved.front());
        EXPECT_EQ(static_cast<long>(kept.count), summary.completed);
        for (const auto& [bytes, name] : kept.byBytes)
            EXPECT_TRUE(card.photos.count(bytes)) << name << " is not a whole photo";
        EXPECT_EQ(keptFilesOf(err).size(), kept.count);
    }
}

// Two stop signals while the scan waits for its writer, which takes seconds for each file
// (the scan reads nothing then): the scan ends once the file in hand is written, and the
// writer starts no other file after the second signal, however many are still to be
// written.
TEST(RecoverCommand, ASecondStopSignalEndsTheScanOnceTheFileInHandIsWritten)
{
    const TracedCard card = tracedCard(20);
    if (!card.missing.empty())
        KV_SKIP_OR_FAIL() << card.missing;
    ASSERT_EQ(card.problem, "");
    RecoverFixture fixture;
    const std::string out = fixture.machine.path("out");
    const std::string scratch = out + "/.kvc.scratch";
    RunningRecover run(fixture, {"--content", card.image, out}, fixture.machine.root(), slowScanWriter(5000000));
    ASSERT_GT(run.pid, 0);
    // The first file written whole: the scan has found as many as its writer takes, and the
    // writer is busy with the second file for some seconds.
    const bool reached = KvTest::eventually([&] { return recordedFindsIn(scratch) >= 1; }, std::chrono::seconds(90));
    const pid_t child = stracedChildOf(run.pid);
    ASSERT_TRUE(reached && child > 0) << run.err();
    for (int i = 0; i < 2; ++i) {
        ::kill(child, SIGINT);
        ASSERT_TRUE(signalTaken(child));
    }
    const std::size_t writtenBefore = recordedFindsIn(scratch);
    const int exitCode = run.waitWithin(std::chrono::seconds(120));
    ASSERT_NE(exitCode, RunningRecover::kTimedOut) << run.err();
    EXPECT_EQ(exitCode, 130) << run.err();
    const ScanSummary summary = parseScanSummary(run.out());
    EXPECT_GE(summary.found, 3) << run.out();
    EXPECT_LE(summary.completed, static_cast<long>(writtenBefore) + 1)
        << "the writer went on to another file after the second signal:\n" << run.out();
    EXPECT_EQ(summary.completed + summary.cancelled, summary.found) << run.out();
}

// The names kvtool's save may give the part file of its first copies into OUTDIR's dated
// folder: the folder of this minute or the next, numbers 1 to 3, of the process pid.
std::vector<std::string> firstPartFiles(const std::string& outputFolder, pid_t pid)
{
    std::vector<std::string> paths;
    const std::time_t now = std::time(nullptr);
    for (const std::time_t when : {now, now + 60}) {
        std::tm local {};
        ::localtime_r(&when, &local);
        char name[32];
        std::strftime(name, sizeof name, "%Y-%m-%d %H.%M", &local);
        for (int number = 1; number <= 3; ++number)
            paths.push_back(outputFolder + "/" + name + "/.kvsave-" + std::to_string(pid) + "-" +
                            std::to_string(number) + ".part");
    }
    return paths;
}

// strace on a running process: each write to one of the paths ends `microseconds` late.
struct SlowWrites {
    pid_t pid = -1;
    SlowWrites(pid_t traced, const std::vector<std::string>& paths, int microseconds)
    {
        std::vector<std::string> words = {KvTest::findTool("strace"),
                                          "-f",
                                          "-qq",
                                          "-o",
                                          "/dev/null",
                                          "-p",
                                          std::to_string(traced),
                                          "-e",
                                          "trace=write",
                                          "-e",
                                          "inject=write:delay_exit=" + std::to_string(microseconds)};
        for (const std::string& path : paths)
            words.insert(words.end(), {"-P", path});
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }
    ~SlowWrites()
    {
        // It ends with the traced process.
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};

// A 64 MiB file copied to a slow destination: each 4 KiB written to its part file comes
// 20 ms late, a copy of some five minutes. SIGTERM, or Ctrl-C twice, ends the run at once
// with 130: the file is given up (a single signal also removes its part file), nothing is
// under its name unless whole, and it is kept whole where the end line says.
TEST(RecoverCommand, AStopSignalEndsASlowCopyAndKeepsItsFileWhole)
{
    if (const std::string missing = KvTest::firstMissingTool({"strace", "head", "mkfs.vfat", "mcopy"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const KvTest::CachedFixture card = bigFileCard();
    ASSERT_EQ(card.problem, "");
    const std::string original = readText(card.folder + "/BIG.BIN");
    ASSERT_EQ(original.size(), 64u << 20);
    for (const std::vector<int>& signals : {std::vector<int>{SIGTERM}, std::vector<int>{SIGINT, SIGINT}}) {
        SCOPED_TRACE(signals.size() == 1 ? "SIGTERM" : "Ctrl-C twice");
        // The scratch folder on another file system: the save copies.
        ShmOutput scratch;
        ASSERT_TRUE(scratch.made());
        RecoverFixture fixture;
        const std::string out = fixture.machine.path("out");
        // Held before it runs, so that strace slows its copies from their start.
        RunningRecover run(fixture, {"--fs=normal", card.folder + "/card.img", out, "--scratch", scratch / "s"},
                           fixture.machine.root(), {"/bin/sh", "-c", "kill -STOP $$; exec \"$@\"", "sh"});
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(KvTest::eventually([&] { return statusField(run.pid, "State").rfind("T", 0) == 0; }));
        SlowWrites slow(run.pid, firstPartFiles(out, run.pid), 20000);
        ASSERT_GT(slow.pid, 0);
        ASSERT_TRUE(KvTest::eventually([&] { return statusField(run.pid, "TracerPid") != "0"; }));
        ::kill(run.pid, SIGCONT);
        const bool copying = KvTest::eventually(
            [&] {
                const std::vector<std::string> folders = saveFoldersIn(out);
                return !folders.empty() && !filesIn(folders.front()).hidden.empty();
            },
            std::chrono::seconds(60));
        for (const int signal : signals) {
            ::kill(run.pid, signal);
            EXPECT_TRUE(signalTaken(run.pid));
        }
        const int exitCode = run.waitWithin(std::chrono::seconds(60));
        ASSERT_TRUE(copying) << run.err();
        ASSERT_NE(exitCode, RunningRecover::kTimedOut) << "the run went on copying:\n" << run.err();
        const std::string err = run.err();
        EXPECT_EQ(exitCode, 130) << err;
        EXPECT_NE(err.find("interrupted during the save"), std::string::npos) << err;

        const std::map<std::string, std::string> kept = keptFilesOf(err);
        ASSERT_EQ(kept.size(), 1u) << err;
        EXPECT_EQ(fs::path(kept.begin()->first).filename(), "BIG.BIN");
        EXPECT_TRUE(kept.begin()->second == original) << "the kept file is not whole";
        const std::vector<std::string> folders = saveFoldersIn(out);
        ASSERT_EQ(folders.size(), 1u);
        const FolderFiles saved = filesIn(folders.front());
        EXPECT_EQ(saved.count, 0u) << "nothing is under its name";
        if (signals.size() == 1) {
            EXPECT_TRUE(saved.hidden.empty()) << "the part file of the copy given up is removed";
        }
    }
}

// Two runs into one OUTDIR that start in the same minute: the first is held during its
// scan (which a slow writer makes last) while the second runs whole, and then goes on. Each
// saves into a folder it made itself, the second one's name with " (2)", each with its own
// card's photos only.
TEST(RecoverCommand, TwoRunsIntoOneFolderInTheSameMinuteSaveIntoFoldersOfTheirOwn)
{
    const TracedCard first = tracedCard(40, noisyPhotoCard);
    if (!first.missing.empty())
        KV_SKIP_OR_FAIL() << first.missing;
    const TracedCard second = tracedCard(20);
    ASSERT_EQ(first.problem, "");
    ASSERT_EQ(second.problem, "");
    const std::map<std::string, std::string>& firstPhotos = first.photos;
    const std::map<std::string, std::string>& secondPhotos = second.photos;
    RecoverFixture fixture;
    const std::string out = fixture.machine.path("out");
    // Both start within one minute: not in its last quarter.
    ASSERT_TRUE(KvTest::eventually(
        [] {
            const std::time_t now = std::time(nullptr);
            std::tm local {};
            ::localtime_r(&now, &local);
            return local.tm_sec < 45;
        },
        std::chrono::seconds(30)));

    fs::create_directories(fixture.machine.path("logs"));
    RunningRecover held(fixture, {"--content", first.image, out, "--scratch", fixture.machine.path("s1")},
                        fixture.machine.path("logs"), slowScanWriter(100000));
    ASSERT_GT(held.pid, 0);
    // Its scan runs, so its save folder is named; held until the other run is over.
    const bool scanning = KvTest::eventually([&] { return scratchFilesIn(fixture.machine.path("s1/.kvc.scratch")) > 0; });
    const pid_t child = stracedChildOf(held.pid);
    ASSERT_TRUE(scanning && child > 0) << held.err();
    ::kill(child, SIGSTOP);
    const KvTest::ToolResult other =
        fixture.recover({"--content", second.image, out, "--scratch", fixture.machine.path("s2")});
    ::kill(child, SIGCONT);
    const int exitCode = held.waitWithin(std::chrono::seconds(180));
    ASSERT_EQ(other.exitCode, 0) << other.err;
    ASSERT_EQ(exitCode, 0) << held.err();

    const SaveSummary heldSummary = parseSave(held.out());
    const SaveSummary otherSummary = parseSave(other.out);
    EXPECT_EQ(heldSummary.saved, 40) << held.out();
    EXPECT_EQ(otherSummary.saved, 20) << other.out;
    EXPECT_NE(heldSummary.folder, otherSummary.folder);
    if (fs::path(heldSummary.folder).filename().string().rfind(fs::path(otherSummary.folder).filename().string(), 0) ==
        0) {
        EXPECT_EQ(heldSummary.folder, otherSummary.folder + " (2)");
    }
    EXPECT_EQ(saveFoldersIn(out).size(), 2u);
    for (const auto& [summary, photos] : {std::pair{heldSummary, &firstPhotos}, std::pair{otherSummary, &secondPhotos}}) {
        const FolderFiles saved = filesIn(summary.folder);
        EXPECT_EQ(saved.count, photos->size()) << summary.folder;
        for (const auto& [bytes, name] : saved.byBytes)
            EXPECT_TRUE(photos->count(bytes)) << summary.folder << "/" << name << " is not a photo of its run's card";
    }
}

// The scratch files of a folder whose bytes are whole photos of the card, by bytes.
std::set<std::string> wholePhotosIn(const std::string& folder, const std::map<std::string, std::string>& photos)
{
    std::set<std::string> whole;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("KV", 0) != 0)
            continue;
        std::string bytes = readText(entry.path());
        if (photos.count(bytes))
            whole.insert(std::move(bytes));
    }
    return whole;
}

// Holds the process, and waits until it is held (traced, it stops as "t", for its tracer).
bool holdProcess(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    return KvTest::eventually([pid] {
        const std::string state = statusField(pid, "State");
        return state.rfind("T", 0) == 0 || state.rfind("t", 0) == 0;
    });
}

// kill -9 during the scan of a card of 150 photos, by content and by file system, while the
// writer finishes one file every 0.1 s (the file-system scan takes its writer's results 33 at
// a time): every photo whose bytes lay whole in the scratch folder is kept by the next run
// of another card with the same OUTDIR, and named; nothing kept as whole is less than a
// photo (the file in hand at the kill may be kept in doubt, as NAME.partial).
TEST(RecoverCommand, AKillInTheScanLeavesEveryFindWrittenWholeToTheNextRun)
{
    const TracedCard card = tracedCard(150);
    if (!card.missing.empty())
        KV_SKIP_OR_FAIL() << card.missing;
    ASSERT_EQ(card.problem, "");
    for (const char* mode : {"--fs=normal", "--content"}) {
        SCOPED_TRACE(mode);
        RecoverFixture fixture;
        const std::string out = fixture.machine.path("out");
        const std::string scratch = out + "/.kvc.scratch";
        std::set<std::string> wholeAtKill;
        {
            RunningRecover killed(fixture, {mode, card.image, out}, fixture.machine.root(), slowScanWriter(100000));
            ASSERT_GT(killed.pid, 0);
            const bool reached = KvTest::eventually([&] { return wholePhotosIn(scratch, card.photos).size() >= 5; },
                                                    std::chrono::seconds(90));
            const pid_t child = stracedChildOf(killed.pid);
            ASSERT_TRUE(reached && child > 0) << killed.err();
            ::kill(child, SIGKILL);
            killed.wait();
            wholeAtKill = wholePhotosIn(scratch, card.photos);
        }
        ASSERT_GE(wholeAtKill.size(), 5u);

        const KvTest::ToolResult next = recoverBlankInto(fixture, out);
        EXPECT_EQ(next.exitCode, 0) << next.err;
        std::set<std::string> kept;
        for (const auto& [path, bytes] : keptFilesOf(next.err))
            kept.insert(bytes);
        EXPECT_EQ(photosLost(wholeAtKill, kept), 0u) << "of " << wholeAtKill.size() << " photos whole at the kill:\n"
                                                     << next.err;
        for (const auto& [path, bytes] : keptFilesOf(next.err))
            if (fs::path(path).extension() != ".partial") {
                EXPECT_TRUE(card.photos.count(bytes)) << path << " is kept as whole but is no whole photo:\n"
                                                      << next.err;
            }
    }
}

// A killed run's records of a scratch folder, long ones (60,000 and 30,000 lines naming
// files that are not there, as a killed run of a large disk or any planted file leaves them),
// read by the next run while every look at a file costs 1 ms: the clean-up costs what the
// folder's files cost, keeps the one find the files bear out, removes the leftover and the
// records no file answers to; a stop signal at its start ends the run at once, with 130,
// having removed nothing unproven.
TEST(RecoverCommand, HostileLongRecordsCostTheCleanUpOnlyTheirFilesAndAStopEndsItAtOnce)
{
    if (const std::string missing = KvTest::firstMissingTool({"strace"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const std::string photo = std::string("\xFF\xD8 a photo found whole by a killed run ") + std::string(100, 'p');
    const auto lines = [](std::size_t count, unsigned first) {
        std::string text = "kvfinds 1 1714979280000000\n";
        char line[64];
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, "KV%016llX 4000 whole jpg \n", static_cast<unsigned long long>(first + i));
            text += line;
        }
        return text;
    };
    for (const bool stopSignal : {false, true}) {
        SCOPED_TRACE(stopSignal ? "SIGTERM as the run starts" : "no signal");
        RecoverFixture fixture;
        const std::string folder = fixture.machine.path("s");
        const std::string scratch = folder + "/.kvc.scratch";
        fs::create_directories(scratch);
        fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::replace);
        const std::string found = scratch + "/KV00000000000000F1";
        const std::string leftover = scratch + "/KV00000000000000F2";
        writeText(found, photo);
        writeText(leftover, "never whole");
        writeText(scratch + "/.kvfinds-00000000000000A1",
                  lines(60000, 0x10000) + "KV00000000000000F1 " + std::to_string(photo.size()) + " whole jpg IMG_0001.JPG\n");
        writeText(scratch + "/.kvfinds-00000000000000A2", lines(30000, 0x40000));
        const std::string blank = fixture.machine.path("blank.img");
        writeText(blank, std::string(1 << 20, '\0'));

        // LeakSanitizer cannot work under ptrace: a sanitized build's run is traced without it.
        std::vector<std::string> traced = slowCalls("newfstatat", 1000);
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        traced.insert(traced.begin(), {KvTest::findTool("env"), std::string("ASAN_OPTIONS=") +
                                                                     (sanitizer ? std::string(sanitizer) + ":" : "") +
                                                                     "detect_leaks=0"});
        RunningRecover run(fixture, {"--content", blank, fixture.machine.path("out"), "--scratch", folder},
                           fixture.machine.root(), traced);
        ASSERT_GT(run.pid, 0);
        if (stopSignal) {
            const bool handedOver = KvTest::eventually([&] {
                const pid_t child = stracedChildOf(run.pid);
                return child > 0 && runsAppTool(child);
            });
            ASSERT_TRUE(handedOver) << run.err();
            ::kill(stracedChildOf(run.pid), SIGTERM);
        }
        const int exitCode = run.waitWithin(std::chrono::seconds(120));
        ASSERT_NE(exitCode, RunningRecover::kTimedOut) << "the clean-up went on:\n" << run.err();
        const std::string err = run.err();
        const std::map<std::string, std::string> kept = keptFilesOf(err);
        if (stopSignal) {
            EXPECT_EQ(exitCode, 130) << err;
            // Kept, or still where it was, vouched for by its record.
            EXPECT_TRUE(kept.size() == 1 ? kept.begin()->second == photo
                                         : readText(found) == photo && fs::exists(scratch + "/.kvfinds-00000000000000A1"))
                << err;
            continue;
        }
        EXPECT_EQ(exitCode, 0) << err;
        ASSERT_EQ(kept.size(), 1u) << err;
        EXPECT_EQ(fs::path(kept.begin()->first).filename(), "IMG_0001.JPG");
        EXPECT_EQ(kept.begin()->second, photo);
        EXPECT_FALSE(fs::exists(leftover)) << "a file no record vouches for is a leftover";
        EXPECT_FALSE(fs::exists(scratch + "/.kvfinds-00000000000000A1")) << "a record spent goes";
        EXPECT_FALSE(fs::exists(scratch + "/.kvfinds-00000000000000A2")) << "a record no file answers to goes";
    }
}

// The scratch folder renamed while the scan of 150 photos runs, its writer slow (one file
// every 0.05 s) with many files queued: the finds whose scratch files can no longer be opened
// are cancelled, and the run says why and what became of them: none of their bytes were
// written, and their scratch files are removed from the renamed folder, which keeps no file
// under a scratch name; every file kept is a whole photo.
TEST(RecoverCommand, AScratchFolderRenamedDuringTheScanSaysWhyFindsWereCancelledAndLeavesNoPartOfThem)
{
    const TracedCard card = tracedCard(150);
    if (!card.missing.empty())
        KV_SKIP_OR_FAIL() << card.missing;
    ASSERT_EQ(card.problem, "");
    RecoverFixture fixture;
    const std::string out = fixture.machine.path("out");
    const std::string scratch = out + "/.kvc.scratch";
    const std::string renamed = out + "/renamed";
    RunningRecover run(fixture, {"--fs=normal", card.image, out}, fixture.machine.root(), slowScanWriter(50000));
    ASSERT_GT(run.pid, 0);
    // Files queued beyond those written whole: their scratch files are made and closed.
    const bool reached = KvTest::eventually(
        [&] { return scratchFilesIn(scratch) >= 40 && wholePhotosIn(scratch, card.photos).size() >= 1; },
        std::chrono::seconds(90));
    const pid_t child = stracedChildOf(run.pid);
    ASSERT_TRUE(reached && child > 0) << run.err();
    ASSERT_TRUE(holdProcess(child));
    fs::rename(scratch, renamed);
    ::kill(child, SIGCONT);
    const int exitCode = run.waitWithin(std::chrono::seconds(180));
    ASSERT_NE(exitCode, RunningRecover::kTimedOut) << run.err();
    const std::string err = run.err();
    const ScanSummary summary = parseScanSummary(run.out());
    ASSERT_GT(summary.cancelled, 0) << "no find was cancelled:\n" << run.out() << err;
    EXPECT_NE(err.find("finds were cancelled: their scratch files could not be opened again"), std::string::npos)
        << err;
    EXPECT_NE(err.find("; none of their bytes had been written, and their scratch files are removed\n"),
              std::string::npos)
        << err;
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(renamed, error))
        if (entry.path().filename().string().rfind("KV", 0) == 0)
            left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << left.size() << " files under scratch names stay in the renamed folder:\n" << err;
    for (const auto& [path, bytes] : keptFilesOf(err))
        EXPECT_TRUE(card.photos.count(bytes)) << path << " is kept but no whole photo";
}

// SIGTERM while kvtool hands the run over to kvtool-app, which has set up nothing yet: the
// run ends as one stopped later does, with 130, instead of being killed by the signal.
TEST(RecoverCommand, AStopSignalWhileTheRunStartsEndsItAsLaterOnesDo)
{
    RecoverFixture fixture;
    const std::string card = fixture.machine.path("card.img");
    writeText(card, std::string(64 << 10, '\0'));
    const std::string out = fixture.machine.path("out");
    RunningRecover run(fixture, {"--content", card, out}, fixture.machine.root());
    ASSERT_GT(run.pid, 0);
    const bool handedOver = KvTest::eventually([&] { return runsAppTool(run.pid); });
    ::kill(run.pid, SIGTERM);
    const int exitCode = run.waitWithin(std::chrono::seconds(60));
    ASSERT_TRUE(handedOver);
    EXPECT_EQ(exitCode, 130) << run.err();
    EXPECT_NE(run.err().find("interrupted during the scan"), std::string::npos) << run.err();
}

} // namespace

namespace {

// The photos of the card whose bytes lie whole in some file below the folder, by bytes.
std::set<std::string> wholePhotosBelow(const std::string& folder, const std::map<std::string, std::string>& photos)
{
    std::set<std::string> whole;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::end(entry);
         entry.increment(error)) {
        if (!entry->is_regular_file(error))
            continue;
        std::string bytes = readText(entry->path());
        if (photos.count(bytes))
            whole.insert(std::move(bytes));
    }
    return whole;
}

} // namespace

// The record of the finds refuses every line after its first (EIO, or ENOSPC, injected on
// its pwrite64 calls): no find's bytes are written without their line, the scan ends with
// the reason and the run fails; killed at its 60th write on the way (the
// scan's writer writes each photo with one), or left to end, the
// next run on the same OUTDIR loses nothing that lay whole in any file below it.
TEST(RecoverCommand, ARecordThatCannotBeWrittenEndsTheScanWithTheReasonAndTheNextRunKeepsWhatWasWhole)
{
    const TracedCard card = tracedCard(150);
    if (!card.missing.empty())
        KV_SKIP_OR_FAIL() << card.missing;
    ASSERT_EQ(card.problem, "");
    struct Row {
        const char* mode;
        const char* error;
        // The write at which the run is killed; 0: it runs to its end.
        int killAt;
    };
    for (const Row& row : {Row{"--fs=normal", "EIO", 0}, Row{"--fs=normal", "EIO", 60}, Row{"--content", "ENOSPC", 60}}) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.error + " kill at " + std::to_string(row.killAt));
        RecoverFixture fixture;
        const std::string out = fixture.machine.path("out");
        // Without --seccomp-bpf: under it strace 6.1 lets the signal of a kill go by.
        std::vector<std::string> strace = {KvTest::findTool("strace"), "-f", "-qq", "-o", "/dev/null",
                                           "-e", "trace=pwrite64,write",
                                           "-e", std::string("inject=pwrite64:error=") + row.error + ":when=2+"};
        if (row.killAt > 0)
            strace.insert(strace.end(), {"-e", "inject=write:signal=KILL:when=" + std::to_string(row.killAt)});
        const KvTest::ToolResult first = fixture.recover({row.mode, card.image, out}, strace);
        if (row.killAt == 0) {
            EXPECT_NE(first.exitCode, 0) << first.out << first.err;
            EXPECT_NE(first.err.find("cannot write the record of the finds in '" + out + "/.kvc.scratch'"),
                      std::string::npos)
                << first.err;
            EXPECT_NE(first.err.find(row.error == std::string("EIO") ? std::strerror(EIO) : std::strerror(ENOSPC)),
                      std::string::npos)
                << first.err;
        }
        const std::set<std::string> wholeBefore = wholePhotosBelow(out, card.photos);
        EXPECT_GE(wholeBefore.size(), 1u) << first.out << first.err;

        const KvTest::ToolResult next = recoverBlankInto(fixture, out);
        EXPECT_EQ(next.exitCode, 0) << next.err;
        const std::set<std::string> wholeAfter = wholePhotosBelow(out, card.photos);
        EXPECT_EQ(photosLost(wholeBefore, wholeAfter), 0u)
            << "of " << wholeBefore.size() << " photos whole before the next run:\n"
            << first.err << "\n--- next run:\n"
            << next.err;
    }
}
