#pragma once

#include "core/src/LogEntry.h"

#include <atomic>
#include <mutex>

namespace Log {

// A log sink. dispatch() passes entries at or above the minimum level to write().
class LogDispatcher {
public:
    virtual ~LogDispatcher() = default;

    void dispatch(const LogEntry& entry)
    {
        if (entry.getLevel() >= getMinimumLevel())
            write(entry);
    }

    LogLevel getMinimumLevel() const { return m_minimumLevel.load(std::memory_order_relaxed); }
    void setMinimumLevel(LogLevel level) { m_minimumLevel.store(level, std::memory_order_relaxed); }

protected:
    virtual void write(const LogEntry& entry) = 0;

private:
    std::atomic<LogLevel> m_minimumLevel{0};
};

// The one process-wide log lock: the history, the set of sinks and their output are
// touched only under it, so lines from different threads never interleave.
std::recursive_mutex& logLock();

} // namespace Log
