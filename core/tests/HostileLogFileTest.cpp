// Log files at paths that name something else: links, pipes, devices, folders and files of
// earlier runs; and the dispatcher's installation, which must print nothing. A file of its
// own, apart from the log's other tests, so that the sanitizer build that runs these
// compiles only them.
#include "core/src/LogDispatcherFILE.h"
#include "core/src/LogDispatcherQueue.h"
#include "core/src/LogEntry.h"
#include "testsupport/FileBytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string hostileLogPath(const char* name)
{
    return std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid());
}

} // namespace

// The log file's path comes from the user and may name something precious by mistake.
TEST(HostileLogFile, NeverTruncatesNeverFollowsLinksOnlyWritesRegularFiles)
{
    const std::string existing = hostileLogPath("kv-log-existing");
    {
        std::ofstream out(existing);
        out << "earlier run\n";
    }
    const std::string link = hostileLogPath("kv-log-link");
    std::remove(link.c_str());
    ASSERT_EQ(::symlink(existing.c_str(), link.c_str()), 0);
    const std::string fifo = hostileLogPath("kv-log-fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : std::vector<Case>{{link, ELOOP}, {"/dev/null", EINVAL}, {fifo, ENXIO}, {"/tmp", EISDIR}}) {
        SCOPED_TRACE(c.path);
        Log::LogDispatcherFILE sink(c.path);
        EXPECT_FALSE(sink.isOpen());
        EXPECT_EQ(sink.getOpenError(), c.error);
    }
    {
        Log::LogDispatcherQueue queue;
        auto* sink = new Log::LogDispatcherFILE(existing);
        ASSERT_TRUE(sink->isOpen());
        queue.addSink(sink);
        Log::setDispatcher(&queue);
        KV_LOG("src/Test", 2) << "this run";
        Log::setDispatcher(nullptr);
    }
    const auto lines = KvTest::readLines(existing);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_NE(lines[1].find(": this run"), std::string::npos);

    const std::string fresh = hostileLogPath("kv-log-fresh");
    std::remove(fresh.c_str());
    {
        Log::LogDispatcherFILE sink(fresh);
        ASSERT_TRUE(sink.isOpen());
    }
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const std::string& path : {existing, link, fifo, fresh})
        std::remove(path.c_str());
}

TEST(HostileLogFile, InstallingADispatcherPrintsNothing)
{
    ::testing::internal::CaptureStdout();
    Log::LogDispatcherQueue queue;
    Log::setDispatcher(&queue);
    Log::setDispatcher(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}
