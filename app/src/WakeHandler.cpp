#include "app/src/WakeHandler.h"

namespace KVApp {

void WakeHandler::set(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_wake = std::move(wake);
}

void WakeHandler::call()
{
    // Under the lock, so that a function being cleared is never called after set returns.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_wake)
        m_wake();
}

} // namespace KVApp
