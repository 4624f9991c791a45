// The save thread: moves within one file system, copies across two, never overwrites or
// follows anything at the destination, and keeps the scratch file whenever a copy fails.

#include "app/src/Save/SaveThread.h"
#include "app/src/Save/SaveThreadEvent.h"
#include "core/src/PartFileLock.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {


namespace fs = std::filesystem;
using KVApp::SaveThread;
using KVApp::SaveThreadEvent;

// A job given as the full path of the file it is to become.
void addJobAt(SaveThread& thread, const std::string& source, const std::string& destination)
{
    const std::size_t slash = destination.rfind('/');
    thread.addJob(source, slash == 0 ? "/" : destination.substr(0, slash), destination.substr(slash + 1));
}


std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return bytes;
}

// Names in the folder that start with a dot.
std::vector<std::string> hiddenNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().front() == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Sets the process's umask for a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

ino_t inodeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

dev_t deviceOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// A folder on the shared-memory tmpfs, removed with everything in it.
class ShmFolder {
public:
    ShmFolder()
    {
        char name[] = "/dev/shm/kv-save-XXXXXX";
        if (::mkdtemp(name))
            m_path = name;
    }
    ~ShmFolder()
    {
        if (!m_path.empty()) {
            std::error_code error;
            fs::remove_all(m_path, error);
        }
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct Outcome {
    bool started = false;
    // Reported written (its bytes on disk) before its end.
    bool written = false;
    SaveThreadEvent::EKind kind = SaveThreadEvent::sekStarted;
    Utils::Result result = Utils::resOK;
};

// Runs jobs to their ends on a started thread and collects each one's outcome by source.
// (queue false: the jobs are queued already.)
std::map<std::string, Outcome> runJobs(SaveThread& thread, const std::vector<std::pair<std::string, std::string>>& jobs,
                                       bool queue = true)
{
    std::map<std::string, Outcome> outcomes;
    if (queue)
        for (const auto& [source, destination] : jobs)
            addJobAt(thread, source, destination);
    std::size_t ended = 0;
    KvTest::eventually([&] {
        while (SaveThread::EventPtr event = thread.popEvent()) {
            Outcome& outcome = outcomes[event->source];
            if (event->kind == SaveThreadEvent::sekStarted) {
                outcome.started = true;
                continue;
            }
            if (event->kind == SaveThreadEvent::sekProgress) {
                EXPECT_TRUE(outcome.started && !outcome.written) << "written once, after its start: " << event->source;
                outcome.written = true;
                continue;
            }
            outcome.kind = event->kind;
            if (event->kind == SaveThreadEvent::sekFailed)
                outcome.result = static_cast<KVApp::SaveThreadEventFileSaveFailed&>(*event).result;
            ++ended;
        }
        return ended == jobs.size();
    });
    return outcomes;
}

Outcome runOne(const std::string& source, const std::string& destination, SaveThread::WriteFunction write = {})
{
    SaveThread thread;
    thread.setWriteFunction(std::move(write));
    EXPECT_TRUE(thread.start());
    return runJobs(thread, {{source, destination}})[source];
}

// Scratch folder on the test's temporary file system; save folders on the same one and on
// the shared-memory tmpfs.
struct TwoFileSystems {
    TwoFileSystems() { fs::create_directories(sameSaveFolder()); }
    std::string scratch(const std::string& name) const { return temp / name; }
    std::string sameSaveFolder() const { return temp / "saved"; }
    bool haveOther() const { return !shm.path().empty() && deviceOf(shm.path()) != deviceOf(temp.path()); }
    KvTest::TempFolder temp{"kv-savethread"};
    ShmFolder shm;
};

TEST(SaveThread, MovesWithinAFileSystemAndCopiesAcrossTwo)
{
    TwoFileSystems place;
    const std::string bytes = pattern(300000, 1);

    const std::string moved = place.scratch("KV1");
    writeBytes(moved, bytes);
    const ino_t inode = inodeOf(moved);
    const std::string movedTo = place.sameSaveFolder() + "/photo.jpg";
    const Outcome same = runOne(moved, movedTo);
    EXPECT_TRUE(same.started);
    EXPECT_EQ(same.kind, SaveThreadEvent::sekCompleted);
    EXPECT_EQ(inodeOf(movedTo), inode) << "within one file system the file is relinked, not copied";
    EXPECT_FALSE(fs::exists(moved));

    if (!place.haveOther())
        GTEST_SKIP() << "/dev/shm is not a second file system here; the copy was not tried";
    const std::string copied = place.scratch("KV2");
    writeBytes(copied, bytes);
    const std::string copiedTo = place.shm / "photo.jpg";
    const Outcome across = runOne(copied, copiedTo);
    EXPECT_EQ(across.kind, SaveThreadEvent::sekCompleted);
    EXPECT_EQ(readBytes(copiedTo), bytes);
    EXPECT_FALSE(fs::exists(copied)) << "the scratch file goes once the copy is on disk";
    struct stat info {};
    ASSERT_EQ(::stat(copiedTo.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~currentUmask());
}

// Each row on both paths: the move (same file system) and the copy (across two).
TEST(SaveThread, NothingAtTheDestinationIsOverwrittenOrFollowed)
{
    TwoFileSystems place;
    std::vector<std::string> folders = {place.sameSaveFolder()};
    if (place.haveOther())
        folders.push_back(place.shm.path());
    else
        std::cerr << "/dev/shm is not a second file system here: the copy rows are not run\n";
    int round = 0;
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string tag = std::to_string(round++);

        // An existing destination: both files stay as they were.
        const std::string scratch = place.scratch("KVexists" + tag);
        writeBytes(scratch, "new bytes");
        writeBytes(folder + "/taken.jpg", "old bytes");
        Outcome outcome = runOne(scratch, folder + "/taken.jpg");
        EXPECT_EQ(outcome.kind, SaveThreadEvent::sekFailed);
        EXPECT_EQ(outcome.result, Utils::resAlreadyExists);
        EXPECT_EQ(readBytes(folder + "/taken.jpg"), "old bytes");
        EXPECT_EQ(readBytes(scratch), "new bytes");

        // A symbolic link planted at the name: not followed, its target untouched.
        const std::string target = place.temp / ("target" + tag);
        writeBytes(target, "target bytes");
        fs::create_symlink(target, folder + "/link.jpg");
        const std::string linked = place.scratch("KVlink" + tag);
        writeBytes(linked, "scratch bytes");
        outcome = runOne(linked, folder + "/link.jpg");
        EXPECT_EQ(outcome.result, Utils::resAlreadyExists);
        EXPECT_EQ(readBytes(target), "target bytes");
        EXPECT_TRUE(fs::is_symlink(folder + "/link.jpg"));
        EXPECT_EQ(readBytes(linked), "scratch bytes");

        // A missing scratch file.
        outcome = runOne(place.scratch("KVmissing" + tag), folder + "/missing.jpg");
        EXPECT_EQ(outcome.result, Utils::resNotFound);
        EXPECT_FALSE(fs::exists(folder + "/missing.jpg"));

        // A name that is not one component stays out of other folders.
        const std::string escaping = place.scratch("KVdots" + tag);
        writeBytes(escaping, "x");
        outcome = runOne(escaping, folder + "/..");
        EXPECT_EQ(outcome.result, Utils::resInvalidParameter);
        EXPECT_TRUE(fs::exists(escaping));
    }
}

TEST(SaveThread, ACopyWhoseWritesFailMidwayKeepsItsScratchFileAndLeavesNoPart)
{
    TwoFileSystems place;
    if (!place.haveOther())
        GTEST_SKIP() << "/dev/shm is not a second file system here: no copy to break";
    const std::string bytes = pattern(200000, 2);
    struct Row {
        int error;
        Utils::Result expected;
    };
    // A full disk can be retried; a file the destination cannot hold (EFBIG) cannot.
    for (const Row& row : {Row{ENOSPC, Utils::resOutOfSpace}, Row{EDQUOT, Utils::resOutOfSpace},
                           Row{EFBIG, Utils::resOutOfBounds}, Row{EIO, Utils::resIOError}}) {
        SCOPED_TRACE(row.error);
        const std::string scratch = place.scratch("KVfull" + std::to_string(row.error));
        writeBytes(scratch, bytes);
        const std::string destination = place.shm / ("full" + std::to_string(row.error) + ".jpg");
        auto written = std::make_shared<std::size_t>(0);
        const int error = row.error;
        const Outcome outcome = runOne(scratch, destination, [written, error](int fd, const void* data, std::size_t n) {
            if (*written >= 65536) {
                errno = error;
                return static_cast<ssize_t>(-1);
            }
            const ssize_t put = ::write(fd, data, n);
            if (put > 0)
                *written += static_cast<std::size_t>(put);
            return put;
        });
        EXPECT_EQ(outcome.kind, SaveThreadEvent::sekFailed);
        EXPECT_EQ(outcome.result, row.expected);
        EXPECT_FALSE(fs::exists(destination)) << "no partial file stays";
        EXPECT_EQ(hiddenNamesIn(place.shm.path()), std::vector<std::string>{}) << "nor a part file";
        EXPECT_EQ(readBytes(scratch), bytes) << "the scratch file stays whole for a retry";
    }
}

// A process killed while it copies must not leave half a file that looks saved: until the
// copy is whole, its name in the save folder is free and only a hidden part file exists.
TEST(SaveThread, ACopyTakesItsNameOnlyOnceWhole)
{
    TwoFileSystems place;
    if (!place.haveOther())
        GTEST_SKIP() << "/dev/shm is not a second file system here: no copy to watch";
    const std::string bytes = pattern(300000, 3);
    const std::string scratch = place.scratch("KVwhole");
    writeBytes(scratch, bytes);
    const std::string destination = place.shm / "whole.jpg";
    struct Seen {
        int writes = 0;
        int namedWhileWriting = 0;
        std::vector<std::string> hidden;
    };
    auto seen = std::make_shared<Seen>();
    const std::string folder = place.shm.path();
    const Outcome outcome =
        runOne(scratch, destination, [seen, destination, folder](int fd, const void* data, std::size_t n) {
            ++seen->writes;
            if (fs::exists(destination))
                ++seen->namedWhileWriting;
            seen->hidden = hiddenNamesIn(folder);
            return ::write(fd, data, n);
        });
    EXPECT_EQ(outcome.kind, SaveThreadEvent::sekCompleted);
    EXPECT_GT(seen->writes, 1);
    EXPECT_EQ(seen->namedWhileWriting, 0) << "the file had its name before it was whole";
    ASSERT_EQ(seen->hidden.size(), 1u) << "one hidden part file while copying";
    EXPECT_EQ(readBytes(destination), bytes);
    EXPECT_EQ(hiddenNamesIn(folder), std::vector<std::string>{}) << "the part file became the saved file";
    EXPECT_FALSE(fs::exists(scratch));
}

// What a sync stand-in saw of a save folder and its scratch files at each step.
struct SyncWatch {
    std::string folder;
    std::vector<std::string> sources;
    std::vector<std::string> names;
    std::vector<std::string> seen;
    std::atomic<bool> namesSynced{false};
    // Failures to fake: the file-system step, one file's step (by its size), the folder step.
    int failFileSystem = 0;
    std::uint64_t failFileOfSize = 0;
    int failFolder = 0;
    // A slow disk: the first folder step takes this long.
    std::chrono::milliseconds slowFirstFolder{0};

    int count(const std::vector<std::string>& paths) const
    {
        return static_cast<int>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return fs::exists(p); }));
    }
    SaveThread::SyncFunction function()
    {
        return [this](SaveThread::SyncStep step, int fd) {
            const std::string state = " names " + std::to_string(count(names)) + " sources " + std::to_string(count(sources));
            switch (step) {
            case SaveThread::SyncStep::fileSystem:
                seen.push_back("file system" + state);
                if (failFileSystem != 0) {
                    errno = failFileSystem;
                    return -1;
                }
                return ::syncfs(fd);
            case SaveThread::SyncStep::file: {
                struct stat info {};
                ::fstat(fd, &info);
                seen.push_back("file");
                if (static_cast<std::uint64_t>(info.st_size) == failFileOfSize) {
                    errno = EIO;
                    return -1;
                }
                return ::fsync(fd);
            }
            case SaveThread::SyncStep::folder:
                if (seen.end() == std::find_if(seen.begin(), seen.end(),
                                               [](const std::string& s) { return s.rfind("folder", 0) == 0; }))
                    std::this_thread::sleep_for(slowFirstFolder);
                seen.push_back("folder" + state);
                if (failFolder != 0) {
                    errno = failFolder;
                    return -1;
                }
                namesSynced = true;
                return ::fsync(fd);
            }
            return -1;
        };
    }
};

