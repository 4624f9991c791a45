#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class KVController;

namespace Application {

// The toolkit's base library set up for a process without windows: an application
// object of the base library, so that the controller's 50 ms timer runs, and an event
// loop that can be run for a while. Used by the headless driver, by the program when no
// display is available, and by tests.
class HeadlessSession {
public:
    HeadlessSession();
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    bool isReady() const;
    // Runs the event loop until `condition` holds (checked after each pass) or the time
    // limit passed; true when the condition held.
    bool runUntil(const std::function<bool()>& condition, int timeoutMilliseconds);
    // Runs a nested event loop inside whatever runs now (as a modal window does) until
    // `condition` holds or the time limit passed.
    static bool runNestedLoopUntil(const std::function<bool()>& condition, int timeoutMilliseconds);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Application
