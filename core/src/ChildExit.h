#pragma once

#include <atomic>
#include <climits>

namespace Utils {

// How a started child process ended, recorded by the thread that waits for it and read on
// any other thread: whether it has ended yet, and its exit code.
class ChildExit {
public:
    // The exit code of a process that a signal ended.
    static constexpr int kBySignal = -1;

    bool hasEnded() const { return m_code.load(std::memory_order_acquire) != kRunning; }
    // The exit code once ended (kBySignal for an end by a signal); meaningless before.
    int exitCode() const { return m_code.load(std::memory_order_acquire); }
    // Records the status that waitpid gave for the process.
    void record(int waitStatus);

private:
    static constexpr int kRunning = INT_MIN;
    std::atomic<int> m_code{kRunning};
};

} // namespace Utils
