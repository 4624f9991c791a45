// The GUI controller: the key-sequence filter, window geometry in the settings, and the
// 50 ms tick on the toolkit's base event loop with its guard against nested ticks.

#include "AppTestSupport.h"

#include "app/src/GeometryWindow.h"
#include "app/src/HeadlessSession.h"
#include "app/src/TickCounter.h"
#include "settings/src/ConfigurationGroup.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace AppTest;
using Application::KeyPress;

class CommandRecorder : public KVController {
public:
    using KVController::KVController;
    void executeCommand(const std::string& command) override
    {
        commands.push_back(command);
        KVController::executeCommand(command);
    }
    std::vector<std::string> commands;
};

constexpr std::uint32_t kCtrlAlt = Application::kmControl | Application::kmAlt;

TEST(KeyFilter, SequencesTable)
{
    Machine machine;
    machine.standard();
    CommandRecorder controller(machine.options());

    struct Press {
        std::uint32_t modifiers;
        int key;
        bool consumed;
        std::vector<std::string> commands; // run by this press
    };
    struct Case {
        const char* name;
        std::vector<std::tuple<std::uint32_t, std::string, std::vector<std::int32_t>>> registrations;
        std::vector<Press> presses;
    };
    const Case cases[] = {
        {"Ctrl+Alt L, X, M: the command runs on M, only M is consumed",
         {{kCtrlAlt, "Lm", {'L', 'M'}}},
         {{kCtrlAlt, 'L', false, {}}, {kCtrlAlt, 'X', false, {}}, {kCtrlAlt, 'M', true, {"Lm"}}}},
        {"Control alone does not advance",
         {{kCtrlAlt, "Lm", {'L', 'M'}}},
         {{Application::kmControl, 'L', false, {}}, {Application::kmControl, 'M', false, {}},
          {kCtrlAlt, 'M', false, {}}}},
        {"two commands ending on one key run in name order, each once",
         {{kCtrlAlt, "Zeta", {'K'}}, {kCtrlAlt, "Alpha", {'J', 'K'}}},
         {{kCtrlAlt, 'J', false, {}}, {kCtrlAlt, 'K', true, {"Alpha", "Zeta"}}, {kCtrlAlt, 'K', true, {"Zeta"}}}},
        {"a sequence runs again after it completed",
         {{Application::kmAlt, "Twice", {'A', 'B'}}},
         {{Application::kmAlt, 'A', false, {}}, {Application::kmAlt, 'B', true, {"Twice"}},
          {Application::kmAlt, 'B', false, {}}, {Application::kmAlt, 'A', false, {}},
          {Application::kmAlt, 'B', true, {"Twice"}}}},
        {"no command registered", {}, {{kCtrlAlt, 'L', false, {}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (const char* name : {"Lm", "Zeta", "Alpha", "Twice"})
            controller.unregisterKeyCommand(name);
        for (const auto& [modifiers, name, keys] : test.registrations)
            controller.registerKeyCommand(modifiers, name, keys);
        for (const Press& press : test.presses) {
            controller.commands.clear();
            EXPECT_EQ(controller.filterKey(KeyPress{press.modifiers, press.key}), press.consumed)
                << "key " << char(press.key);
            EXPECT_EQ(controller.commands, press.commands) << "key " << char(press.key);
        }
    }
}

TEST(KeyFilter, RegisteringAgainRestartsProgress)
{
    Machine machine;
    machine.standard();
    CommandRecorder controller(machine.options());
    controller.registerKeyCommand(kCtrlAlt, "Cmd", {'L', 'M'});
    EXPECT_FALSE(controller.filterKey({kCtrlAlt, 'L'}));
    EXPECT_EQ(controller.findKeyCommand("Cmd")->progress, 1u);
    controller.registerKeyCommand(kCtrlAlt, "Cmd", {'L', 'M'});
    EXPECT_EQ(controller.findKeyCommand("Cmd")->progress, 0u);
    EXPECT_FALSE(controller.filterKey({kCtrlAlt, 'M'}));
    EXPECT_TRUE(controller.commands.empty());
    EXPECT_FALSE(controller.filterKey({kCtrlAlt, 'L'}));
    EXPECT_TRUE(controller.filterKey({kCtrlAlt, 'M'}));
    EXPECT_EQ(controller.commands, std::vector<std::string>{"Cmd"});
    // A key command ends in the controller's own commands: "Mount" reaches the device page.
    controller.unregisterKeyCommand("Cmd");
    EXPECT_EQ(controller.findKeyCommand("Cmd"), nullptr);
}

class StandInGeometry : public Application::GeometryWindow {
public:
    bool getNormalRectangle(int& x, int& y, int& w, int& h) const override
    {
        if (!known)
            return false;
        x = rect[0], y = rect[1], w = rect[2], h = rect[3];
        return true;
    }
    void moveTo(int x, int y) override
    {
        rect[0] = x, rect[1] = y;
        ++moves;
    }
    void resizeTo(int w, int h) override
    {
        rect[2] = w, rect[3] = h;
        ++resizes;
    }
    bool hasResizeBorder() const override { return resizable; }

    int rect[4] = {10, 20, 300, 200};
    bool known = true;
    bool resizable = true;
    int moves = 0, resizes = 0;
};

TEST(WindowGeometry, SavedAndRestored)
{
    BrandingRecipe recipe;
    recipe.extra = "group DefaultConfig\n  group Windows\n    group Branded\n      int X 1\n      int Y 2\n"
                   "      int W 3\n      int H 4\n";
    Machine machine;
    machine.standard(recipe);
    KVController controller(machine.options());

    StandInGeometry window;
    window.rect[0] = 120, window.rect[1] = 80, window.rect[2] = 640, window.rect[3] = 480;
    controller.saveWindowGeometry(window, "WindowMain");
    EXPECT_EQ(controller.getInt("Windows/WindowMain/W", 0), 640);

    StandInGeometry restored;
    controller.restoreWindowGeometry(restored, "WindowMain");
    EXPECT_EQ(std::vector<int>(restored.rect, restored.rect + 4), (std::vector<int>{120, 80, 640, 480}));

    // Without a resize border only the position is restored.
    StandInGeometry fixed;
    fixed.resizable = false;
    controller.restoreWindowGeometry(fixed, "WindowMain");
    EXPECT_EQ(std::vector<int>(fixed.rect, fixed.rect + 4), (std::vector<int>{120, 80, 300, 200}));
    EXPECT_EQ(fixed.resizes, 0);

    // X, Y and W but no H: neither moved nor resized.
    Configuration::Group& settings = controller.getSettings();
    settings.getOrCreateValue("Windows/Partial/X").setInt(5);
    settings.getOrCreateValue("Windows/Partial/Y").setInt(5);
    settings.getOrCreateValue("Windows/Partial/W").setInt(5);
    StandInGeometry partial;
    controller.restoreWindowGeometry(partial, "Partial");
    EXPECT_EQ(partial.moves + partial.resizes, 0);

    // The branding's defaults count as stored geometry.
    StandInGeometry branded;
    controller.restoreWindowGeometry(branded, "Branded");
    EXPECT_EQ(std::vector<int>(branded.rect, branded.rect + 4), (std::vector<int>{1, 2, 3, 4}));

    // An unknown rectangle stores nothing.
    StandInGeometry unknown;
    unknown.known = false;
    controller.saveWindowGeometry(unknown, "Unknown");
    EXPECT_FALSE(settings.hasGroup("Windows/Unknown"));
}

// The program's controller started on a standard machine under a session of the toolkit's
// base library, so that its timer runs.
struct TimedController {
    TimedController()
    {
        machine.standard();
        controller = start(machine, failure);
    }
    Application::HeadlessSession session;
    Machine machine;
    std::string failure;
    std::unique_ptr<KVController> controller;
};

// A tick that opens a modal window (a nested event loop) keeps receiving timer events;
// none of them may start a tick inside the running one.
TEST(Tick, TimerTicksAndAModalInATickRunsNoNestedTick)
{
    TimedController rig;
    ASSERT_TRUE(rig.session.isReady());
    ASSERT_TRUE(rig.controller) << rig.failure;
    Application::HeadlessSession& session = rig.session;
    KVController* controller = rig.controller.get();
    EXPECT_TRUE(controller->isTimerRunning());

    struct Listener : TickCounter {
        void onTick() override
        {
            ++ticks;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            if (ticks == 2) {
                // The "modal window": a nested loop until two timer events came and went.
                nestedHeld = Application::HeadlessSession::runNestedLoopUntil(
                    [this] { return controller->getSkippedTickCount() >= 2; }, 5000);
            }
            --depth;
        }
        KVController* controller = nullptr;
        int depth = 0, maxDepth = 0;
        bool nestedHeld = false;
    } listener;
    listener.controller = controller;

    EXPECT_TRUE(session.runUntil([&] { return listener.ticks >= 4; }, 10000));
    EXPECT_TRUE(listener.nestedHeld);
    EXPECT_EQ(listener.maxDepth, 1);
    EXPECT_GE(controller->getSkippedTickCount(), 2u);
    EXPECT_GE(listener.ticks, 4);
}

// A thread that asks for ticks all the time (a save reporting batch after batch) gets
// them soon, and never keeps the loop from its own timers: the session's check below runs
// on one.
TEST(Tick, TicksAskedForFromAnotherThreadComeSoonAndLeaveTheLoopItsTimers)
{
    TimedController rig;
    ASSERT_TRUE(rig.session.isReady());
    ASSERT_TRUE(rig.controller) << rig.failure;
    Application::HeadlessSession& session = rig.session;
    KVController* controller = rig.controller.get();

    struct Listener : TickCounter {
        void onTick() override
        {
            TickCounter::onTick();
            seen.store(ticks);
            // A tick with work to do: the thread asks again meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::atomic<int> seen{0};
    } listener;
    // The asking thread gives up after this many ticks: only a loop that runs nothing but
    // the asked-for ticks gets there before its check has seen the first few.
    constexpr int kGiveUpAfter = 1000;
    std::atomic<bool> stop{false};
    std::atomic<bool> gaveUp{false};
    std::thread asker([&] {
        while (!stop.load()) {
            if (listener.seen.load() >= kGiveUpAfter) {
                gaveUp = true;
                return;
            }
            controller->requestTick();
            std::this_thread::yield();
        }
    });
    const bool held = session.runUntil([&] { return listener.ticks >= 20; }, 60000);
    stop = true;
    asker.join();
    EXPECT_TRUE(held);
    EXPECT_FALSE(gaveUp) << "the loop ran " << listener.ticks << " asked-for ticks before its own timer";
    EXPECT_LT(listener.ticks, kGiveUpAfter);
}

} // namespace
