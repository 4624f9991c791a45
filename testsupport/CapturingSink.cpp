/*
 * Splits each log entry into three parallel vectors, where one index means one entry.
 */
#include "testsupport/CapturingSink.h"

namespace KvTest {

void CapturingSink::write(const Log::LogEntry& entry)
{
    lines.push_back(Log::formatEntry(entry));
    texts.push_back(entry.getText());
    levels.push_back(entry.getLevel());
}

} // namespace KvTest
