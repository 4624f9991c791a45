#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace Threads {

class ThreadObserver;

// Base of every worker thread: a subclass supplies the body, run(). A thread is stopped
// only by request (requestStop, polled by the body with isStopRequested) and joined; it
// is never killed or suspended from outside, because that would leave locks held.
//
// A subclass whose body uses its own members must request a stop and wait() in its own
// destructor: by the time this base destructor runs, the subclass part is gone.
class Thread {
public:
    static constexpr std::uint32_t kExitCodeUnknown = 0xFFFFFFFFu;

    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Requests a stop and joins a thread that still runs.
    virtual ~Thread();

    // Starts the body on a new thread. False while a thread still runs for this object,
    // or when the thread cannot be created. A finished thread is reaped first.
    bool start();
    // Waits for the thread to end and keeps its exit code; returns at once without one.
    void wait();
    // True while the body runs; reaps an ended thread.
    bool isRunning();

    void requestStop() { m_stopRequested.store(true, std::memory_order_release); }
    bool isStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }

    // Killing, suspending and resuming from outside are refused: they always answer false
    // (after reaping a finished thread).
    bool terminate();
    bool suspend();
    bool resume();

    // 0 idle, 1 below normal, 2 normal, 3 above normal, 4 highest; other levels are
    // ignored. Best effort: raising a priority needs privileges the process may lack.
    void setPriority(int level);

    std::uint32_t getExitCode() const { return m_exitCode.load(std::memory_order_acquire); }
    void setObserver(ThreadObserver* observer) { m_observer = observer; }

protected:
    virtual std::uint32_t run() = 0;

private:
    void routine();

    std::thread m_thread;
    std::atomic<bool> m_finished{true};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::uint32_t> m_exitCode{0};
    std::atomic<int> m_nativeId{0};
    std::atomic<int> m_pendingPriority{-1};
    ThreadObserver* m_observer = nullptr;
};

} // namespace Threads
