#pragma once

// A log sink that keeps every entry it is given: the formatted line, the bare text and the
// level, in the order they came.

#include "core/src/LogDispatcher.h"
#include "core/src/LogEntry.h"

#include <string>
#include <vector>

namespace KvTest {

class CapturingSink : public Log::LogDispatcher {
public:
    // Written under the process-wide log lock when the sink sits behind a queue; read them
    // when the logging threads are done, or under Log::logLock().
    std::vector<std::string> lines;    // as formatEntry writes them
    std::vector<std::string> texts;    // the entries' own texts
    std::vector<Log::LogLevel> levels;

protected:
    void write(const Log::LogEntry& entry) override;
};

} // namespace KvTest
