/*
 * Builds log entries, formats them as text and carries them to one process-wide dispatcher. The <<
 * operators collect text in the entry's stream; the destructor then calls dispatch, which drops
 * the entry if no dispatcher is installed. The installed pointer is atomic but owns nothing: a
 * dispatcher must outlive every call that may still be using it.
 */
#include "core/src/LogEntry.h"

#include "core/src/LogDispatcher.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <locale>

namespace Log {

namespace {

std::atomic<LogDispatcher*>& currentDispatcher()
{
    static std::atomic<LogDispatcher*> dispatcher{nullptr};
    return dispatcher;
}

void appendEscaped(std::string& out, const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact, while 0x1B becomes the four
        // characters \x1b. Where char is signed, those high bytes would compare as below 0x20
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
}

// UTF-16 to UTF-8 for log text; unpaired surrogates become U+FFFD.
std::string wideForLog(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which the last
            // branch below writes as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace

LogEntry::LogEntry(const char* sourceTag, std::int32_t line, LogLevel level)
    : m_sourceTag(sourceTag ? sourceTag : ""), m_line(line), m_level(level), m_time(Utils::getTimeMicroseconds()),
      m_dispatchOnDestroy(true)
{
    // The classic locale keeps numbers free of digit grouping: 1234567 does not become 1,234,567
    // under some global locale.
    m_stream.imbue(std::locale::classic());
}

// The ate flag puts the write position at the end, so text added to a copy follows the copied text
// rather than overwriting it. Format flags such as std::hex are not carried over.
LogEntry::LogEntry(const LogEntry& other)
    : m_sourceTag(other.m_sourceTag), m_line(other.m_line), m_level(other.m_level), m_time(other.m_time),
      m_stream(other.m_stream.str(), std::ios_base::out | std::ios_base::ate), m_dispatchOnDestroy(false)
{
    m_stream.imbue(std::locale::classic());
}

LogEntry::~LogEntry()
{
    // False in a copy, so an entry kept in a history is not logged again when it is discarded.
    if (m_dispatchOnDestroy)
        dispatch(*this);
}

LogEntry& LogEntry::operator<<(const char* text)
{
    m_stream << (text ? text : "");
    return *this;
}

LogEntry& LogEntry::operator<<(const std::string& text)
{
    m_stream << text;
    return *this;
}

LogEntry& LogEntry::operator<<(std::string_view text)
{
    m_stream << text;
    return *this;
}

LogEntry& LogEntry::operator<<(const std::u16string& text)
{
    m_stream << wideForLog(text);
    return *this;
}

LogEntry& LogEntry::operator<<(const char16_t* text)
{
    m_stream << wideForLog(text ? std::u16string(text) : std::u16string());
    return *this;
}

LogEntry& LogEntry::operator<<(char value)
{
    m_stream << value;
    return *this;
}

LogEntry& LogEntry::operator<<(bool value)
{
    m_stream << (value ? "true" : "false");
    return *this;
}

LogEntry& LogEntry::operator<<(const void* pointer)
{
    m_stream << pointer;
    return *this;
}

LogEntry& LogEntry::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    m_stream << manipulator;
    return *this;
}

LogEntry& LogEntry::operator<<(std::ios_base& (*manipulator)(std::ios_base&))
{
    m_stream << manipulator;
    return *this;
}

LogDispatcher* getDispatcher()
{
    return currentDispatcher().load(std::memory_order_acquire);
}

void setDispatcher(LogDispatcher* dispatcher)
{
    // Release pairs with the acquire in getDispatcher: a thread that sees the new pointer also
    // sees the object as it was built before this call.
    currentDispatcher().store(dispatcher, std::memory_order_release);
}

void dispatch(const LogEntry& entry)
{
    // The pointer is read once, so the test and the call use the same dispatcher even if another
    // thread swaps it in between.
    if (LogDispatcher* dispatcher = getDispatcher())
        dispatcher->dispatch(entry);
}

bool wouldLog(LogLevel level)
{
    const LogDispatcher* dispatcher = getDispatcher();
    return dispatcher && level >= dispatcher->getMinimumLevel();
}

const char* levelName(LogLevel level)
{
    switch (level) {
    case 0: return "debug";
    case 1: return "verbose";
    case 2:
    case 3: return "info";
    case 4: return "warning";
    case 5: return "error";
    default: return "<unknown>";
    }
}

std::string formatEntry(const LogEntry& entry)
{
    std::string line = "[";
    line += Utils::formatTime(entry.getTime(), false, true);
    line += "] (";
    line += levelName(entry.getLevel());
    line += ") ";
    line += entry.getSourceTag();
    line += ":";
    line += std::to_string(entry.getLine());
    line += ": ";
    appendEscaped(line, entry.getText());
    return line;
}

void writeToStdout(const LogEntry& entry)
{
    // std::endl also flushes, so the line does not wait in the stream's buffer.
    std::cout << formatEntry(entry) << std::endl;
}

void writeToStderr(const LogEntry& entry)
{
    std::cerr << formatEntry(entry) << std::endl;
}

} // namespace Log
