#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace KV {
class Kelvane;
}

namespace KvTool {

// While alive, hands a stop signal (StopSignals::interrupted) to the engine's scan within
// kWatchMilliseconds: the scan hears of a signal through its listener only when it calls
// one, which a scan waiting for a file's check, or running one, does not do.
class StopRelay {
public:
    static constexpr int kWatchMilliseconds = 20;

    explicit StopRelay(KV::Kelvane& engine);
    ~StopRelay();
    StopRelay(const StopRelay&) = delete;
    StopRelay& operator=(const StopRelay&) = delete;

private:
    void watch();

    KV::Kelvane& m_engine;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace KvTool
