/*
 * Puts a queue with the member sink behind it in place as the process's log dispatcher, and undoes
 * this in reverse order on destruction. The queries all work on the copy that texts() takes under
 * the log lock, so they hold no lock while they compare.
 */
#include "testsupport/LogCapture.h"

#include <mutex>

namespace KvTest {

LogCapture::LogCapture() : m_queue(std::make_unique<Log::LogDispatcherQueue>())
{
    m_queue->addSink(&m_sink);
    Log::setDispatcher(m_queue.get());
}

LogCapture::~LogCapture()
{
    Log::setDispatcher(nullptr);
    m_queue->removeSink(&m_sink); // the sink is ours; the queue must not delete it
}

std::vector<std::string> LogCapture::texts() const
{
    std::lock_guard<std::recursive_mutex> guard(Log::logLock());
    return m_sink.texts;
}

std::string LogCapture::text() const
{
    std::string all;
    for (const std::string& line : texts())
        all += line + "\n";
    return all;
}

// The search runs over the joined text, so a part containing a line end can match across entries:
// "a" and "b" are searched as "a\nb\n".
bool LogCapture::contains(const std::string& part) const
{
    return text().find(part) != std::string::npos;
}

bool LogCapture::hasTextStartingWith(const std::string& prefix) const
{
    for (const std::string& entry : texts())
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

std::size_t LogCapture::countText(const std::string& text) const
{
    std::size_t count = 0;
    for (const std::string& entry : texts())
        count += entry == text;
    return count;
}

} // namespace KvTest
