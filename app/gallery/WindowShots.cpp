// The program's dialogs as PNG files for scripts/screenshots.sh: starts the controller
// chain with the program's windows (default branding and languages beside the program),
// takes its start-up picture, opens the Options dialog and the About window from the
// frame's buttons and writes
//
//     OUT_DIR/splash.png    the start-up picture as the program opens
//     OUT_DIR/options.png   the Options dialog over the frame
//     OUT_DIR/about.png     the About window
//
// Run on an X server with a fresh HOME (the settings of this run are written there):
//
//     kv_window_shots OUT_DIR
//
// The screen is read back through Xlib (XGetImage), so no other program is needed.

#include "WXWindowFactory.h"
#include "gui/src/WXImageKit.h"

#include "app/src/KVController.h"
#include "gui/gallery/ScreenShot.h"
#include "app/src/StartupRunner.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXMessageSeam.h"
#include "gui/src/WindowAbout.h"
#include "gui/src/WindowMain.h"
#include "gui/src/WindowOptions.h"
#include "gui/src/WindowSplash.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

std::optional<ScreenShot> g_shots;

// The shown modal dialog of the type, or null.
template <typename Dialog>
Dialog* findModal()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<Dialog*>(window); dialog && dialog->IsModal() && dialog->IsShownOnScreen())
            return dialog;
    return nullptr;
}

} // namespace

class ShotsApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    // Clicks the frame's button; while its modal dialog runs, writes it to the file and ends
    // it with the answer.
    template <typename Dialog>
    void shoot(int buttonId, const std::string& file, int answer);

    // Writes the start-up picture's window (when the branding has one) to splash.png.
    void shootSplash();

    std::unique_ptr<KVController> m_controller;
    WXUtils::WXMessageSeam m_messages;
    WXWindowFactory m_windows;
};

bool ShotsApp::OnInit()
{
    UIResources::registerImageHandlers();
    Image::WXImageKit::installDefault();
    std::string failure;
    UISeams seams;
    seams.messages = &m_messages;
    seams.windows = &m_windows;
    seams.pages = &m_windows;
    m_controller = KVApp::startController({}, seams, failure);
    // The start-up picture as the program opens with it; then it goes, as it stays above
    // the frame for its time.
    shootSplash();
    WXUtils::WindowSplash::closeAll();
    auto* frame = m_controller ? dynamic_cast<WXUtils::WindowMain*>(m_controller->getMainWindow()) : nullptr;
    if (!frame) {
        std::cerr << "kv_window_shots: the program did not start: " << failure << "\n";
        g_shots->fail();
        return false;
    }
    // No question about disc writing comes between the pictures, and no shell opens anything.
    frame->setBurningProbe([] { return true; });
    frame->setOpener([](const std::string&) {});
    CallAfter([this, frame] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!frame->IsShownOnScreen() && std::chrono::steady_clock::now() < deadline)
            ScreenShot::settle(50);
        ScreenShot::settle(300);
        shoot<WXUtils::WindowOptions>(WXUtils::WindowMain::idOptions, "options.png", WXUtils::WindowOptions::kCancel);
        shoot<WXUtils::WindowAbout>(WXUtils::WindowMain::idAbout, "about.png", WXUtils::WindowAbout::kClosed);
        frame->Close(true);
    });
    return true;
}

void ShotsApp::shootSplash()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* splash = dynamic_cast<WXUtils::WindowSplash*>(window);
        if (!splash || !splash->IsShown())
            continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!splash->IsShownOnScreen() && std::chrono::steady_clock::now() < deadline)
            ScreenShot::settle(50);
        g_shots->shoot(*splash, "splash.png", 300);
        return;
    }
    std::cerr << "kv_window_shots: no start-up picture was shown\n";
    g_shots->fail();
}

template <typename Dialog>
void ShotsApp::shoot(int buttonId, const std::string& file, int answer)
{
    wxWindow* frame = dynamic_cast<wxWindow*>(m_controller->getMainWindow());
    if (!frame)
        return;
    wxTimer timer;
    bool taken = false;
    const auto started = std::chrono::steady_clock::now();
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        Dialog* dialog = findModal<Dialog>();
        if (taken || !dialog) {
            if (!taken && std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) {
                std::cerr << "kv_window_shots: no dialog for " << file << "\n";
                g_shots->fail();
                taken = true;
            }
            return;
        }
        taken = true;
        g_shots->shoot(*dialog, file, 400);
        dialog->EndModal(answer);
    });
    timer.Start(50);
    wxCommandEvent click(wxEVT_BUTTON, buttonId);
    frame->GetEventHandler()->ProcessEvent(click);
    timer.Stop();
}

int ShotsApp::OnExit()
{
    m_controller.reset();
    return wxApp::OnExit();
}

wxIMPLEMENT_APP_NO_MAIN(ShotsApp);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: kv_window_shots OUT_DIR\n";
        return 2;
    }
    g_shots.emplace("kv_window_shots", argv[1]);
    wxDisableAsserts();
    const int result = wxEntry(argc, argv);
    return g_shots->hasFailed() ? 1 : result;
}
