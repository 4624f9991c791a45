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
        : m_controller(controller), m_timer(this)
    {
        Bind(wxEVT_TIMER, &Receiver::onTimer, this, m_timer.GetId());
        m_timer.Start(intervalMilliseconds, wxTIMER_CONTINUOUS);
    }

    ~Receiver() override
    {
        m_timer.Stop();
        Unbind(wxEVT_TIMER, &Receiver::onTimer, this, m_timer.GetId());
    }

    bool isRunning() const { return m_timer.IsRunning(); }

    void requestTick()
    {
        // Queued events are thread-safe; a tick already asked for takes this request too.
        if (!m_tickRequested.exchange(true))
            CallAfter([this] {
                m_tickRequested = false;
                m_controller.runTick();
            });
    }

private:
    void onTimer(wxTimerEvent&) { m_controller.runTick(); }

    GUIController& m_controller;
    wxTimer m_timer;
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
