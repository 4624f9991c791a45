#pragma once

#include "app/src/ApplicationController.h"
#include "app/src/KeyCommand.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Utils {
class ChildExit;
}

namespace Application {

class GeometryWindow;
class GUIControllerWXEventHandler;
class MessageSeam;

// The second link of the controller chain: the 50 ms timer whose tick drives the GUI
// thread's periodic work, the key-sequence filter that turns key presses into named
// commands, the fatal-error box after start-up, and window geometry in the settings.
//
// A tick never runs inside another: a modal window opened by a tick (a question, a pause
// notice) runs a nested event loop that keeps delivering timer events, and those are
// skipped until the running tick has ended; the queues it drains are drained next time.
class GUIController : public Controller {
public:
    static constexpr int kTickIntervalMilliseconds = 50;

    explicit GUIController(const StartupOptions& options = {});
    ~GUIController() override;

    // After start-up: the message seam's fatal box, then the end of the process. During
    // the chain's construction: the start-up report (no window).
    [[noreturn]] void fatalError(const std::string& message, const std::string& code,
                                 const Translation::VariableSet& variables) override;
    using Controller::fatalError;
    // An exception that left an event handler of the toolkit's main loop. A missing
    // branding value (OEM::OEMError, raised while a window or page builds its look)
    // becomes the fatal-error report naming its path; a fatal report that already ran
    // (FatalError) needs nothing more. True for those two: the loop ends. False for any
    // other exception, which the caller hands back to the toolkit.
    bool reportLoopException(std::exception_ptr error);

    // One tick: what the controllers further down the chain do periodically.
    virtual void onTick();
    // The timer's entry: onTick unless a tick is running already. True when it ran.
    bool runTick();
    // From any thread: a tick as soon as the event loop is free, for a thread whose work
    // just ended, so that its end is taken without waiting for the timer. Requests made
    // before that tick runs make one tick.
    void requestTick();
    bool isInTick() const { return m_inTick; }
    std::uint64_t getSkippedTickCount() const { return m_skippedTicks; }
    void notifyTickListeners();
    // Whether the 50 ms timer runs (it needs the toolkit's application object).
    bool isTimerRunning() const;

    // Watches a started child process (a desktop opener) on the ticks, so that the GUI
    // thread never waits for it: once it has ended, a tick calls onEnd with its exit code
    // (Utils::ChildExit). GUI thread only. A watch still open when the controller goes is
    // dropped without a call.
    void watchChildExit(std::shared_ptr<const Utils::ChildExit> exit, std::function<void(int exitCode)> onEnd);
    std::size_t getWatchedChildCount() const { return m_watchedChildren.size(); }

    // The key-sequence filter for one key-down event: true when the press completed one
    // or more commands, which have then run (in ascending name order) and consume it.
    bool filterKey(const KeyPress& press);
    void registerKeyCommand(std::uint32_t modifiers, const std::string& name, const std::vector<std::int32_t>& keys);
    void unregisterKeyCommand(const std::string& name);
    const KeyCommand* findKeyCommand(const std::string& name) const;

    void saveWindowGeometry(const GeometryWindow& window, const std::string& name);
    void restoreWindowGeometry(GeometryWindow& window, const std::string& name);

    // The seam behind the fatal box and the modal messages; null restores the standard
    // error one. Not owned.
    void setMessageSeam(MessageSeam* seam);
    MessageSeam& getMessageSeam() const;

protected:
    // Called by the last link when the chain stands: fatal reports show the box from then on.
    void markStarted() { m_started = true; }
    bool isStarted() const { return m_started; }

private:
    struct WatchedChild {
        std::shared_ptr<const Utils::ChildExit> exit;
        std::function<void(int exitCode)> onEnd;
    };
    // Calls onEnd of every watched child that has ended, and forgets it.
    void takeEndedChildren();

    std::unique_ptr<GUIControllerWXEventHandler> m_timerHandler;
    std::vector<WatchedChild> m_watchedChildren;
    std::map<std::string, KeyCommand> m_keyCommands;
    MessageSeam* m_messageSeam = nullptr;
    bool m_inTick = false;
    bool m_tickMissed = false;
    bool m_started = false;
    std::uint64_t m_skippedTicks = 0;
};

} // namespace Application
