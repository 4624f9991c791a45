#pragma once

#include "core/src/LogDispatcher.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <set>

namespace Log {

// Keeps the recent history of entries and forwards each entry to its sinks. A sink
// attached late first gets the history replayed, so it sees the run from the start (as
// far as the bounded history reaches).
class LogDispatcherQueue : public LogDispatcher {
public:
    static constexpr std::size_t kDefaultHistoryLimit = 4096;

    explicit LogDispatcherQueue(std::size_t historyLimit = kDefaultHistoryLimit);
    // Destroys the sinks that are still registered.
    ~LogDispatcherQueue() override;

    // Registers a sink (again: no effect). The queue owns it while it is registered.
    void addSink(LogDispatcher* sink);
    // Unregisters a sink; the caller owns it from then on.
    void removeSink(LogDispatcher* sink);
    // Dispatches every entry of the history to the sink, oldest first.
    void replayHistory(LogDispatcher& sink);
    void clearHistory();
    std::size_t getHistorySize() const;

protected:
    void write(const LogEntry& entry) override;

private:
    std::size_t m_historyLimit;
    std::deque<LogEntry> m_history;
    std::set<LogDispatcher*> m_sinks;
};

} // namespace Log
