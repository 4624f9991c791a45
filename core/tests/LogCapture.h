/*
 * Records what a test logs: while a LogCapture exists, entries go through its queue to a sink that
 * keeps each formatted line and its level at the same index of two vectors.
 */
#pragma once

#include "core/src/LogDispatcher.h"
#include "core/src/LogDispatcherQueue.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KvTest {

// A sink that remembers formatted entries; installs itself behind a queue for the
// lifetime of the object.
class CapturingSink : public Log::LogDispatcher {
public:
    std::vector<std::string> lines;
    std::vector<Log::LogLevel> levels;

protected:
    void write(const Log::LogEntry& entry) override
    {
        lines.push_back(Log::formatEntry(entry));
        levels.push_back(entry.getLevel());
    }
};

class LogCapture {
public:
    LogCapture() : m_queue(std::make_unique<Log::LogDispatcherQueue>())
    {
        m_queue->addSink(&m_sink);
        Log::setDispatcher(m_queue.get());
    }
    ~LogCapture()
    {
        Log::setDispatcher(nullptr);
        // The sink is a member, so it must leave the queue before the queue deletes whatever is
        // still registered.
        m_queue->removeSink(&m_sink);
    }
    const std::vector<std::string>& lines() const { return m_sink.lines; }
    const std::vector<Log::LogLevel>& levels() const { return m_sink.levels; }
    Log::LogDispatcherQueue& queue() { return *m_queue; }

private:
    CapturingSink m_sink;
    std::unique_ptr<Log::LogDispatcherQueue> m_queue;
};

} // namespace KvTest
