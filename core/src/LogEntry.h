#pragma once

#include "core/src/Time.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace Log {

// 0 debug, 1 verbose, 2 and 3 info, 4 warning, 5 error.
using LogLevel = std::int32_t;

inline constexpr LogLevel kDebug = 0;
inline constexpr LogLevel kVerbose = 1;
inline constexpr LogLevel kInfo = 3;
inline constexpr LogLevel kWarning = 4;
inline constexpr LogLevel kError = 5;

// One log record. Text and values are appended with <<; the entry hands itself to the
// installed dispatcher when it goes out of scope. Copies (the history keeps them) carry
// the same tag, line, level, time and text but never dispatch themselves.
class LogEntry {
public:
    LogEntry(const char* sourceTag, std::int32_t line, LogLevel level);
    LogEntry(const LogEntry& other);
    LogEntry& operator=(const LogEntry&) = delete;
    ~LogEntry();

    LogEntry& operator<<(const char* text);
    LogEntry& operator<<(const std::string& text);
    LogEntry& operator<<(std::string_view text);
    LogEntry& operator<<(const std::u16string& text);
    LogEntry& operator<<(const char16_t* text);
    LogEntry& operator<<(char value);
    LogEntry& operator<<(bool value);
    LogEntry& operator<<(const void* pointer);
    LogEntry& operator<<(std::ostream& (*manipulator)(std::ostream&));
    LogEntry& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    // Integers (8-bit ones as numbers, not characters), floating point and
    // one-argument manipulators such as std::setw.
    template <class V>
    LogEntry& operator<<(const V& value)
    {
        if constexpr (std::is_integral_v<V> && sizeof(V) == 1)
            m_stream << static_cast<int>(value);
        else
            m_stream << value;
        return *this;
    }

    const std::string& getSourceTag() const { return m_sourceTag; }
    std::int32_t getLine() const { return m_line; }
    LogLevel getLevel() const { return m_level; }
    Utils::Time getTime() const { return m_time; }
    std::string getText() const { return m_stream.str(); }

private:
    std::string m_sourceTag;
    std::int32_t m_line;
    LogLevel m_level;
    Utils::Time m_time;
    std::ostringstream m_stream;
    bool m_dispatchOnDestroy;
};

class LogDispatcher;

// The installed dispatcher, or null (entries are then dropped).
LogDispatcher* getDispatcher();
// Installs the dispatcher (or null), silently: standard output belongs to the program's own
// results. The previous one is neither locked nor destroyed: its owner does that afterwards.
void setDispatcher(LogDispatcher* dispatcher);
// Hands an entry to the installed dispatcher, if any.
void dispatch(const LogEntry& entry);
// Whether an entry of this level would reach the installed dispatcher: call sites test
// it before they format anything, so unwanted lines cost nothing.
bool wouldLog(LogLevel level);

// "debug", "verbose", "info", "warning", "error", or "<unknown>".
const char* levelName(LogLevel level);
// "[HH:MM:SS.mmm] (level) tag:line: text" with control characters in the text escaped,
// so a name read from a disk cannot forge or split log lines.
std::string formatEntry(const LogEntry& entry);

// Write formatEntry and a line end to standard output or standard error.
void writeToStdout(const LogEntry& entry);
void writeToStderr(const LogEntry& entry);

} // namespace Log

// Builds an entry only when its level would be logged:
//   KV_LOG("src/ErrorMap", Log::kError) << "text " << value;
// A loop that runs once at most rather than an if with an else: the statement can stand
// under a caller's if without braces, and that if's own else still binds to it.
#define KV_LOG(tag, level) \
    for (bool kvLogPending = ::Log::wouldLog(level); kvLogPending; kvLogPending = false) \
        ::Log::LogEntry((tag), __LINE__, (level))
