// Files being written are proven alive by the lock their writer holds, not by the process id
// in their names: a clean-up removes only a file nobody holds, a writer gives up a file a
// clean-up holds, and a writer in another pid namespace keeps its files although no process
// here has its id.

#include "core/src/AtomicFileReplace.h"
#include "core/src/HeldFolder.h"
#include "core/src/LeftoverFiles.h"
#include "core/src/PartFileLock.h"
#include "core/src/PartRecord.h"
#include "testsupport/KilledRunParts.h"

#include "PidNamespaceWriter.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The id of a process that has ended and been reaped.
pid_t goneProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class OpenFolder {
public:
    explicit OpenFolder(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() { ::close(m_fd); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A clean-up removes a plain file nobody holds, and nothing else; a writer's lock, shared,
// keeps its file; a file a clean-up holds is given up by a writer that comes to lock it, and
// so is one whose name no longer leads to it.
TEST(PartFileLock, ACleanUpRemovesOnlyAnUnheldFileAndAWriterGivesUpOneACleanUpHolds)
{
    KvTest::TempFolder temp("part-lock");
    const OpenFolder folder(temp.path());
    writeText(temp / "victim", "keep me");

    writeText(temp / "dead", "x");
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.fd(), "dead"), 0);
    EXPECT_FALSE(fs::exists(temp / "dead"));

    writeText(temp / "live", "x");
    const int writer = ::open((temp / "live").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(Files::PartFileLock::lockNew(folder.fd(), "live", writer));
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.fd(), "live"), EWOULDBLOCK);
    EXPECT_TRUE(fs::exists(temp / "live"));
    ::close(writer);
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.fd(), "live"), 0) << "its writer is gone";

    fs::create_symlink(temp / "victim", temp / "link");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.fd(), "link"), EINVAL);
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.fd(), "fifo"), EINVAL);
    EXPECT_EQ(Files::PartFileLock::removeIfUnheld(folder.fd(), "missing"), ENOENT);
    EXPECT_TRUE(fs::is_symlink(temp / "link"));
    EXPECT_TRUE(fs::exists(temp / "fifo"));
    EXPECT_EQ(contentOf(temp / "victim"), "keep me");

    // A clean-up locked the writer's new file first: the writer gives it up, before and
    // after the clean-up removed it.
    const int made = ::open((temp / "new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int cleaner = ::open((temp / "new").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(cleaner, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(Files::PartFileLock::lockNew(folder.fd(), "new", made));
    ASSERT_EQ(::unlink((temp / "new").c_str()), 0);
    ::close(cleaner);
    EXPECT_FALSE(Files::PartFileLock::lockNew(folder.fd(), "new", made));
    ::close(made);
}

// The writer runs in a pid namespace of its own under an id that no process here has, so
// kill(pid, 0) calls it gone. While it lives, a clean-up here keeps its file (a part file of
// a held folder, the temporary file of a replaced file) and removes a dead writer's; once it
// is gone, its file goes too.
TEST(PartFileLock, ALiveWritersFileInAnotherPidNamespaceStaysAndGoesOnceItIsGone)
{
    struct Case {
        const char* what;
        // Runs in the writer: makes its file in the folder and keeps it open; its name.
        std::function<std::string(const std::string& folder)> write;
        // Leaves a dead writer's file of that kind in the folder: its path.
        std::function<std::string(const std::string& folder)> leave;
        // The clean-up of a run here.
        std::function<void(const std::string& folder)> clean;
    };
    const Case cases[] = {
        {"a held folder's part file",
         [](const std::string& folder) {
             // Never destroyed: the record and the part stay open until the writer ends.
             auto* held = new Files::HeldFolder;
             auto* record = new std::shared_ptr<Files::PartRecord>(std::make_shared<Files::PartRecord>());
             std::string name;
             if (held->open(folder, false) != 0 || (*record)->open(*held) != 0)
                 return name;
             held->recordPartsIn(*record, "");
             std::uint64_t recorded = 0;
             Utils::UniqueFd part = held->createPart(name, recorded);
             if (!part.valid() || ::write(part.get(), "half", 4) != 4)
                 return std::string();
             part.release(); // open for as long as the writer lives
             return name;
         },
         [](const std::string& folder) {
             const std::vector<std::string> parts = KvTest::partsOfAKilledRun(folder, {""});
             return parts.empty() ? std::string() : parts.front();
         },
         [](const std::string& folder) {
             Files::HeldFolder held;
             ASSERT_EQ(held.open(folder, false), 0);
             Files::LeftoverFiles::removeStaleParts(held);
         }},
        {"a replaced file's temporary file",
         [](const std::string& folder) {
             // Never destroyed: the file stays open until the writer ends.
             auto* replace = new Files::AtomicFileReplace(folder + "/settings.xml");
             if (!replace->begin() || replace->file().write("half", 4) != 4)
                 return std::string();
             for (const auto& entry : fs::directory_iterator(folder))
                 if (entry.path().filename().string().rfind("settings.xml.tmp-", 0) == 0)
                     return entry.path().filename().string();
             return std::string();
         },
         [](const std::string& folder) {
             const std::string path = folder + "/settings.xml.tmp-" + std::to_string(goneProcess()) + "-0123456789abcdef";
             writeText(path, "half");
             return path;
         },
         [](const std::string& folder) {
             Files::AtomicFileReplace replace(folder + "/settings.xml");
             ASSERT_TRUE(replace.begin());
             ASSERT_EQ(replace.file().write("whole", 5), 5u);
             ASSERT_TRUE(replace.commit());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvTest::TempFolder temp("part-lock-ns");
        const std::string folder = temp / "out";
        fs::create_directories(folder);
        const pid_t writerId = goneProcess();
        KvTest::PidNamespaceWriter writer(writerId, [&] { return c.write(folder); });
        if (!writer.started())
            GTEST_SKIP() << "no writer in another pid namespace: " << writer.why();
        const std::string live = folder + "/" + writer.report();
        ASSERT_NE(writer.report().find("-" + std::to_string(writerId) + "-"), std::string::npos)
            << writer.report() << " does not carry the writer's id in its namespace";
        ASSERT_EQ(::kill(writerId, 0), -1);
        ASSERT_EQ(errno, ESRCH) << "the writer looks gone from here";
        const std::string dead = c.leave(folder);
        ASSERT_FALSE(dead.empty());

        c.clean(folder);
        EXPECT_TRUE(fs::exists(live)) << "the live writer's file was removed";
        EXPECT_EQ(contentOf(live), "half");
        EXPECT_FALSE(fs::exists(dead)) << "the dead writer's file stayed";

        writer.release();
        c.clean(folder);
        EXPECT_FALSE(fs::exists(live)) << "its writer is gone";
    }
}

} // namespace
