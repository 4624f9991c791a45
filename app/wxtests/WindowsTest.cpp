// The controller with real windows on an X server (run under xvfb-run): window geometry of
// a plain frame through the settings, and a modal dialog opened inside a tick.

#include "AppTestSupport.h"
#include "WXFrameGeometry.h"
#include "gui/tests/GuiTestSupport.h"

#include "app/src/HeadlessSession.h"
#include "app/src/TickCounter.h"
#include "settings/src/ConfigurationGroup.h"
#include "testsupport/Prerequisites.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace AppTest;

bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 5000)
{
    return Application::HeadlessSession::runNestedLoopUntil(condition, timeoutMilliseconds);
}

// Lets the server and the toolkit handle what is pending.
void settle()
{
    pumpUntil([] { return false; }, 300);
}

std::vector<int> rectOf(const wxTopLevelWindow& window)
{
    const wxRect rect = window.GetRect();
    return {rect.x, rect.y, rect.width, rect.height};
}

// Frames are destroyed through the toolkit; this closes them at the end of a test.
struct FrameCloser {
    std::vector<wxFrame*> frames;
    wxFrame* make(const wxPoint& position, const wxSize& size, long style = wxDEFAULT_FRAME_STYLE)
    {
        frames.push_back(new wxFrame(nullptr, wxID_ANY, "Kelvane test", position, size, style));
        return frames.back();
    }
    ~FrameCloser()
    {
        for (wxFrame* frame : frames)
            frame->Destroy();
        settle();
    }
};

// The toolkit's rectangle of a frame and the one the X server shows, for failure messages.
std::string describe(const wxTopLevelWindow& frame)
{
    const auto text = [](const wxRect& rect) {
        return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
               std::to_string(rect.height);
    };
    const GuiTest::ServerGeometry shown = GuiTest::serverGeometry(frame);
    return "the toolkit has the frame at " + text(frame.GetRect()) + ", the server at " + text(shown.frame) +
           (shown.managed ? " (managed)" : " (not managed)") + shown.problem;
}

// A loop that waits on a condition slower than its check period still runs what the toolkit
// does at a lower priority than timers: here the sizing of a frame just shown, which stayed
// at the toolkit's first tiny size for as long as the checks went on.
TEST(NestedLoop, ASlowConditionLeavesTheToolkitItsTurnToSizeAWindow)
{
    const bool windowManager = GuiTest::hasWindowManager();
    FrameCloser frames;
    wxFrame* frame = frames.make(wxPoint(40, 30), wxSize(300, 200));
    frame->Show();
    int checks = 0;
    EXPECT_TRUE(pumpUntil(
        [&] {
            ++checks;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            // Its size asked for, give or take what the toolkit makes of the manager's
            // borders (it keeps what it learnt of them from frames before), on the server.
            const GuiTest::ServerGeometry shown = GuiTest::serverGeometry(*frame);
            const wxSize size = frame->GetSize();
            return std::abs(size.x - 300) <= 10 && std::abs(size.y - 200) <= 10 && shown.frame.GetSize() == size &&
                   shown.managed == windowManager;
        },
        5000))
        << describe(*frame) << " after " << checks << " checks";
}

// Shows a frame and waits until the window manager, where there is one, has taken it (put
// its frame around it). A frame moved or resized before then, while the toolkit still waits
// for the manager's answer to the map, can end with the server and the toolkit at odds on a
// loaded machine; no user moves a frame that is not on the screen yet.
bool showAndWaitForTheManager(wxFrame& frame, bool windowManager)
{
    frame.Show();
    return pumpUntil([&] {
        return GuiTest::isOnScreen(frame) && (!windowManager || GuiTest::serverGeometry(frame).managed);
    });
}

