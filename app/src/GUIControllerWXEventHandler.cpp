#include "app/src/GUIControllerWXEventHandler.h"

#include "app/src/GUIController.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <atomic>

namespace Application {

class GUIControllerWXEventHandler::Receiver : public wxEvtHandler {
public:
    Receiver(GUIController& controller, int intervalMilliseconds)
        : m_controller(controller), m_timer(this), m_soon(this)
    {
        Bind(wxEVT_TIMER, &Receiver::onTimer, this, m_timer.GetId());
        Bind(wxEVT_TIMER, &Receiver::onTimer, this, m_soon.GetId());
        m_timer.Start(intervalMilliseconds, wxTIMER_CONTINUOUS);
    }

    ~Receiver() override
    {
        m_timer.Stop();
        m_soon.Stop();
        Unbind(wxEVT_TIMER, &Receiver::onTimer, this, m_timer.GetId());
        Unbind(wxEVT_TIMER, &Receiver::onTimer, this, m_soon.GetId());
    }

    bool isRunning() const { return m_timer.IsRunning(); }

    void requestTick()
    {
        // A queued call is the thread-safe way onto the GUI thread; a tick already asked
        // for takes this request too. The tick itself comes from a timer due at once: the
        // loop's pending calls run back to back, so a thread asking again during each tick
        // would otherwise keep the loop from its input and its other timers.
        if (!m_tickRequested.exchange(true))
            CallAfter([this] {
                m_tickRequested = false;
                if (!m_soon.IsRunning())
                    m_soon.StartOnce(1);
            });
    }

private:
    void onTimer(wxTimerEvent&) { m_controller.runTick(); }

    GUIController& m_controller;
    wxTimer m_timer;
    wxTimer m_soon;
    std::atomic<bool> m_tickRequested{false};
};

GUIControllerWXEventHandler::GUIControllerWXEventHandler(GUIController& controller, int intervalMilliseconds)
{
    if (wxAppConsole::GetInstance())
        m_receiver = std::make_unique<Receiver>(controller, intervalMilliseconds);
}

GUIControllerWXEventHandler::~GUIControllerWXEventHandler() = default;

bool GUIControllerWXEventHandler::isRunning() const
{
    return m_receiver && m_receiver->isRunning();
}

void GUIControllerWXEventHandler::requestTick()
{
    if (m_receiver)
        m_receiver->requestTick();
}

} // namespace Application