// Save folders of both paths: the move (same file system) and the copy (across two).
std::vector<std::string> saveFoldersOf(const TwoFileSystems& place)
{
    std::vector<std::string> folders = {place.sameSaveFolder()};
    if (place.haveOther())
        folders.push_back(place.shm.path());
    else
        std::cerr << "/dev/shm is not a second file system here: the copy rows are not run\n";
    return folders;
}

// A saved file, private while it was written (as the scratch files are), takes the mode any
// new file of the user gets, whether it was moved or copied: under the umask 022 and 077.
TEST(SaveThread, ASavedFileTakesTheModeOfANewFileOfTheUser)
{
    TwoFileSystems place;
    int round = 0;
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const ScopedUmask umask(mask);
        for (const std::string& folder : saveFoldersOf(place)) {
            SCOPED_TRACE(folder + " umask " + std::to_string(mask));
            const std::string scratch = place.scratch("KVmode" + std::to_string(++round));
            writeBytes(scratch, pattern(20000, static_cast<unsigned>(round)));
            ASSERT_EQ(::chmod(scratch.c_str(), 0600), 0);
            const std::string destination = folder + "/mode" + std::to_string(round) + ".jpg";
            EXPECT_EQ(runOne(scratch, destination).kind, SaveThreadEvent::sekCompleted);
            struct stat info {};
            ASSERT_EQ(::stat(destination.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
        }
    }
}

// A copy's part file is locked from its making until it has its name, so that a clean-up of
// another run (which cannot tell this process is alive by its id, when it runs in another
// pid namespace) keeps it: at every sync of two batches, each part file is held.
TEST(SaveThread, ACopysPartFileStaysLockedUntilItHasItsName)
{
    TwoFileSystems place;
    if (!place.haveOther())
        GTEST_SKIP() << "/dev/shm is not a second file system here: no copy to watch";
    const std::string folder = place.shm.path();
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    struct Seen {
        int held = 0;
        std::vector<std::string> taken;
    } seen;
    constexpr int kJobs = static_cast<int>(SaveThread::kFirstBatchFiles) + 4;
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        const std::string source = place.scratch("KVlock" + std::to_string(i));
        writeBytes(source, pattern(3000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
        jobs.emplace_back(source, folder + "/lock" + std::to_string(i) + ".jpg");
    }
    SaveThread thread;
    thread.setSyncFunction([&](SaveThread::SyncStep step, int fd) {
        for (const std::string& name : hiddenNamesIn(folder)) {
            // What a clean-up does: it removes a part file only when it gets its lock.
            if (Files::PartFileLock::removeIfUnheld(folderFd, name) == EWOULDBLOCK)
                ++seen.held;
            else
                seen.taken.push_back(name);
        }
        return step == SaveThread::SyncStep::fileSystem ? ::syncfs(fd) : ::fsync(fd);
    });
    ASSERT_TRUE(thread.start());
    const std::map<std::string, Outcome> outcomes = runJobs(thread, jobs);
    ::close(folderFd);
    EXPECT_EQ(seen.taken, std::vector<std::string>{}) << "a clean-up took a part file the save still held";
    EXPECT_GE(seen.held, kJobs) << "every part file is seen held at least once";
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_EQ(outcomes.at(jobs[static_cast<std::size_t>(i)].first).kind, SaveThreadEvent::sekCompleted);
        EXPECT_EQ(readBytes(jobs[static_cast<std::size_t>(i)].second),
                  pattern(3000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    }
}

// Jobs queued before the thread starts make a first batch of kFirstBatchFiles and a second
// of the rest: each batch's bytes are synced while none of its files has its name (the
// first file by file, the second at once), the names are synced once all of the batch's
// files have them, and no file is reported saved before that.
TEST(SaveThread, ABatchIsOnDiskBeforeItsFilesTakeTheirNamesAndIsReportedOnlyThen)
{
    TwoFileSystems place;
    constexpr int kFirst = static_cast<int>(SaveThread::kFirstBatchFiles);
    constexpr int kJobs = kFirst + 20;
    int round = 0;
    for (const std::string& folder : saveFoldersOf(place)) {
        SCOPED_TRACE(folder);
        SyncWatch watch;
        std::vector<std::pair<std::string, std::string>> jobs;
        std::map<std::string, std::uint64_t> sizes;
        for (int i = 0; i < kJobs; ++i) {
            const std::string source = place.scratch("KVb" + std::to_string(round) + "_" + std::to_string(i));
            writeBytes(source, pattern(5000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
            sizes[source] = 5000 + static_cast<std::uint64_t>(i);
            watch.sources.push_back(source);
            watch.names.push_back(folder + "/b" + std::to_string(round) + "_" + std::to_string(i) + ".jpg");
            jobs.emplace_back(source, watch.names.back());
        }
        ++round;
        SaveThread thread;
        thread.setSyncFunction(watch.function());
        for (const auto& [source, destination] : jobs)
            addJobAt(thread, source, destination);
        ASSERT_TRUE(thread.start());
        std::vector<std::string> order;
        bool reportedBeforeSync = false;
        ASSERT_TRUE(KvTest::eventually([&] {
            while (SaveThread::EventPtr event = thread.popEvent()) {
                if (event->kind == SaveThreadEvent::sekCompleted && !watch.namesSynced)
                    reportedBeforeSync = true;
                const char* what = event->kind == SaveThreadEvent::sekStarted     ? "started "
                                   : event->kind == SaveThreadEvent::sekProgress  ? "written "
                                   : event->kind == SaveThreadEvent::sekCompleted ? "saved "
                                                                                  : "failed ";
                order.push_back(what + fs::path(event->destination).filename().string());
                if (event->kind == SaveThreadEvent::sekProgress) {
                    EXPECT_EQ(static_cast<KVApp::SaveThreadEventFileSaveProgress&>(*event).bytes, sizes.at(event->source))
                        << event->destination;
                }
            }
            return order.size() == 3 * jobs.size();
        }));
        EXPECT_FALSE(reportedBeforeSync) << "a file was reported saved before its name was on disk";
        // A moved file leaves the scratch folder as it takes its name; a copy's scratch
        // file goes once the copy's name is on disk.
        const bool moves = folder == place.sameSaveFolder();
        const auto state = [](int names, int sources) {
            return " names " + std::to_string(names) + " sources " + std::to_string(sources);
        };
        std::vector<std::string> expected(kFirst, "file");
        expected.push_back("folder" + state(kFirst, moves ? kJobs - kFirst : kJobs));
        expected.push_back("file system" + state(kFirst, kJobs - kFirst));
        expected.push_back("folder" + state(kJobs, moves ? 0 : kJobs - kFirst));
        EXPECT_EQ(watch.seen, expected);
        // Each batch's files started in order, then reported written in order as their bytes
        // reached the disk, then saved in order once they had their names.
        std::vector<std::string> expectedOrder;
        for (const auto& [from, to] : {std::pair<int, int>{0, kFirst}, std::pair<int, int>{kFirst, kJobs}}) {
            for (const char* what : {"started ", "written ", "saved "})
                for (int i = from; i < to; ++i)
                    expectedOrder.push_back(what + fs::path(jobs[static_cast<std::size_t>(i)].second).filename().string());
        }
        EXPECT_EQ(order, expectedOrder);
        for (int i = 0; i < kJobs; ++i)
            EXPECT_EQ(readBytes(watch.names[static_cast<std::size_t>(i)]),
                      pattern(5000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
        EXPECT_EQ(watch.count(watch.sources), 0) << "every scratch file went once its file was saved";
    }
}

// On a disk that writes slowly (its first batch took more than a second to sync and name),
// the next batch is a first one again, synced and reported file by file, instead of twice
// as large and synced at once: the save is seen to move while the disk writes.
TEST(SaveThread, AfterASlowBatchTheNextIsSyncedAndReportedFileByFile)
{
    TwoFileSystems place;
    constexpr int kFirst = static_cast<int>(SaveThread::kFirstBatchFiles);
    constexpr int kJobs = 3 * kFirst;
    const std::string folder = place.sameSaveFolder();
    SyncWatch watch;
    watch.slowFirstFolder = std::chrono::milliseconds(SaveThread::kSlowCommitMilliseconds + 100);
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        const std::string source = place.scratch("KVslow" + std::to_string(i));
        writeBytes(source, pattern(4000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
        watch.sources.push_back(source);
        watch.names.push_back(folder + "/slow" + std::to_string(i) + ".jpg");
        jobs.emplace_back(source, watch.names.back());
    }
    SaveThread thread;
    thread.setSyncFunction(watch.function());
    for (const auto& [source, destination] : jobs)
        addJobAt(thread, source, destination);
    ASSERT_TRUE(thread.start());
    int saved = 0;
    ASSERT_TRUE(KvTest::eventually([&] {
        while (SaveThread::EventPtr event = thread.popEvent())
            saved += event->kind == SaveThreadEvent::sekCompleted ? 1 : 0;
        return saved == kJobs;
    }));
    // The first batch (file by file), its slow names, then the second batch file by file too.
    std::vector<std::string> expected(kFirst, "file");
    expected.push_back("folder names " + std::to_string(kFirst) + " sources " + std::to_string(kJobs - kFirst));
    expected.insert(expected.end(), kFirst, "file");
    ASSERT_GE(watch.seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(watch.seen.begin(), watch.seen.begin() + static_cast<long>(expected.size())),
              expected);
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(readBytes(watch.names[static_cast<std::size_t>(i)]),
                  pattern(4000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
}

// A sync that fails is never taken for a saved file: the file-system sync failing makes
// each file's own sync decide, and a failed folder sync takes every name back.
TEST(SaveThread, AFailedSyncLeavesNoFileUnderItsNameAndKeepsItsScratchFile)
{
    TwoFileSystems place;
    struct Row {
        const char* name;
        int failFileSystem;
        bool failOneFile;
        int failFolder;
        std::set<int> saved;
    };
    // A first batch synced file by file, then one of more files than that, whose file
    // system's sync comes first; the odd file is in the second.
    constexpr int kFirst = static_cast<int>(SaveThread::kFirstBatchFiles);
    constexpr int kFiles = kFirst + static_cast<int>(SaveThread::kMaxFilesSyncedOneByOne) + 4;
    constexpr int kOdd = kFirst + 3;
    std::set<int> allButTheOdd;
    for (int i = 0; i < kFiles; ++i)
        if (i != kOdd)
            allButTheOdd.insert(i);
    const Row rows[] = {
        {"the file system's sync fails, each file's own decides", EIO, true, 0, allButTheOdd},
        {"the folder's sync fails", 0, false, EIO, {}},
    };
    int round = 0;
    for (const std::string& folder : saveFoldersOf(place)) {
        for (const Row& row : rows) {
            SCOPED_TRACE(folder + ": " + row.name);
            const std::string tag = std::to_string(round++);
            SyncWatch watch;
            watch.failFileSystem = row.failFileSystem;
            watch.failFolder = row.failFolder;
            // The odd file has a size of its own, by which the stand-in knows it.
            watch.failFileOfSize = row.failOneFile ? 7777 : 0;
            std::vector<std::pair<std::string, std::string>> jobs;
            std::vector<std::string> contents;
            for (int i = 0; i < kFiles; ++i) {
                const std::string source = place.scratch("KVf" + tag + "_" + std::to_string(i));
                contents.push_back(pattern(i == kOdd ? 7777 : 3000 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
                writeBytes(source, contents.back());
                jobs.emplace_back(source, folder + "/f" + tag + "_" + std::to_string(i) + ".jpg");
            }
            SaveThread thread;
            thread.setSyncFunction(watch.function());
            // Queued before the thread starts: one batch.
            for (const auto& [source, destination] : jobs)
                addJobAt(thread, source, destination);
            ASSERT_TRUE(thread.start());
            const std::map<std::string, Outcome> outcomes = runJobs(thread, jobs, false);
            for (int i = 0; i < kFiles; ++i) {
                const auto& [source, destination] = jobs[static_cast<std::size_t>(i)];
                const Outcome& outcome = outcomes.at(source);
                if (row.saved.count(i)) {
                    EXPECT_EQ(outcome.kind, SaveThreadEvent::sekCompleted) << i;
                    EXPECT_EQ(readBytes(destination), contents[static_cast<std::size_t>(i)]) << i;
                    EXPECT_FALSE(fs::exists(source)) << i;
                } else {
                    EXPECT_EQ(outcome.kind, SaveThreadEvent::sekFailed) << i;
                    EXPECT_EQ(outcome.result, Utils::resIOError) << i;
                    EXPECT_FALSE(fs::exists(destination)) << "a file not known to be on disk has no name: " << i;
                    EXPECT_EQ(readBytes(source), contents[static_cast<std::size_t>(i)]) << "the scratch file stays: " << i;
                }
            }
            EXPECT_EQ(hiddenNamesIn(folder), std::vector<std::string>{}) << "no part file stays";
        }
    }
}

// A consumer that asks the user holds the thread: a held thread starts nothing, and a job
// that finds the destination full holds it before any job behind it starts; those can be
// withdrawn, in order, to follow the retried one.
// A stop request while a long copy runs (a slow destination: here a write that waits until
// the stop is asked for) gives the copy up at its next piece: it fails with resCancelled,
// leaves no part file and keeps its scratch file, while the file readied before it in the
// same batch is still named and reported saved.
TEST(SaveThread, AStopGivesUpTheCopyUnderWayAndNamesTheFilesReadiedBeforeIt)
{
    TwoFileSystems place;
    if (!place.haveOther())
        GTEST_SKIP() << "/dev/shm is not a second file system here: no copy to stop";
    const std::string small = place.scratch("KVsmall");
    const std::string large = place.scratch("KVlarge");
    const std::string largeBytes = pattern(4u << 20, 7);
    writeBytes(small, pattern(20000, 6));
    writeBytes(large, largeBytes);

    SaveThread thread;
    std::atomic<bool> waiting{false};
    std::atomic<std::size_t> written{0};
    thread.setWriteFunction([&](int fd, const void* data, std::size_t count) {
        // Past its first MiB the large copy comes to a destination that hangs until the stop.
        if (written.load() >= (1u << 20) + 20000) {
            waiting = true;
            KvTest::eventually([&] { return thread.isStopRequested(); });
        }
        const ssize_t put = ::write(fd, data, count);
        if (put > 0)
            written += static_cast<std::size_t>(put);
        return put;
    });
    addJobAt(thread, small, place.shm / "small.jpg");
    addJobAt(thread, large, place.shm / "large.jpg");
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(KvTest::eventually([&] { return waiting.load(); }));
    thread.stop();
    const std::map<std::string, Outcome> outcomes = runJobs(thread, {{small, ""}, {large, ""}}, false);

    ASSERT_EQ(outcomes.count(large), 1u);
    EXPECT_EQ(outcomes.at(large).kind, SaveThreadEvent::sekFailed);
    EXPECT_EQ(outcomes.at(large).result, Utils::resCancelled);
    EXPECT_LT(written.load(), largeBytes.size()) << "the copy was not finished";
    EXPECT_FALSE(fs::exists(place.shm / "large.jpg"));
    EXPECT_EQ(hiddenNamesIn(place.shm.path()), std::vector<std::string>{}) << "no part file stays";
    EXPECT_EQ(readBytes(large), largeBytes) << "the scratch file stays whole";
    ASSERT_EQ(outcomes.count(small), 1u);
    EXPECT_EQ(outcomes.at(small).kind, SaveThreadEvent::sekCompleted);
    EXPECT_TRUE(fs::exists(place.shm / "small.jpg"));
}

TEST(SaveThread, AHoldStartsNothingAndAFullDestinationHoldsTheJobsBehindIt)
{
    KvTest::TempFolder temp("kv-savehold");
    fs::create_directories(temp / "d");
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < 5; ++i) {
        writeBytes(temp / ("KVh" + std::to_string(i)), "held " + std::to_string(i));
        jobs.emplace_back(temp / ("KVh" + std::to_string(i)), temp / ("d/h" + std::to_string(i) + ".jpg"));
    }
    // Draws: the first job none, the second a full destination, then none.
    auto draws = std::make_shared<std::deque<std::uint64_t>>(std::deque<std::uint64_t>{50, 0});
    SaveThread thread(true);
    thread.setRandomSource([draws] {
        if (draws->empty())
            return std::uint64_t{50};
        const std::uint64_t draw = draws->front();
        draws->pop_front();
        return draw;
    });
    thread.setHoldOnQuestions(true);
    thread.setHeld(true);
    ASSERT_TRUE(thread.start());
    for (const auto& [source, destination] : jobs)
        addJobAt(thread, source, destination);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(thread.popEvent(), nullptr) << "a held thread started a job";

    thread.setHeld(false);
    std::vector<std::string> seen;
    ASSERT_TRUE(KvTest::eventually([&] {
        while (SaveThread::EventPtr event = thread.popEvent())
            seen.push_back(std::to_string(event->kind) + " " + fs::path(event->source).filename().string());
        return seen.size() == 5;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"0 KVh0", "0 KVh1", "1 KVh0", "3 KVh0", "2 KVh1"}));
    EXPECT_TRUE(thread.isHeld());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread.popEvent(), nullptr) << "a job behind the full destination started";
    const std::vector<SaveThread::Job> waiting = thread.withdrawJobs();
    ASSERT_EQ(waiting.size(), 3u);
    for (std::size_t i = 0; i < waiting.size(); ++i)
        EXPECT_EQ(waiting[i].source, jobs[i + 2].first);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(readBytes(jobs[static_cast<std::size_t>(i)].first), "held " + std::to_string(i));

    // Released with the full one first: each is saved, in order.
    addJobAt(thread, jobs[1].first, jobs[1].second);
    for (const SaveThread::Job& job : waiting)
        thread.addJob(job.source, job.folder, job.name);
    thread.setHeld(false);
    seen.clear();
    ASSERT_TRUE(KvTest::eventually([&] {
        while (SaveThread::EventPtr event = thread.popEvent())
            if (event->kind != SaveThreadEvent::sekStarted && event->kind != SaveThreadEvent::sekProgress)
                seen.push_back(std::to_string(event->kind) + " " + fs::path(event->source).filename().string());
        return seen.size() == 4;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"3 KVh1", "3 KVh2", "3 KVh3", "3 KVh4"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readBytes(jobs[static_cast<std::size_t>(i)].second), "held " + std::to_string(i));
}

TEST(SaveThread, PretendErrorsFailAboutOneJobIn100EachAndFakedJobsNeverMove)
{
    ShmFolder shm;
    KvTest::TempFolder temp("kv-savepretend");
    // tmpfs when there is one: 3,000 synced files cost nothing there.
    const std::string root = shm.path().empty() ? temp.path() : shm.path();
    fs::create_directories(root + "/s");
    fs::create_directories(root + "/d");
    constexpr int kJobs = 3000;
    std::vector<std::pair<std::string, std::string>> jobs;
    std::map<std::string, ino_t> inodes;
    for (int i = 0; i < kJobs; ++i) {
        const std::string source = root + "/s/KV" + std::to_string(i);
        writeBytes(source, "sixteen bytes..." + std::to_string(i));
        inodes[source] = inodeOf(source);
        jobs.emplace_back(source, root + "/d/f" + std::to_string(i));
    }
    SaveThread thread(true);
    ASSERT_TRUE(thread.start());
    const std::map<std::string, Outcome> outcomes = runJobs(thread, jobs);
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kJobs));
    std::map<Utils::Result, int> failures;
    for (const auto& [source, destination] : jobs) {
        const Outcome& outcome = outcomes.at(source);
        if (outcome.kind == SaveThreadEvent::sekCompleted) {
            EXPECT_EQ(inodeOf(destination), inodes[source]);
            continue;
        }
        ++failures[outcome.result];
        EXPECT_TRUE(fs::exists(source)) << "a faked failure keeps the scratch file";
        EXPECT_FALSE(fs::exists(destination)) << "a faked job never moves";
    }
    // Expected 30 each (standard deviation about 5.5).
    for (const Utils::Result code : {Utils::resOutOfSpace, Utils::resAccessDenied, Utils::resNotImplemented}) {
        EXPECT_GE(failures[code], 8) << Utils::resultName(code);
        EXPECT_LE(failures[code], 60) << Utils::resultName(code);
    }
    EXPECT_EQ(failures.size(), 3u);
}

TEST(SaveThread, FaultDrawsAndAnEmptyFileIgnoresTheOtherFault)
{
    EXPECT_TRUE(SaveThread::drawFaults(100).outOfSpace);
    EXPECT_TRUE(SaveThread::drawFaults(201).access);
    EXPECT_TRUE(SaveThread::drawFaults(302).other);
    EXPECT_FALSE(SaveThread::drawFaults(3).any());
    EXPECT_FALSE(SaveThread::drawFaults(99).any());

    // The other fault strikes after the first run of the copy; a file of 0 bytes has none.
    KvTest::TempFolder temp("kv-saveempty");
    fs::create_directories(temp / "d");
    writeBytes(temp / "KVempty", "");
    SaveThread thread(true);
    thread.setRandomSource([] { return std::uint64_t{2}; });
    ASSERT_TRUE(thread.start());
    const Outcome outcome = runJobs(thread, {{temp / "KVempty", temp / "d/empty"}})[temp / "KVempty"];
    EXPECT_EQ(outcome.kind, SaveThreadEvent::sekCompleted);
    EXPECT_TRUE(fs::exists(temp / "d/empty"));
}

TEST(SaveThread, DestroyingTheThreadWithEventsWaitingDropsThem)
{
    KvTest::TempFolder temp("kv-savedrop");
    auto thread = std::make_unique<SaveThread>();
    ASSERT_TRUE(thread->start());
    // 40 jobs make 80 events: the thread blocks on the full queue of 32.
    for (int i = 0; i < 40; ++i)
        addJobAt(*thread, temp / ("KVnone" + std::to_string(i)), temp / ("d" + std::to_string(i)));
    ASSERT_TRUE(KvTest::eventually([&] { return thread->isRunning(); }));
    thread.reset();
    SUCCEED() << "the destructor returned";
}

} // namespace
