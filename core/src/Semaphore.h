#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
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
    // Waits until the count is at least count (1 to the maximum; at most the time-out, 0:
    // not at all), then takes one: false when the count is 0 even then. Releases wake such
    // a waiter only once the count is there, so a consumer that takes in batches sleeps
    // through the releases before.
    bool waitForAtLeast(std::uint32_t count, std::uint32_t timeoutMilliseconds);
    std::uint32_t getMaximumCount() const { return m_maximum; }

private:
    static constexpr std::uint32_t kNoGatherer = std::numeric_limits<std::uint32_t>::max();

    const std::uint32_t m_maximum;
    std::uint32_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    // The waiters for a count above one: how many, and the smallest count any of them waits
    // for since none waited (a release at it wakes them all, each looks at its own).
    std::uint32_t m_gatherers = 0;
    std::uint32_t m_gatherLowest = kNoGatherer;
    std::condition_variable m_gatherSignal;
};

} // namespace Threads
