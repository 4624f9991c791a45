// Screenshots of the save page (at work, its question when the destination is full over it,
// and ended), the completed page (after a whole save and after an early end) and the burn
// window on the default branding, written as PNG files by scripts/screenshots.sh:
//   kv_page_shots OUT_DIR
// Runs a save of six finds into a folder deep in long names of a fresh home folder, with a
// stdio: pseudo-recorder for the burn window. Then, into the default save directory (named
// in the language) on a disk that syncs only when let: a save of twenty finds with three of
// them written and none saved yet, its stop question, its stopping and its end; the rest
// saved with a stop while the last files are in flight; the completed page after the
// language was changed on it; and the save page when the scan found nothing. Needs an X
// server (xvfb-run).

#include "WXWindowFactory.h"
#include "gui/gallery/ScreenShot.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/KVController.h"
#include "app/src/Save/SaveThread.h"
#include "app/src/Save/SavedFileList.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "app/tests/SaveSyncGate.h"
#include "core/src/File.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXMessageSeam.h"
#include "gui/src/WindowBurn.h"
#include "gui/src/WindowMain.h"
#include "gui/src/WindowSplash.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/TranslationManager.h"
#include "pages/src/PageSave.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Runs the toolkit until the condition holds, for up to 20 s; false when it never does.
bool settleUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 400 && !condition(); ++i)
        ScreenShot::settle(50);
    return condition();
}

// Answers the next question window with the answer once it shows, after taking its picture
// over the frame when a name is given.
class QuestionAnswer {
public:
    QuestionAnswer(wxWindow& frame, int answer, std::string shot) : m_frame(frame), m_answer(answer), m_shot(std::move(shot))
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { look(); });
        m_timer.Start(100);
    }
    bool answered() const { return m_answered; }

private:
    void look()
    {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* message = dynamic_cast<WXUtils::MessageWindow*>(window);
            if (!message || !message->IsModal() || !message->IsShownOnScreen())
                continue;
            m_timer.Stop();
            if (!m_shot.empty())
                shoot(m_frame, m_shot);
            m_answered = true;
            message->EndModal(m_answer);
            return;
        }
    }

    wxWindow& m_frame;
    const int m_answer;
    const std::string m_shot;
    wxTimer m_timer;
    bool m_answered = false;
};

// The page's Stop, as its button sends it.
void clickStop(PageSave& page)
{
    wxCommandEvent stop(wxEVT_BUTTON, PageSave::kStopId);
    page.GetEventHandler()->ProcessEvent(stop);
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

        takeSlowSaveShots(*controller, *frame, root);
        frame->Close(true);
        ScreenShot::settle(50);
        controller.reset();
        DiscRec::DriveService::instance().removePseudoRecorders();
        ExitMainLoop();
    }

    void takeSlowSaveShots(KVController& controller, WXUtils::WindowMain& frame, const std::string& root)
    {
        // A new result of twenty finds, saved into the default save directory.
        controller.showPage(KVController::pgWelcome);
        controller.getScanResult().clear();
        controller.setSaveDirectory(controller.getDefaultSaveDirectory());
        for (int i = 1; i <= 20; ++i)
            addItem(controller, root + "/scratch/KVslow" + std::to_string(i), std::string(kFindBytes, char('A' + i)));
        const auto page = [&controller] { return dynamic_cast<PageSave*>(controller.getCurrentPage()); };
        const auto fail = [](const char* what) {
            std::cerr << "kv_page_shots: " << what << "\n";
            g_shots->fail();
        };

        // Three files of the first batch written, none saved: the disk syncs only when let.
        {
            AppTest::SaveSyncGate gate;
            gate.install(controller);
            controller.showPage(KVController::pgSave);
            controller.onIdle();
            if (!settleUntil([&] { return gate.waiting() == 1; }))
                return fail("the slow save did not start");
            for (int file = 1; file <= 3 && file < gate.started(); ++file) {
                gate.allowWaiting();
                settleUntil([&] { return gate.passed() == file && gate.waiting() == 1; });
            }
            ScreenShot::settle(200);
            shoot(frame, "page-save-writing.png");
            // A close of the frame (its close box, Alt+F4) during the save offers to stop
            // it, its question over the page; No: the save goes on.
            {
                QuestionAnswer no(frame, WXUtils::MessageWindow::mbNo, "save-close-question.png");
                frame.Close();
                if (!no.answered())
                    return fail("the close during the save asked no question");
            }
            // Stop, with its question over the page; Yes: the save is stopping.
            {
                QuestionAnswer yes(frame, WXUtils::MessageWindow::mbYes, "save-stop-question.png");
                clickStop(*page());
                if (!yes.answered())
                    return fail("the stop asked no question");
            }
            shoot(frame, "page-save-stopping.png");
            gate.open();
            settleUntil([&] { return !controller.isSaving(); });
            controller.updateControlStates();
            shoot(frame, "page-save-stopped.png");
        }

        // The rest, into the same folder, stopped once its last file has started: every file
        // is saved, and the end says so.
        {
            AppTest::SaveSyncGate gate;
            gate.install(controller);
            const std::string folder = controller.getSaveDirectory();
            PageSave::setFolderChooser(
                [folder](wxWindow*, const wxString&, const wxString&) { return wxString::FromUTF8(folder); });
            page()->saveRestElsewhere();
            PageSave::setFolderChooser({});
            const int rest = controller.getSelectedCount();
            settleUntil([&] {
                gate.allowWaiting();
                return gate.started() == rest;
            });
            settleUntil([&] { return gate.waiting() == 1; });
            {
                QuestionAnswer yes(frame, WXUtils::MessageWindow::mbYes, std::string());
                clickStop(*page());
            }
            gate.open();
            settleUntil([&] { return !controller.isSaving(); });
            controller.updateControlStates();
            shoot(frame, "page-save-stopped-whole.png");
        }

        // The completed page, then the language changed there as the Options dialog does:
        // Open folder stays, for the folder the files are in.
        controller.showPage(KVController::pgCompleted);
        const std::string language = controller.getTranslations()->getCurrentLanguageID();
        controller.setLanguage(language == "de" ? "en" : "de");
        frame.updateTexts();
        controller.getCurrentPage()->UpdateTexts();
        controller.getCurrentPage()->UpdateContents();
        shoot(frame, "page-completed-language.png");
        controller.setLanguage(language);
        frame.updateTexts();

        // A scan that found nothing: the save page says so, under its subtitle.
        controller.showPage(KVController::pgWelcome);
        controller.getScanResult().clear();
        controller.showPage(KVController::pgSave);
        controller.onIdle();
        settleUntil([&] { return !controller.isSaving(); });
        controller.updateControlStates();
        shoot(frame, "page-save-nothing.png");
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
