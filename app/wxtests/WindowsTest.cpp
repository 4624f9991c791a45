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

#include <cstring>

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

TEST(FrameGeometry, RoundTripThroughTheSettings)
{
    Machine machine;
    machine.standard();
    KVController controller(machine.options());
    FrameCloser frames;

    wxFrame* first = frames.make(wxPoint(40, 30), wxSize(300, 200));
    WXFrameGeometry firstGeometry(*first);
    first->Show();
    ASSERT_TRUE(pumpUntil([&] { return GuiTest::isOnScreen(*first); }));
    first->SetSize(120, 90, 420, 300);
    ASSERT_TRUE(pumpUntil([&] { return rectOf(*first) == std::vector<int>{120, 90, 420, 300}; }))
        << "frame at " << rectOf(*first)[0] << "," << rectOf(*first)[1];
    // The toolkit holds the new rectangle at once, the X server once the window manager has
    // done the resize. A frame maximised before then is maximised from the size it had
    // before (its last size event says so), as no user's frame is: wait for the server.
    ASSERT_TRUE(pumpUntil([&] { return GuiTest::serverGeometry(*first).client.GetSize() == first->GetClientSize(); }))
        << "the server has the frame at " << GuiTest::serverGeometry(*first).client.GetWidth() << "x"
        << GuiTest::serverGeometry(*first).client.GetHeight();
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
    second->Show();
    ASSERT_TRUE(pumpUntil([&] { return GuiTest::isOnScreen(*second); }));
    controller.restoreWindowGeometry(secondGeometry, "WindowMain");
    EXPECT_TRUE(pumpUntil([&] { return rectOf(*second) == std::vector<int>{120, 90, 420, 300}; }));

    // No H stored: not moved.
    Configuration::Group& settings = controller.getSettings();
    for (const char* key : {"X", "Y", "W"})
        settings.getOrCreateValue(std::string("Windows/NoHeight/") + key).setInt(300);
    wxFrame* third = frames.make(wxPoint(15, 25), wxSize(200, 150));
    WXFrameGeometry thirdGeometry(*third);
    third->Show();
    ASSERT_TRUE(pumpUntil([&] { return GuiTest::isOnScreen(*third); }));
    ASSERT_TRUE(pumpUntil([&] { return rectOf(*third) == std::vector<int>{15, 25, 200, 150}; }));
    controller.restoreWindowGeometry(thirdGeometry, "NoHeight");
    settle();
    EXPECT_EQ(rectOf(*third), (std::vector<int>{15, 25, 200, 150}));

    // No resize border: the position only.
    wxFrame* fixed = frames.make(wxPoint(5, 5), wxSize(250, 180), wxDEFAULT_FRAME_STYLE & ~wxRESIZE_BORDER);
    WXFrameGeometry fixedGeometry(*fixed);
    fixed->Show();
    ASSERT_TRUE(pumpUntil([&] { return GuiTest::isOnScreen(*fixed); }));
    controller.restoreWindowGeometry(fixedGeometry, "WindowMain");
    EXPECT_TRUE(pumpUntil([&] { return rectOf(*fixed) == std::vector<int>{120, 90, 250, 180}; }))
        << rectOf(*fixed)[0] << "," << rectOf(*fixed)[1] << " " << rectOf(*fixed)[2] << "x" << rectOf(*fixed)[3];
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