TEST(FrameGeometry, RoundTripThroughTheSettings)
{
    Machine machine;
    machine.standard();
    KVController controller(machine.options());
    FrameCloser frames;
    const bool windowManager = GuiTest::hasWindowManager();

    wxFrame* first = frames.make(wxPoint(40, 30), wxSize(300, 200));
    WXFrameGeometry firstGeometry(*first);
    ASSERT_TRUE(showAndWaitForTheManager(*first, windowManager)) << describe(*first);
    first->SetSize(120, 90, 420, 300);
    // The toolkit holds the new rectangle at once, the X server once the window manager has
    // done the move and the resize. A frame maximised before then is maximised from the size
    // it had before (its last size event says so), as no user's frame is: wait for the server.
    ASSERT_TRUE(pumpUntil([&] {
        return rectOf(*first) == std::vector<int>{120, 90, 420, 300} && GuiTest::isPlaced(*first, windowManager);
    })) << describe(*first);
    controller.saveWindowGeometry(firstGeometry, "WindowMain");
    EXPECT_EQ(controller.getInt("Windows/WindowMain/X", -1), 120);
    EXPECT_EQ(controller.getInt("Windows/WindowMain/Y", -1), 90);
    EXPECT_EQ(controller.getInt("Windows/WindowMain/W", -1), 420);
    EXPECT_EQ(controller.getInt("Windows/WindowMain/H", -1), 300);

    // A maximised frame still saves the rectangle it returns to (when the server maximises).
    first->Maximize();
    if (pumpUntil([&] { return first->IsMaximized(); }, 1000)) {
        controller.saveWindowGeometry(firstGeometry, "Maximised");
        EXPECT_EQ(controller.getInt("Windows/Maximised/W", -1), 420);
        EXPECT_EQ(controller.getInt("Windows/Maximised/H", -1), 300);
    }

    wxFrame* second = frames.make(wxPoint(10, 10), wxSize(200, 150));
    WXFrameGeometry secondGeometry(*second);
    ASSERT_TRUE(showAndWaitForTheManager(*second, windowManager)) << describe(*second);
    controller.restoreWindowGeometry(secondGeometry, "WindowMain");
    EXPECT_TRUE(pumpUntil([&] {
        return rectOf(*second) == std::vector<int>{120, 90, 420, 300} && GuiTest::isPlaced(*second, windowManager);
    })) << describe(*second);

    // No H stored: not moved from where the window manager put it (its frame or its client
    // area at the point asked for, as the manager chooses).
    Configuration::Group& settings = controller.getSettings();
    for (const char* key : {"X", "Y", "W"})
        settings.getOrCreateValue(std::string("Windows/NoHeight/") + key).setInt(300);
    wxFrame* third = frames.make(wxPoint(15, 25), wxSize(200, 150));
    WXFrameGeometry thirdGeometry(*third);
    ASSERT_TRUE(showAndWaitForTheManager(*third, windowManager)) << describe(*third);
    ASSERT_TRUE(pumpUntil([&] { return GuiTest::isPlaced(*third, windowManager); })) << describe(*third);
    const std::vector<int> placed = rectOf(*third);
    controller.restoreWindowGeometry(thirdGeometry, "NoHeight");
    settle();
    EXPECT_EQ(rectOf(*third), placed);

    // No resize border: the position only. Its size is the manager's (a frame without a
    // resize border may get a thinner one).
    wxFrame* fixed = frames.make(wxPoint(5, 5), wxSize(250, 180), wxDEFAULT_FRAME_STYLE & ~wxRESIZE_BORDER);
    WXFrameGeometry fixedGeometry(*fixed);
    ASSERT_TRUE(showAndWaitForTheManager(*fixed, windowManager)) << describe(*fixed);
    ASSERT_TRUE(pumpUntil([&] { return GuiTest::isPlaced(*fixed, windowManager); })) << describe(*fixed);
    const wxSize size = fixed->GetSize();
    controller.restoreWindowGeometry(fixedGeometry, "WindowMain");
    EXPECT_TRUE(pumpUntil([&] {
        return rectOf(*fixed) == std::vector<int>{120, 90, size.x, size.y} && GuiTest::isPlaced(*fixed, windowManager);
    })) << describe(*fixed);
}

TEST(ModalInTick, RunsNoNestedTick)
{
    Machine machine;
    machine.standard();
    KVController controller(machine.options());
    ASSERT_TRUE(controller.isTimerRunning());

    struct Listener : TickCounter {
        void onTick() override
        {
            ++ticks;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            if (ticks == 2) {
                wxDialog dialog(nullptr, wxID_ANY, "Pause notice");
                wxTimer closer;
                // Open for ten tick intervals. GLib does not re-enter a timer source that is
                // dispatching, so on GTK no tick event arrives meanwhile; the guard covers
                // the loops that do deliver them (the base library's, see GUIControllerTest).
                int checks = 0;
                closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                    if (++checks >= 25 && dialog.IsModal())
                        dialog.EndModal(wxID_OK);
                });
                closer.Start(20);
                modalResult = dialog.ShowModal();
                closer.Stop();
            }
            --depth;
        }
        KVController* controller = nullptr;
        int depth = 0, maxDepth = 0, modalResult = 0;
    } listener;
    listener.controller = &controller;

    EXPECT_TRUE(pumpUntil([&] { return listener.ticks >= 4; }));
    EXPECT_EQ(listener.modalResult, wxID_OK);
    EXPECT_EQ(listener.maxDepth, 1);
    EXPECT_GE(listener.ticks, 4) << "ticks go on after the modal window";
}

} // namespace

class WindowsTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(WindowsTestApp);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    const bool noXvfb = argc > 1 && std::strcmp(argv[1], "--no-xvfb") == 0;
    if (noXvfb || !display || !*display) {
        std::cerr << "app_gui_tests: no X display (run under xvfb-run; scripts/setup.sh installs xvfb)\n";
        return KvTest::prerequisitesRequired() ? 1 : 0;
    }
    wxDisableAsserts();
    wxApp::SetInstance(new WindowsTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::cerr << "app_gui_tests: the GUI toolkit did not start\n";
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
