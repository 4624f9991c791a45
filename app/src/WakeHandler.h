#pragma once

#include <functional>
#include <mutex>

namespace KVApp {

// What a worker thread calls to tell the GUI thread that it has something to take (its
// work ended, a batch is reported), so that the GUI thread need not wait for its timer.
// Set and cleared on the GUI thread while the worker may be calling it: cleared (an empty
// function) before a worker is left to end on its own, it no longer reaches its owner.
class WakeHandler {
public:
    void set(std::function<void()> wake);
    // Calls the function, if one is set.
    void call();

private:
    std::mutex m_lock;
    std::function<void()> m_wake;
};

} // namespace KVApp
