/*
 * Runs the GUI thread's periodic work in ticks that never overlap, matches key sequences to
 * commands, shows fatal errors and keeps window rectangles in the settings. The timer handler
 * calls runTick, which holds m_inTick while onTick tells the listeners and then reports ended
 * child processes. A tick refused in that time leaves m_tickMissed set, and the running tick asks
 * for one more when it ends. Fatal reports depend on m_started: until it is set they go to
 * startupFailure first. Modal output goes through the seam from getMessageSeam, which is standard
 * error unless another was set.
 */
#include "app/src/GUIController.h"

#include "app/src/GUIControllerWXEventHandler.h"
#include "app/src/GeometryWindow.h"
#include "app/src/KVControllerEventHandler.h"
#include "app/src/MessageSeam.h"
#include "app/src/FatalError.h"
#include "core/src/ChildExit.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "settings/src/OEMError.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/Translation.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/VariableSet.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <utility>

namespace Application {

namespace {

constexpr const char* kLogTag = "src/GUIController";

StderrMessageSeam& stderrSeam()
{
    static StderrMessageSeam seam;
    return seam;
}

// Clears the flag when the tick ends, also by an exception.
class TickScope {
public:
    // The old value is not kept, so scopes on one flag must not nest; runTick checks the flag
    // before it makes one.
    explicit TickScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TickScope() { m_flag = false; }
    TickScope(const TickScope&) = delete;
    TickScope& operator=(const TickScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

GUIController::GUIController(const StartupOptions& options)
    : Controller(options)
{
    m_timerHandler = std::make_unique<GUIControllerWXEventHandler>(*this, kTickIntervalMilliseconds);
}

GUIController::~GUIController()
{
    // Members go in reverse order of declaration, so the handler, declared first, would go last.
    // Resetting it here stops its timers while the state a tick uses still exists.
    m_timerHandler.reset();
    m_keyCommands.clear();
}

void GUIController::fatalError(const std::string& message, const std::string& code,
                               const Translation::VariableSet& variables)
{
    if (!m_started)
        startupFailure(message);
    // The untranslated message is written out before the translation lookup and the box, so it is
    // on record even if one of those fails.
    KV_LOG(kLogTag, Log::kError) << message;
    std::cerr << message << '\n' << std::flush;

    std::string text = message;
    std::string caption = "Fatal Error";
    Translation::TranslationManager* translations = getTranslations();
    Translation::Translation* current = translations ? translations->getCurrentTranslation() : nullptr;
    if (current) {
        // A code "X" looks up "FatalError.X"; with an empty code or no such string the caller's
        // message stays as the text.
        if (!code.empty() && current->hasString("FatalError." + code))
            text = translations->getString(variables, "FatalError." + code);
        if (current->hasString("FatalError.Caption"))
            caption = translations->getString(variables, "FatalError.Caption");
    }
    markFailed();
    MessageSeam& seam = getMessageSeam();
    seam.showFatalError(Utils::utf8ToWide(text), Utils::utf8ToWide(caption));
    seam.endProcess(1);
    // Reached when the seam's endProcess returns. The throw keeps the [[noreturn]] promise.
    throw FatalError(message);
}

bool GUIController::reportLoopException(std::exception_ptr error)
{
    // Rethrowing is the way to sort an exception_ptr by type; the handlers below pick the case.
    try {
        std::rethrow_exception(error);
    } catch (const OEM::OEMError& missing) {
        // The leading space belongs to the path: "A/B" gives "lacks A/B (...)", an empty path
        // gives "lacks a value (...)".
        const std::string path = missing.getPath().empty() ? std::string() : " " + missing.getPath();
        // fatalError leaves by a FatalError if the process goes on, and that must not escape from
        // here: the report is done and the answer is true.
        try {
            fatalError("The branding file lacks" + (path.empty() ? std::string(" a value") : path) + " ("
                           + missing.what() + ")",
                       std::string(), Translation::VariableSet::empty());
        } catch (const FatalError&) {
        }
        return true;
    } catch (const FatalError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void GUIController::onTick()
{
    notifyTickListeners();
    takeEndedChildren();
}

void GUIController::watchChildExit(std::shared_ptr<const Utils::ChildExit> exit,
                                   std::function<void(int exitCode)> onEnd)
{
    // A null exit or an empty function is dropped here, so takeEndedChildren can use both without
    // a check.
    if (exit && onEnd)
        m_watchedChildren.push_back(WatchedChild{std::move(exit), std::move(onEnd)});
}

void GUIController::takeEndedChildren()
{
    if (m_watchedChildren.empty())
        return;
    // Taken out first: a call may watch another child.
    const auto ended = std::stable_partition(m_watchedChildren.begin(), m_watchedChildren.end(),
                                             [](const WatchedChild& child) { return !child.exit->hasEnded(); });
    // The partition leaves running children in front and ended ones behind, each group in the
    // order watched: A running, B ended, C running, D ended becomes A C, then B D, and B is called
    // before D.
    std::vector<WatchedChild> calls(std::make_move_iterator(ended), std::make_move_iterator(m_watchedChildren.end()));
    m_watchedChildren.erase(ended, m_watchedChildren.end());
    for (WatchedChild& child : calls)
        child.onEnd(child.exit->exitCode());
}

bool GUIController::runTick()
{
    if (m_inTick) {
        // The counter grows with each refused tick while the flag only notes that there was one,
        // so twenty refusals during a modal window lead to a single extra tick.
        ++m_skippedTicks;
        m_tickMissed = true;
        return false;
    }
    {
        // The inner block ends the scope, and so clears m_inTick, before the follow-up tick is
        // requested.
        TickScope scope(m_inTick);
        onTick();
    }
    // A tick skipped meanwhile (a modal window's nested loop) runs now, not a timer period later.
    if (std::exchange(m_tickMissed, false))
        requestTick();
    return true;
}

void GUIController::requestTick()
{
    // The handler is gone once the destructor has reset it; a request made then does nothing.
    if (m_timerHandler)
        m_timerHandler->requestTick();
}

void GUIController::notifyTickListeners()
{
    notifyListeners([](ControllerEventHandler& listener) {
        if (auto* wizardListener = dynamic_cast<KVControllerEventHandler*>(&listener))
            wizardListener->onTick();
    });
}

bool GUIController::isTimerRunning() const
{
    return m_timerHandler && m_timerHandler->isRunning();
}

bool GUIController::filterKey(const KeyPress& press)
{
    if (m_keyCommands.empty())
        return false;
    // Commands run only after the loop, since one may register or unregister key commands and so
    // change the map being walked.
    std::set<std::string> completed;
    // Each command keeps its own progress, so one press can advance several. A press that does not
    // fit leaves the progress as it is: with keys {65, 66}, the presses 65, 67, 66 complete the
    // command.
    for (auto& [name, command] : m_keyCommands) {
        if (command.modifiers != press.modifiers || command.progress >= command.keys.size()
            || command.keys[command.progress] != press.keyCode)
            continue;
        if (++command.progress == command.keys.size()) {
            completed.insert(name);
            command.progress = 0;
        }
    }
    for (const std::string& name : completed)
        executeCommand(name);
    return !completed.empty();
}

void GUIController::registerKeyCommand(std::uint32_t modifiers, const std::string& name,
                                       const std::vector<std::int32_t>& keys)
{
    // Registering a name again replaces its command and restarts its progress; with an empty key
    // list it just removes the command.
    unregisterKeyCommand(name);
    if (keys.empty())
        return;
    m_keyCommands[name] = KeyCommand{modifiers, name, keys, 0};
}

void GUIController::unregisterKeyCommand(const std::string& name)
{
    m_keyCommands.erase(name);
}

// The pointer leads into the map and holds until the name is unregistered or registered again.
const KeyCommand* GUIController::findKeyCommand(const std::string& name) const
{
    const auto found = m_keyCommands.find(name);
    return found == m_keyCommands.end() ? nullptr : &found->second;
}

void GUIController::saveWindowGeometry(const GeometryWindow& window, const std::string& name)
{
    int x = 0, y = 0, width = 0, height = 0;
    // With no normal rectangle known, the values stored earlier stay untouched.
    if (!window.getNormalRectangle(x, y, width, height))
        return;
    Configuration::Group& group = getSettings().getOrCreateGroup("Windows/" + name);
    group.getOrCreateValue("X").setInt(x);
    group.getOrCreateValue("Y").setInt(y);
    group.getOrCreateValue("W").setInt(width);
    group.getOrCreateValue("H").setInt(height);
}

void GUIController::restoreWindowGeometry(GeometryWindow& window, const std::string& name)
{
    const std::string base = "Windows/" + name + "/";
    // All four values must be present as integers; otherwise the window keeps its place and size,
    // so the default 0 below is not used.
    if (!hasInt(base + "X") || !hasInt(base + "Y") || !hasInt(base + "W") || !hasInt(base + "H"))
        return;
    window.moveTo(getInt(base + "X", 0), getInt(base + "Y", 0));
    if (window.hasResizeBorder())
        window.resizeTo(getInt(base + "W", 0), getInt(base + "H", 0));
}

void GUIController::setMessageSeam(MessageSeam* seam)
{
    m_messageSeam = seam;
}

MessageSeam& GUIController::getMessageSeam() const
{
    return m_messageSeam ? *m_messageSeam : stderrSeam();
}

} // namespace Application
