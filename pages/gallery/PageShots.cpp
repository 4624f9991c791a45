// Screenshots of the save page (at work, its question when the destination is full over it,
// and ended), the completed page (after a whole save and after an early end) and the burn
// window on the default branding, written as PNG files by scripts/screenshots.sh:
//   kv_page_shots OUT_DIR
// Runs a save of six finds into a folder deep in long names of a fresh home folder, with a
// stdio: pseudo-recorder for the burn window. Needs an X server (xvfb-run).

#include "WXWindowFactory.h"
#include "gui/gallery/ScreenShot.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/KVController.h"
#include "app/src/SaveThread.h"
#include "app/src/SavedFileList.h"
#include "app/src/ScanResult.h"
#include "app/src/ScanResultItem.h"
#include "app/src/ScanThreadEvent.h"
#include "core/src/File.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXMessageSeam.h"
#include "gui/src/WindowBurn.h"
#include "gui/src/WindowMain.h"
#include "gui/src/WindowSplash.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "pages/src/PageSave.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

namespace {

std::optional<ScreenShot> g_shots;

// The finds the save writes, and the size of each.
constexpr int kSavedFinds = 6;
constexpr std::size_t kFindBytes = 40000;
// The save thread's fault draws: none, and a full destination.
constexpr std::uint64_t kNoFault = 50;
constexpr std::uint64_t kOutOfSpace = 0;

void shoot(wxWindow& window, const std::string& name)
{
    g_shots->shoot(window, name, 400);
}

void addItem(KVController& controller, const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    KVApp::ScanThreadEventFileRecoverableContent found;
    found.fileType = static_cast<std::int32_t>(FileInf::ftPNG);
    found.scratchPath = path;
    found.size = bytes.size();
    controller.getScanResult().handleEvent(found);
    KVApp::ScanThreadEventFileRecoveryCompleted completed;
    completed.scratchPath = path;
    completed.fileInfo = std::make_unique<FileInf::FileInfo>();
    completed.fileInfo->setFileType(FileInf::ftPNG);
    completed.fileInfo->setFileSize(bytes.size());
    auto file = std::make_unique<Files::File>(path);
    file->open(false);
    completed.scratchFile = std::move(file);
    controller.getScanResult().handleEvent(completed);
    controller.getScanResult().findItem(path)->setSelected(true);
}

class ShotsApp : public wxApp {
public:
    bool OnInit() override
    {
        UIResources::registerImageHandlers();
        CallAfter([this] { takeShots(); });
        return true;
    }

private:
    void takeShots()
    {
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        Application::StartupOptions options;
        options.brandingFile = (self.parent_path() / "KV5.OEM").string();
        options.translationFolder = (self.parent_path() / "lng").string();
        const std::string root = std::getenv("HOME");
        std::filesystem::create_directories(root + "/scratch");
        std::filesystem::create_directories(root + "/discs");
        std::string error;
        DiscRec::DriveService::instance().setRealDrivesEnabled(false);
        DiscRec::DriveService::instance().addPseudoRecorder("stdio:" + root + "/discs,sectors=2295104", error);
        UISeams seams;
        seams.windows = &m_factory;
        seams.pages = &m_factory;
        seams.messages = &m_messages;
        auto controller = std::make_unique<KVController>(options, seams);
        // The start-up picture stays above the frame for its time: not in these pictures.
        WXUtils::WindowSplash::closeAll();
        auto* frame = dynamic_cast<WXUtils::WindowMain*>(controller->getMainWindow());
        // A destination deep in long folder names, as users choose them: wider than the
        // page's line for it.
        const std::string destination = root + "/Pictures/Recovered from the memory card of the summer holiday at the lake with Ann and Bob";
        std::filesystem::create_directories(destination);
        controller->setSaveDirectory(destination);
        // Finds large enough that the save is seen at work.
        for (int i = 1; i <= kSavedFinds; ++i)
            addItem(*controller, root + "/scratch/KV" + std::to_string(i), std::string(kFindBytes, char('a' + i)));

        // The save at work: its third file finds the destination full (a fault the save
        // thread is made to fake), so the question of a full destination comes over the page
        // with two files saved. The picture of the question is taken, the save is held and
        // the question answered with "Try again": the page as it shows a save at work is
        // taken, and the save goes on to its end.
        auto draws = std::make_shared<std::deque<std::uint64_t>>(std::size_t(2), kNoFault);
        draws->push_back(kOutOfSpace);
        controller->setSaveThreadFactory([draws](bool) {
            auto made = std::make_unique<KVApp::SaveThread>(true);
            made->setRandomSource([draws] {
                if (draws->empty())
                    return kNoFault;
                const std::uint64_t draw = draws->front();
                draws->pop_front();
                return draw;
            });
            return made;
        });
        bool asked = false;
        wxTimer answer;
        answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* message = dynamic_cast<WXUtils::MessageWindow*>(window);
                if (!message || !message->IsModal() || !message->IsShownOnScreen())
                    continue;
                answer.Stop();
                asked = true;
                shoot(*frame, "save-question.png");
                // Held: the file is tried again once the save goes on.
                controller->pauseSave();
                message->EndModal(WXUtils::MessageWindow::mbOk);
                return;
            }
        });
        answer.Start(200);
        controller->showPage(KVController::pgSave);
        controller->onIdle();
        for (int i = 0; i < 400 && !asked && controller->isSaving(); ++i)
            ScreenShot::settle(50);
        answer.Stop();
        if (!asked) {
            std::cerr << "kv_page_shots: the save asked no question\n";
            g_shots->fail();
        }
        shoot(*frame, "page-save-running.png");
        controller->resumeSave();
        for (int i = 0; i < 400 && controller->isSaving(); ++i)
            ScreenShot::settle(50);
        controller->updateControlStates();
        shoot(*frame, "page-save-ended.png");

        controller->showPage(KVController::pgCompleted);
        shoot(*frame, "page-completed.png");

        controller->refreshRecorders();
        auto* burn = new WXUtils::WindowBurn(frame);
        burn->prepare(controller->getSavedFiles());
        burn->Show();
        shoot(*burn, "window-burn.png");
        burn->finish();
        burn->Destroy();
        ScreenShot::settle(50);

        // Two more finds that the save did not reach: the completed page of an early end.
        for (int i = kSavedFinds + 1; i <= kSavedFinds + 2; ++i)
            addItem(*controller, root + "/scratch/KV" + std::to_string(i), std::string(1000 * i, 'y'));
        controller->showPage(KVController::pgWelcome);
        controller->showPage(KVController::pgCompleted);
        shoot(*frame, "page-completed-early.png");
        frame->Close(true);
        ScreenShot::settle(50);
        controller.reset();
        DiscRec::DriveService::instance().removePseudoRecorders();
        ExitMainLoop();
    }

    WXWindowFactory m_factory;
    WXUtils::WXMessageSeam m_messages;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(ShotsApp);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: kv_page_shots OUT_DIR\n";
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    g_shots.emplace("kv_page_shots", argv[1]);
    // A fresh home: the settings and the saved files of this run go there.
    char home[] = "/tmp/kv-page-shots-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    int toolkitArgc = 1;
    // As in the program: a toolkit assertion must not open its dialog over the windows
    // being photographed.
    wxDisableAsserts();
    const int result = wxEntry(toolkitArgc, argv);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result != 0 ? result : (g_shots->hasFailed() ? 1 : 0);
}
