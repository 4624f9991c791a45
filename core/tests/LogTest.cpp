/*
 * Checks the path of a log entry from the KV_LOG macro through the installed dispatcher, a queue
 * with a bounded history, to sinks that keep lines in memory or write them to a file. The
 * dispatcher is one setting shared by the whole process, so tests that install a queue clear it
 * again before that queue is destroyed. Sinks left in a queue are deleted with it; one that the
 * test owns must be removed first or never be registered.
 */
#include "core/src/LogDispatcherFILE.h"
#include "core/src/LogDispatcherQueue.h"
#include "core/src/LogEntry.h"
#include "testsupport/FileBytes.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <regex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using KvTest::readLines;

std::string tempPath(const char* name)
{
    // The process id keeps parallel runs apart; a file sink appends to an existing file, so a
    // shared path would upset the line counts.
    return std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid());
}

} // namespace

TEST(Log, EntriesBeforeAnyDispatcherAreDropped)
{
    Log::setDispatcher(nullptr);
    EXPECT_FALSE(Log::wouldLog(5));
    KV_LOG("src/Test", 5) << "lost";
    KvTest::LogCapture capture;
    EXPECT_EQ(capture.queue().getHistorySize(), 0u);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Log, LineFormatLevelsAndManipulators)
{
    KvTest::LogCapture capture;
    KV_LOG("src/Test", 2) << "a";
    KV_LOG("src/Test", 3) << "b";
    KV_LOG("src/Test", 7) << "c";
    // In hex, 255u gives ff and the 64-bit -1 gives sixteen f digits; width 4 with fill 0 turns 7
    // into 0007.
    KV_LOG("src/Test", 0) << "offset 0x" << std::hex << 255u << " " << std::int64_t{-1} << std::setw(4) << std::setfill('0') << 7;
    // The 255 must come out in decimal although the entry before switched to hex: stream state
    // does not carry over. A uint8_t prints as the number 65, not as the letter A.
    KV_LOG("src/Test", 1) << 255 << " " << std::uint8_t{65} << " " << 1.5;
    ASSERT_EQ(capture.lines().size(), 5u);
    EXPECT_STREQ(Log::levelName(-1), "<unknown>");
    const std::regex shape(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \((\w+|<unknown>)\) src/Test:\d+: .*)");
    for (const auto& line : capture.lines())
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_NE(capture.lines()[0].find("(info) src/Test:"), std::string::npos);
    EXPECT_NE(capture.lines()[1].find("(info)"), std::string::npos);
    EXPECT_NE(capture.lines()[2].find("(<unknown>)"), std::string::npos);
    EXPECT_NE(capture.lines()[3].find(": offset 0xff ffffffffffffffff0007"), std::string::npos) << capture.lines()[3];
    EXPECT_NE(capture.lines()[4].find("(verbose)"), std::string::npos);
    EXPECT_NE(capture.lines()[4].find(": 255 65 1.5"), std::string::npos) << capture.lines()[4];
}

TEST(Log, ControlCharactersAreEscaped)
{
    KvTest::LogCapture capture;
    // The line break would otherwise let a logged name pose as a second entry. Only control
    // characters are escaped: the UTF-16 text arrives as plain UTF-8, c3 a9 and f0 9f 98 80.
    KV_LOG("src/Test", 4) << "name\r\n[00:00:00.000] (error) forged\x01" << u"\u00e9\U0001F600";
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].find('\n'), std::string::npos);
    EXPECT_NE(capture.lines()[0].find("name\\r\\n[00:00:00.000] (error) forged\\x01\xc3\xa9\xf0\x9f\x98\x80"),
              std::string::npos)
        << capture.lines()[0];
}

