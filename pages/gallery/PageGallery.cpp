// The page gallery: the program's frame on the type-and-brand page and on the device page,
// and the device image dialog during a copy, on the default branding, written as PNG
// files into the folder given as argument. Run on an X server with a fresh home
// (scripts/screenshots.sh runs it under xvfb-run):
//
//     kv_page_gallery OUT_DIR
//
// The branding and the translations are those beside the program. The screen is read
// back through Xlib (XGetImage), so no other program is needed.

#include "WXDeviceIconDecoder.h"
#include "WXWindowFactory.h"
#include "app/src/KVController.h"
#include "gui/gallery/ScreenShot.h"
#include "app/src/MessageSeam.h"
#include "devices/src/BackupThread.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/DialogSave.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

std::optional<ScreenShot> g_shots;

// Messages go to standard output: the gallery answers nothing.
class PrintedMessages : public Application::MessageSeam {
public:
    int showMessage(const std::u16string& message, const std::u16string&, int, void*) override
    {
        std::cout << "message: " << WXUtils::toUtf8(WXUtils::fromWide(message)) << "\n";
        return mbOk;
    }
    void showFatalError(const std::u16string& message, const std::u16string&) override
    {
        std::cerr << "kv_page_gallery: " << WXUtils::toUtf8(WXUtils::fromWide(message)) << "\n";
    }
    void endProcess(int exitCode) override { std::_Exit(exitCode); }
};

// The dialog copying slowly, so that it can be seen at work.
class SlowDialog : public DialogSave {
public:
    using DialogSave::DialogSave;

protected:
    std::unique_ptr<Devices::BackupThread> createThread(const std::string& path) override
    {
        const KV::DeviceReference* device = KVController::getInstance()->findSelectedDevice();
        if (!device || !device->getDevice())
            return nullptr;
        Devices::BackupThread::Options options;
        options.overwrite = true;
        options.maxBytesPerSecond = 2 << 20;
        return std::make_unique<Devices::BackupThread>(*device->getDevice(), path, options);
    }
};

} // namespace

class PageGalleryApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    void takePictures();

    PrintedMessages m_messages;
    WXWindowFactory m_windows;
    WXDeviceIconDecoder m_icons;
    std::unique_ptr<KVController> m_controller;
    std::string m_work;
};

bool PageGalleryApp::OnInit()
{
    UIResources::registerImageHandlers();
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    Application::StartupOptions options;
    options.brandingFile = (self.parent_path() / "KV5.OEM").string();
    options.translationFolder = (self.parent_path() / "lng").string();
    UISeams seams;
    seams.windows = &m_windows;
    seams.pages = &m_windows;
    seams.messages = &m_messages;
    m_controller = std::make_unique<KVController>(options, seams);
    m_controller->setDeviceIconDecoder(&m_icons);
    if (!m_controller->getMainWindow()) {
        std::cerr << "kv_page_gallery: the main window did not open\n";
        g_shots->fail();
        return false;
    }
    // The deferred page actions (the device refresh) run on idle, as in the program.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        if (m_controller)
            m_controller->onIdle();
    });
    m_work = g_shots->getFolder() + "/.gallery-work";
    std::filesystem::create_directories(m_work, error);
    CallAfter([this] { takePictures(); });
    return true;
}

void PageGalleryApp::takePictures()
{
    auto* frame = dynamic_cast<WXUtils::WindowMain*>(m_controller->getMainWindow());
    ScreenShot::settle(400);
    m_controller->setCategoryEnabled(0, true);
    m_controller->setCategoryEnabled(1, true);
    m_controller->setSelectedBrand("Canon");
    m_controller->showPage(1);
    g_shots->shoot(*frame, "page-typebrand.png", 600);

    // An image file stands in for a card, so the page shows the same rows everywhere.
    const std::string image = m_work + "/card.img";
    std::ofstream(image, std::ios::binary).write(std::string(16 << 20, '\0').data(), 16 << 20);
    if (const KV::DeviceReference* device = m_controller->addImageFileDevice(image))
        m_controller->setSelectedDevice(device->getIdentifier());
    m_controller->showPage(2);
    g_shots->shoot(*frame, "page-device.png", 800);

    SlowDialog dialog(frame);
    wxTimer timer;
    bool taken = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (taken || !dialog.IsShownOnScreen())
            return;
        taken = true;
        g_shots->shoot(dialog, "dialog-save.png", 1500);
        wxCommandEvent cancel(wxEVT_BUTTON, DialogSave::idCancel);
        cancel.SetEventObject(dialog.getCancelButton());
        dialog.getCancelButton()->GetEventHandler()->ProcessEvent(cancel);
    });
    timer.Start(50);
    dialog.startBackup(m_work + "/Backup.IMG");
    timer.Stop();
    if (!taken) {
        std::cerr << "kv_page_gallery: the device image dialog did not show\n";
        g_shots->fail();
    }
    frame->Close(true);
}

int PageGalleryApp::OnExit()
{
    m_controller.reset();
    std::error_code error;
    std::filesystem::remove_all(m_work, error);
    return wxApp::OnExit();
}

wxIMPLEMENT_APP_NO_MAIN(PageGalleryApp);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: kv_page_gallery OUT_DIR\n";
        return 2;
    }
    g_shots.emplace("kv_page_gallery", argv[1]);
    // As in the program: a toolkit assertion must not open its dialog over the windows
    // being photographed.
    wxDisableAsserts();
    const int result = wxEntry(argc, argv);
    return g_shots->hasFailed() ? 1 : result;
}
