#pragma once

#include <memory>

class wxTimer;
class wxTimerEvent;

namespace Application {

class GUIController;

// Owns the controller's timer and receives its events: each one is a tick of the
// controller. The timer exists only while the toolkit's application object does.
class GUIControllerWXEventHandler {
public:
    GUIControllerWXEventHandler(GUIController& controller, int intervalMilliseconds);
    ~GUIControllerWXEventHandler();
    GUIControllerWXEventHandler(const GUIControllerWXEventHandler&) = delete;
    GUIControllerWXEventHandler& operator=(const GUIControllerWXEventHandler&) = delete;

    bool isRunning() const;
    // Thread-safe: one tick soon, through the event loop.
    void requestTick();

private:
    class Receiver;
    std::unique_ptr<Receiver> m_receiver;
};

} // namespace Application
