/*
 * Stores each entry in a bounded history and passes it on to the registered sinks, under the log
 * lock. Adding a sink replays nothing: the caller asks for that with replayHistory. The destructor
 * deletes what is still registered, so a sink with another owner must be removed first.
 */
#include "core/src/LogDispatcherQueue.h"

namespace Log {

// A limit of 0 becomes 1, as write would otherwise pop from an empty deque.
LogDispatcherQueue::LogDispatcherQueue(std::size_t historyLimit) : m_historyLimit(historyLimit ? historyLimit : 1) {}

LogDispatcherQueue::~LogDispatcherQueue()
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    for (LogDispatcher* sink : m_sinks)
        delete sink; // the queue owns the sinks still registered
    m_sinks.clear();
}

void LogDispatcherQueue::write(const LogEntry& entry)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    if (m_history.size() >= m_historyLimit)
        m_history.pop_front();
    m_history.push_back(entry);
    for (LogDispatcher* sink : m_sinks)
        sink->dispatch(entry);
}

void LogDispatcherQueue::addSink(LogDispatcher* sink)
{
    // The queue as its own sink would recurse without end.
    if (!sink || sink == this)
        return;
    std::lock_guard<std::recursive_mutex> guard(logLock());
    m_sinks.insert(sink);
}

void LogDispatcherQueue::removeSink(LogDispatcher* sink)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    m_sinks.erase(sink);
}

void LogDispatcherQueue::replayHistory(LogDispatcher& sink)
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    for (const LogEntry& entry : m_history)
        sink.dispatch(entry);
}

void LogDispatcherQueue::clearHistory()
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    m_history.clear();
}

std::size_t LogDispatcherQueue::getHistorySize() const
{
    std::lock_guard<std::recursive_mutex> guard(logLock());
    return m_history.size();
}

} // namespace Log
