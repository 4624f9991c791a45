#include "StopRelay.h"

#include "StopSignals.h"
#include "engine/src/Kelvane.h"

#include <chrono>

namespace KvTool {

StopRelay::StopRelay(KV::Kelvane& engine) : m_engine(engine), m_thread([this] { watch(); }) {}

StopRelay::~StopRelay()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void StopRelay::watch()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_done) {
        // Again and again while the signal stands: a scan that had not begun yet when it
        // came starts with its cancel cleared.
        if (StopSignals::interrupted().load())
            m_engine.cancel();
        m_wake.wait_for(lock, std::chrono::milliseconds(kWatchMilliseconds));
    }
}

} // namespace KvTool