TEST(Log, MinimumLevelSkipsFormattingBeforeTheEntryIsBuilt)
{
    KvTest::LogCapture capture;
    capture.queue().setMinimumLevel(3);
    int evaluated = 0;
    auto expensive = [&] { return ++evaluated; };
    // Level 0 is below the minimum of 3, so the operands to the right of the macro are not even
    // evaluated and the counter stays 0.
    KV_LOG("src/Test", 0) << expensive();
    EXPECT_EQ(evaluated, 0);
    KV_LOG("src/Test", 4) << expensive();
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(capture.lines().size(), 1u);

    // Under an if without braces, the if's else belongs to the if.
    bool elseTaken = false;
    for (const bool condition : {true, false}) {
        if (condition)
            KV_LOG("src/Test", 4) << "taken";
        else
            elseTaken = true;
    }
    EXPECT_TRUE(elseTaken);
    EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(Log, LateFileSinkReceivesHistoryFirstThenNewLines)
{
    auto queue = std::make_unique<Log::LogDispatcherQueue>();
    Log::setDispatcher(queue.get());
    for (int i = 0; i < 100; ++i)
        KV_LOG("src/Test", 0) << "early " << i;
    const std::string path = tempPath("kv-log-late");
    auto* sink = new Log::LogDispatcherFILE(path);
    // Replaying before the late entry is logged puts the 100 early lines at indexes 0 to 99 and
    // the late one at 100.
    queue->replayHistory(*sink);
    queue->addSink(sink);
    queue->addSink(sink); // registering twice delivers once
    KV_LOG("src/Test", 5) << "late";
    queue->removeSink(sink);
    delete sink;
    queue->removeSink(sink); // never registered now: nothing changes
    Log::setDispatcher(nullptr);

    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 101u);
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(lines[i].find(": early " + std::to_string(i)), std::string::npos) << lines[i];
    EXPECT_NE(lines[100].find("(error) src/Test:"), std::string::npos);
    std::remove(path.c_str());
}

TEST(Log, HistoryIsBounded)
{
    Log::LogDispatcherQueue queue(10);
    Log::setDispatcher(&queue);
    for (int i = 0; i < 25; ++i)
        KV_LOG("src/Test", 0) << i;
    Log::setDispatcher(nullptr);
    EXPECT_EQ(queue.getHistorySize(), 10u);
    KvTest::CapturingSink sink;
    queue.replayHistory(sink);
    ASSERT_EQ(sink.lines.size(), 10u);
    // Of the entries 0 to 24 the ten newest stay, so the replay runs from 15 to 24, oldest first.
    EXPECT_NE(sink.lines.front().find(": 15"), std::string::npos);
    EXPECT_NE(sink.lines.back().find(": 24"), std::string::npos);
}

TEST(Log, QueueDestroysSinksStillRegistered)
{
    // Static because a member function of a local class cannot use the enclosing function's
    // automatic variables.
    static int destroyed = 0;
    struct Counting : KvTest::CapturingSink {
        ~Counting() override { ++destroyed; }
    };
    {
        Log::LogDispatcherQueue queue;
        queue.addSink(new Counting);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(Log, FileSinkInMissingFolderWritesNothingAndDoesNotFail)
{
    Log::LogDispatcherQueue queue;
    auto* sink = new Log::LogDispatcherFILE("/nonexistent-kelvane-dir/debug.log");
    EXPECT_FALSE(sink->isOpen());
    EXPECT_EQ(sink->getFileName(), "/nonexistent-kelvane-dir/debug.log");
    queue.addSink(sink);
    Log::setDispatcher(&queue);
    KV_LOG("src/Test", 5) << "nowhere";
    Log::setDispatcher(nullptr);
}

TEST(Log, ConcurrentEntriesNeverInterleave)
{
    // The history has room for all 8 * 500 = 4000 entries.
    auto queue = std::make_unique<Log::LogDispatcherQueue>(100000);
    const std::string path = tempPath("kv-log-threads");
    queue->addSink(new Log::LogDispatcherFILE(path));
    Log::setDispatcher(queue.get());
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                KV_LOG("src/Test", 0) << "thread " << t << " line " << i << " " << std::string(40, 'a' + t);
        });
    for (auto& thread : threads)
        thread.join();
    // Only after the joins, so that no thread still logs through the queue; destroying the queue
    // then deletes the file sink before the file is read.
    Log::setDispatcher(nullptr);
    queue.reset();

    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // The back-reference asks for 39 more copies of the captured letter, 40 in all, so a line with
    // another thread's text mixed in does not match. One digit and the letters a to h suffice for
    // eight threads.
    const std::regex shape(R"(\[[0-9:.]+\] \(debug\) src/Test:\d+: thread (\d) line (\d+) ([a-h])\3{39})");
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const int t = std::stoi(match[1]);
        // Lines of different threads may alternate freely; next[t] holds the number expected from
        // thread t, so a lost, repeated or reordered line shows up here.
        EXPECT_EQ(std::stoi(match[2]), next[t]++); // each thread's lines in its own order
        EXPECT_EQ(match[3].str()[0], 'a' + t);
    }
    std::remove(path.c_str());
}
