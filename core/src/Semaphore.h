#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Threads {

// A counting semaphore with a maximum count. Time-outs use a monotonic clock; only a
// real acquisition of a count is a successful wait.
class Semaphore {
public:
    Semaphore(std::uint32_t maximumCount, std::uint32_t initialCount);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Raises the count by one (never above the maximum).
    void release();
    void wait();
    // False when the time-out elapsed without a count (0: do not wait at all).
    bool wait(std::uint32_t timeoutMilliseconds);
    std::uint32_t getMaximumCount() const { return m_maximum; }

private:
    const std::uint32_t m_maximum;
    std::uint32_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_signal;
};

} // namespace Threads
