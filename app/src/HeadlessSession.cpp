#include "app/src/HeadlessSession.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <chrono>

namespace Application {

namespace {

// Runs one event loop until the condition holds or time runs out: a timer checks the
// condition 10 ms after the last check ended, and leaves the loop. A repeating timer would
// be due again at once after a check that took longer than its period (the toolkit's loop
// times it from the start of the check), and the loop would then run nothing of lower
// priority than timers, such as the toolkit's layout and resizing of windows and the idle
// events, for as long as the checks stay slow.
bool runLoop(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    if (condition())
        return true;
    wxAppTraits* traits = wxAppConsole::GetInstance() ? wxAppConsole::GetInstance()->GetTraits() : nullptr;
    if (!traits)
        return false;
    std::unique_ptr<wxEventLoopBase> loop(traits->CreateEventLoop());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    bool held = false;
    wxTimer checker;
    constexpr int kCheckMilliseconds = 10;
    checker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        held = condition();
        if (held || std::chrono::steady_clock::now() >= deadline)
            loop->Exit(0);
        else
            checker.StartOnce(kCheckMilliseconds);
    });
    checker.StartOnce(kCheckMilliseconds);
    wxEventLoopActivator activator(loop.get());
    loop->Run();
    checker.Stop();
    return held || condition();
}

} // namespace

class HeadlessSession::Impl {
public:
    Impl()
    {
        wxLog::EnableLogging(false);
        wxDisableAsserts();
        ready = wxInitialize();
    }
    ~Impl()
    {
        if (ready)
            wxUninitialize();
    }
    bool ready = false;
};

HeadlessSession::HeadlessSession() : m_impl(std::make_unique<Impl>()) {}

HeadlessSession::~HeadlessSession() = default;

bool HeadlessSession::isReady() const
{
    return m_impl->ready;
}

bool HeadlessSession::runUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    return m_impl->ready && runLoop(condition, timeoutMilliseconds);
}

bool HeadlessSession::runNestedLoopUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    return runLoop(condition, timeoutMilliseconds);
}

} // namespace Application
