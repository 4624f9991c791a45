/*
 * Raises a one-way flag on the first match, then skips further searching.
 */
#include "LogNotice.h"

#include "core/src/LogEntry.h"

namespace KvTool {

void LogNotice::write(const Log::LogEntry& entry)
{
    if (!m_seen.load() && entry.getText().find(m_fragment) != std::string::npos)
        m_seen.store(true);
}

} // namespace KvTool
