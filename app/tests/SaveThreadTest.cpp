// The save thread: moves within one file system, copies across two, never overwrites or
// follows anything at the destination, and keeps the scratch file whenever a copy fails.

#include "app/src/SaveThread.h"
#include "app/src/SaveThreadEvent.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KVApp::SaveThread;
using KVApp::SaveThreadEvent;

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
    SaveThreadEvent::EKind kind = SaveThreadEvent::sekStarted;
    Utils::Result result = Utils::resOK;
};

// Runs jobs to their ends on a started thread and collects each one's outcome by source.
std::map<std::string, Outcome> runJobs(SaveThread& thread, const std::vector<std::pair<std::string, std::string>>& jobs)
{
    std::map<std::string, Outcome> outcomes;
    for (const auto& [source, destination] : jobs)
        thread.addJob(source, destination);
    std::size_t ended = 0;
    KvTest::eventually([&] {
        while (SaveThread::EventPtr event = thread.popEvent()) {
            Outcome& outcome = outcomes[event->source];
            if (event->kind == SaveThreadEvent::sekStarted) {
                outcome.started = true;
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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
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
        EXPECT_EQ(readBytes(scratch), bytes) << "the scratch file stays whole for a retry";
    }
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
        thread->addJob(temp / ("KVnone" + std::to_string(i)), temp / ("d" + std::to_string(i)));
    ASSERT_TRUE(KvTest::eventually([&] { return thread->isRunning(); }));
    thread.reset();
    SUCCEED() << "the destructor returned";
}

} // namespace
