/*
 * Blocks reading threads on a condition variable, using a mutex-guarded count and flag.
 */
#include "pages/tests/ReadGate.h"

namespace PageTest {

void ReadGate::hold(std::uint64_t)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_reads;
    // Reads after release pass at once, as m_open stays set.
    if (m_reads > 1)
        m_opened.wait(lock, [this] { return m_open; });
}

void ReadGate::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

bool ReadGate::waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Still true after release, since m_reads never falls.
    return m_reads > 1;
}

} // namespace PageTest
