#include "core/src/LogDispatcherFILE.h"

namespace Log {

LogDispatcherFILE::LogDispatcherFILE(const std::string& fileName) : m_fileName(fileName)
{
    m_stream.open(fileName, std::ios::out | std::ios::trunc);
}

void LogDispatcherFILE::write(const LogEntry& entry)
{
    if (!m_stream.is_open())
        return;
    std::lock_guard<std::recursive_mutex> guard(logLock());
    m_stream << formatEntry(entry) << '\n';
    m_stream.flush();
}

} // namespace Log
