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
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_count < m_maximum)
            ++m_count;
    }
    m_signal.notify_one();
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

} // namespace Threads
