#pragma once

// The set-up every page test shares: a temporary machine (home, XDG folders, LANG), the
// global controller with the program's frame and pages (WXWindowFactory) on a branding file
// (the default one unless told), and, when asked, what the GUI program adds around it: its
// message window, its image caches on toolkit bitmaps, its device icons and its idle
// handler. The rig stops the wizard as the program does: frame closed, events settled,
// controller deleted.
//
//     class MyPageTest : public testing::Test, protected PageTest::Rig {
//     protected:
//         MyPageTest() { start(withMessages(&messages)); }
//         ~MyPageTest() override { stop(); } // before the fixture's own members go
//         AppTest::RecordingMessages messages;
//     };

#include "WXWindowFactory.h"
#include "app/tests/AppTestSupport.h"
#include "gui/src/WindowMain.h"

#include <wx/event.h>

#include <memory>
#include <string>

namespace KVApp {
class ScanBitmapMaker;
class DeviceIconDecoder;
} // namespace KVApp
namespace Devices {
class DeviceManager;
}

namespace PageTest {

// The program's default branding file and language folder in the build folder.
std::string defaultBrandingFile();
std::string defaultTranslationFolder();

class Rig {
public:
    struct Options {
        std::string brandingFile = defaultBrandingFile();
        // Questions and notices; null leaves the controller's default (standard error).
        Application::MessageSeam* messages = nullptr;
        // A device manager of the test's own instead of the machine's.
        Devices::DeviceManager* deviceManager = nullptr;
        // The image caches make toolkit bitmaps through this maker (as the program does).
        KVApp::ScanBitmapMaker* bitmaps = nullptr;
        KVApp::DeviceIconDecoder* deviceIcons = nullptr;
        // Every idle event of the application runs the controller's idle actions, as the
        // program's application object does; otherwise the test calls idle() itself.
        bool idleActions = false;
        // Waits until the frame is on screen.
        bool waitUntilShown = true;
        // Pumps events for this long after the frame is shown.
        int settleMilliseconds = 0;
        // Leaves the branding's start-up picture open for its time; otherwise it is closed
        // once the frame shows (it stays above the frame and would take the test's clicks).
        bool keepSplash = false;
        // SIGTERM, SIGHUP and SIGINT end the wizard as they end the program (its session
        // end), until the rig stops.
        bool sessionEndSignals = false;
        // Once such a signal has closed the frame, the idle handler (idleActions) ends the
        // wizard as the program's exit does (the controller deleted) and ends the process,
        // as the program leaves its main loop: for the kill sweep's walk.
        bool exitOnSessionEnd = false;
    };

    Rig() = default;
    virtual ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Starts the controller chain with the program's windows; the frame is shown.
    void start(const Options& options);
    void start() { start(Options{}); }
    // Closes the frame, lets pending events run and deletes the controller (idempotent).
    void stop();

    static Options withMessages(Application::MessageSeam* messages)
    {
        Options options;
        options.messages = messages;
        return options;
    }

    // Shows the page and runs the idle work it asks for (the device refresh).
    template <class Page>
    Page* show(int number)
    {
        controller->showPage(number);
        idle();
        return current<Page>();
    }
    template <class Page>
    Page* current() const
    {
        return controller ? dynamic_cast<Page*>(controller->getCurrentPage()) : nullptr;
    }
    // The controller's idle work (the program's application object calls it on idle).
    void idle();
    bool nextEnabled() const;
    std::string setting(const char* key) const;

    AppTest::Machine machine;
    WXWindowFactory factory;
    std::unique_ptr<KVController> controller;
    WXUtils::WindowMain* frame = nullptr;

private:
    void onApplicationIdle(wxIdleEvent& event);
    bool m_idleBound = false;
    bool m_signalsInstalled = false;
    bool m_exitOnSessionEnd = false;
};

} // namespace PageTest
