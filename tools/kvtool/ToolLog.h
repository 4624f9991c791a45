#pragma once

#include "core/src/LogDispatcherQueue.h"

#include <ostream>
#include <string>

namespace Devices::Linux {
class ScanSourceGuard;
}

namespace Log {
class LogDispatcherFILE;
}

namespace KvTool {

class LogNotice;

// kvtool's debug log. Installed at once, it keeps the entries in memory, so that nothing
// is written anywhere before the sources are known; attach then checks the log file
// against them and writes the history and every later entry to it. Uninstalls itself
// when destroyed.
class ToolLog {
public:
    ToolLog();
    ~ToolLog();

    ToolLog(const ToolLog&) = delete;
    ToolLog& operator=(const ToolLog&) = delete;

    // Opens the log file at path (never truncated, regular files only) unless it lies on
    // a source. False with a sentence on errors when it is refused or cannot be opened.
    bool attach(const std::string& path, const Devices::Linux::ScanSourceGuard& guard, const char* command,
                std::ostream& errors);
    // Tells that no log file will be attached: the entries below info level, which only a
    // log file would show, are no longer made (a scan's debug lines run to one per file).
    // Notices see the entries of info level and above.
    void withoutFile();
    // The notice sees every later entry until it is unwatched; the caller keeps it.
    void watch(LogNotice& notice);
    void unwatch(LogNotice& notice);
    // Reports a log that could not be written to the end; false when it could not.
    bool reportWriteError(const char* command, std::ostream& errors) const;

private:
    Log::LogDispatcherQueue m_queue;
    Log::LogDispatcherFILE* m_sink = nullptr; // owned by the queue while registered
};

} // namespace KvTool
