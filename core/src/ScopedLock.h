#pragma once

#include "core/src/CriticalSection.h"

namespace Threads {

// Enters a critical section for the lifetime of the object, so every exit path leaves it.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) : m_section(section) { m_section.enter(); }
    ~ScopedLock() { m_section.leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& m_section;
};

} // namespace Threads
