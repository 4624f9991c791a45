/*
 * Gathers log entries in a queue from construction on and feeds them to a log file once the
 * command knows its sources. attach checks the path, opens the file, checks what was really
 * opened, and only then hands the file to the queue, which owns it from there. Notices join the
 * same queue as further sinks, and reportWriteError asks the file afterwards whether it took
 * everything.
 */
#include "ToolLog.h"

#include "LogNotice.h"

#include "core/src/LogDispatcherFILE.h"
#include "core/src/LogEntry.h"
#include "devices/Linux/src/ScanSourceGuard.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace KvTool {

ToolLog::ToolLog()
{
    Log::setDispatcher(&m_queue);
}

ToolLog::~ToolLog()
{
    // Runs before m_queue is destroyed, so the global dispatcher does not point to a dead queue.
    Log::setDispatcher(nullptr);
}

bool ToolLog::attach(const std::string& path, const Devices::Linux::ScanSourceGuard& guard, const char* command,
                     std::ostream& errors)
{
    // Checked before the file is opened: even creating it would write to the source.
    if (guard.isOnSource(path)) {
        errors << "kvtool " << command << ": the log file '" << path
               << "' lies on the device being scanned; choose a log file elsewhere\n";
        return false;
    }
    // Until release() below, each refusal destroys the sink on return.
    auto sink = std::make_unique<Log::LogDispatcherFILE>(path);
    if (!sink->isOpen()) {
        const int error = sink->getOpenError();
        errors << "kvtool " << command << ": cannot write the log file '" << path << "': "
               << (error == EINVAL ? "it is not a regular file"
                   : error == ELOOP ? "it is a symbolic link"
                                    : std::strerror(error))
               << '\n';
        return false;
    }
    // Opened by a name the check could not see through (a link made meanwhile): the
    // identity of what was opened decides.
    unsigned long long device = 0, inode = 0;
    // A file whose identity cannot be read is refused as if it lay on the source.
    if (!sink->getIdentity(device, inode) || guard.isOnSource(static_cast<dev_t>(device), static_cast<ino_t>(inode))) {
        errors << "kvtool " << command << ": the log file '" << path
               << "' lies on the device being scanned; choose a log file elsewhere\n";
        return false;
    }
    // History goes in before the sink is registered, so older entries precede new ones. m_sink is
    // set while the unique_ptr still holds the address.
    m_queue.replayHistory(*sink);
    m_sink = sink.get();
    m_queue.addSink(sink.release());
    return true;
}

void ToolLog::withoutFile()
{
    m_queue.setMinimumLevel(Log::kInfo);
}

void ToolLog::watch(LogNotice& notice)
{
    m_queue.addSink(&notice);
}

void ToolLog::unwatch(LogNotice& notice)
{
    m_queue.removeSink(&notice);
}

bool ToolLog::reportWriteError(const char* command, std::ostream& errors) const
{
    // Without an attached file there is nothing to be incomplete, so that counts as success.
    if (!m_sink || m_sink->getWriteError() == 0)
        return true;
    errors << "kvtool " << command << ": the log file '" << m_sink->getFileName()
           << "' is incomplete: " << std::strerror(m_sink->getWriteError()) << '\n';
    return false;
}

} // namespace KvTool
