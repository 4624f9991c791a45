#pragma once

// Captures the log for the lifetime of the object: installs a queue as the process's log
// dispatcher with a capturing sink behind it, and removes it again at the end. Entries
// from every thread are kept, in order.

#include "core/src/LogDispatcherQueue.h"
#include "testsupport/CapturingSink.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace KvTest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The formatted lines and their levels. References into the capture: read them when
    // no other thread logs any more.
    const std::vector<std::string>& lines() const { return m_sink.lines; }
    const std::vector<Log::LogLevel>& levels() const { return m_sink.levels; }

    // The entries' texts, copied under the log lock (safe while other threads log).
    std::vector<std::string> texts() const;
    // Every text, each followed by a line end.
    std::string text() const;
    // Whether the part occurs in text().
    bool contains(const std::string& part) const;
    // Whether some entry's text starts with the prefix.
    bool hasTextStartingWith(const std::string& prefix) const;
    // How many entries have exactly this text.
    std::size_t countText(const std::string& text) const;

    Log::LogDispatcherQueue& queue() { return *m_queue; }

private:
    CapturingSink m_sink;
    std::unique_ptr<Log::LogDispatcherQueue> m_queue;
};

} // namespace KvTest
