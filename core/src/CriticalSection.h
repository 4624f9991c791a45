#pragma once

#include <cstdint>
#include <mutex>

namespace Threads {

// A recursive lock: the owning thread may enter it again.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { m_mutex.lock(); }
    void leave() { m_mutex.unlock(); }
    // Tries to enter within the time-out (0: one attempt only).
    bool tryEnter(std::uint32_t timeoutMilliseconds);

    // Lockable names, so standard lock helpers work as well.
    void lock() { enter(); }
    void unlock() { leave(); }

private:
    std::recursive_timed_mutex m_mutex;
};

} // namespace Threads
