#include "core/src/CriticalSection.h"
#include "core/src/ScopedLock.h"
#include "core/src/Semaphore.h"
#include "core/src/Thread.h"
#include "core/src/ThreadObserver.h"
#include "core/src/Time.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class GatedThread : public Threads::Thread {
public:
    ~GatedThread() override
    {
        requestStop();
        wait();
    }
    std::atomic<bool> release{false};
    std::uint32_t code = 7;

protected:
    std::uint32_t run() override
    {
        while (!release && !isStopRequested())
            Utils::sleepMilliseconds(1);
        return code;
    }
};

// A body that runs until a stop is requested and then says so, with nothing in its own
// destructor: stopping and joining it is left to the base class's destructor.
class StopWatchingThread : public Threads::Thread {
public:
    StopWatchingThread(std::atomic<bool>& started, std::atomic<bool>& sawStop) : m_started(&started), m_sawStop(&sawStop)
    {
    }

protected:
    std::uint32_t run() override
    {
        // Taken before the start is announced: the object may be torn down afterwards.
        std::atomic<bool>* sawStop = m_sawStop;
        m_started->store(true);
        while (!isStopRequested())
            Utils::sleepMilliseconds(1);
        Utils::sleepMilliseconds(20); // a body slow to finish: the destructor has to wait for it
        sawStop->store(true);
        return 0;
    }

private:
    std::atomic<bool>* m_started;
    std::atomic<bool>* m_sawStop;
};

class Recorder : public Threads::ThreadObserver {
public:
    std::atomic<int> starts{0}, ends{0};
    void onThreadStart(Threads::Thread&) override { ++starts; }
    void onThreadEnd(Threads::Thread&) override { ++ends; }
};

} // namespace

TEST(Thread, StartWhileRunningFailsAndRestartAfterFinish)
{
    GatedThread thread;
    Recorder recorder;
    thread.setObserver(&recorder);
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());
    EXPECT_TRUE(thread.isRunning());
    thread.release = true;
    thread.wait();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getExitCode(), 7u);
    EXPECT_EQ(recorder.starts, 1);
    EXPECT_EQ(recorder.ends, 1);

    thread.release = false;
    thread.code = 9;
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.isStopRequested());
    thread.requestStop();
    thread.wait();
    EXPECT_EQ(thread.getExitCode(), 9u);
}

TEST(Thread, KillingAndSuspendingAreRefused)
{
    GatedThread thread;
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.terminate());
    EXPECT_FALSE(thread.suspend());
    EXPECT_FALSE(thread.resume());
    EXPECT_TRUE(thread.isRunning());
    thread.setPriority(5); // ignored
    thread.setPriority(1);
    // Destruction requests a stop and joins.
}

TEST(Thread, DestructorStopsAndJoinsARunningBody)
{
    std::atomic<bool> started{false}, sawStop{false};
    auto thread = std::make_unique<StopWatchingThread>(started, sawStop);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(KvTest::eventually([&] { return started.load(); }));
    EXPECT_FALSE(sawStop);
    thread.reset();
    // Had the destructor not requested the stop it would still wait; had it not joined, the
    // body would not have finished yet.
    EXPECT_TRUE(sawStop);
}

TEST(CriticalSection, RecursiveAndTryEnterTimesOut)
{
    Threads::CriticalSection section;
    {
        Threads::ScopedLock outer(section);
        Threads::ScopedLock inner(section); // recursive
        std::atomic<bool> got{true};
        std::uint64_t elapsed = 0;
        std::thread other([&] {
            const auto start = Utils::getMonotonicMilliseconds();
            got = section.tryEnter(0);
            elapsed = Utils::getMonotonicMilliseconds() - start;
        });
        other.join();
        EXPECT_FALSE(got);
        EXPECT_LE(elapsed, 2000u); // no waiting for the holder (generous: machines under load)

        std::thread waiting([&] { got = section.tryEnter(30); });
        waiting.join();
        EXPECT_FALSE(got);
    }
    EXPECT_TRUE(section.tryEnter(0));
    section.leave();
}

TEST(Semaphore, CountsAndTimeouts)
{
    Threads::Semaphore semaphore(2, 1);
    EXPECT_EQ(semaphore.getMaximumCount(), 2u);
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(0));
    semaphore.release();
    semaphore.release();
    semaphore.release(); // above the maximum: ignored
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(20));

    std::thread releaser([&] {
        // Sleeps so that the wait below usually blocks before the release (either order passes).
        Utils::sleepMilliseconds(20);
        semaphore.release();
    });
    semaphore.wait();
    releaser.join();
}
