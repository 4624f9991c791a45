/*
 * Keeps a count under one mutex and wakes two kinds of waiter through separate condition
 * variables: plain waits need a single count, batch waits sleep until their threshold is reached.
 * Release compares the count with the lowest threshold to decide whether to wake the batch
 * waiters.
 */
#include "core/src/Semaphore.h"

#include <algorithm>
#include <chrono>

namespace Threads {

Semaphore::Semaphore(std::uint32_t maximumCount, std::uint32_t initialCount)
    : m_maximum(maximumCount), m_count(std::min(initialCount, maximumCount))
{
}

void Semaphore::release()
{
    bool gathered = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_count < m_maximum)
            ++m_count;
        gathered = m_count >= m_gatherLowest;
    }
    m_signal.notify_one();
    if (gathered)
        m_gatherSignal.notify_all();
}

void Semaphore::wait()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_signal.wait(guard, [this] { return m_count > 0; });
    --m_count;
}

bool Semaphore::wait(std::uint32_t timeoutMilliseconds)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    // A zero time-out only looks: a timed wait, even for no time, sleeps for the timer's
    // slack (tens of microseconds), which polling callers pay on every call.
    if (m_count == 0 && timeoutMilliseconds == 0)
        return false;
    if (!m_signal.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds), [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

bool Semaphore::waitForAtLeast(std::uint32_t count, std::uint32_t timeoutMilliseconds)
{
    // A count above the maximum could never be reached: 10 with a maximum of 4 waits for 4.
    const std::uint32_t wanted = std::clamp<std::uint32_t>(count, 1, std::max<std::uint32_t>(m_maximum, 1));
    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_count < wanted && timeoutMilliseconds != 0) {
        ++m_gatherers;
        m_gatherLowest = std::min(m_gatherLowest, wanted);
        m_gatherSignal.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                                [&] { return m_count >= wanted; });
        // Reset only when the last batch waiter leaves; until then the threshold may be lower than
        // needed, which costs extra wake-ups but misses none.
        if (--m_gatherers == 0)
            m_gatherLowest = kNoGatherer;
    }
    // After a time-out, one count is still taken if there is any.
    if (m_count == 0)
        return false;
    --m_count;
    return true;
}

} // namespace Threads
