/*
 * Tries the lock once without waiting, then waits up to the time-out unless that is 0.
 */
#include "core/src/CriticalSection.h"

#include <chrono>

namespace Threads {

bool CriticalSection::tryEnter(std::uint32_t timeoutMilliseconds)
{
    if (m_mutex.try_lock())
        return true;
    if (timeoutMilliseconds == 0)
        return false;
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMilliseconds));
}

} // namespace Threads
