// The first page's Save of kept finds is a save like any: on the save thread while the
// window goes on, its progress on the row, a Stop that stops it (the rest stay kept), and a
// close during it that asks once, through the program's own message window too.

#include "gui/tests/GuiTestSupport.h"
#include "pages/tests/PageTestRig.h"
#include "app/src/Save/KeptFindsSave.h"
#include "app/src/Save/SaveThread.h"
#include "app/tests/AppTestSupport.h"
#include "core/src/HeldFolder.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXMessageSeam.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "pages/src/PageWelcome.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Wait.h"

#include <wx/button.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;

constexpr const char* kRun = "2024-05-06 07.08";

class WelcomeKeptSaveTest : public testing::Test, protected PageTest::Rig {
protected:
    // The save thread's jobs read this fixture's members: a test that ends early releases
    // them and stops the program here, before the members go, not in the rig's destructor.
    ~WelcomeKeptSaveTest() override
    {
        released = true;
        stop();
    }
    // Kept finds of a stopped run in the work folder, before the program starts.
    void plantKept(int count)
    {
        keptFolder = machine.path(std::string("cache/kelvane/") + kRun + " unsaved");
        fs::create_directories(keptFolder);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "File%03d.jpg", i + 1);
            std::string bytes = "kept photo " + std::to_string(i) + " ";
            bytes.resize(4000 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
            KvTest::writeWholeFile(keptFolder + "/" + name, bytes);
            photos[name] = bytes;
        }
    }
    void startWith(Application::MessageSeam* messages)
    {
        Options options = withMessages(messages);
        start(options);
        controller->setSaveDirectory(machine.path("saved"));
        // The save's jobs after its first batch wait until released: the save is caught under
        // way, its first batch saved.
        controller->setKeptFindsSaveThreadFactory([this](bool) {
            auto thread = std::make_unique<KVApp::SaveThread>(false);
            thread->setJobStartHook([this](const std::string&) {
                if (++started > static_cast<int>(KVApp::SaveThread::kFirstBatchFiles))
                    KvTest::eventually([this] { return released.load(); });
            });
            return thread;
        });
    }
    PageWelcome* welcome() const { return current<PageWelcome>(); }
    void click(wxButton* button)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    bool tickUntil(const std::function<bool()>& condition)
    {
        return pumpUntil(
            [&] {
                if (controller)
                    controller->runTick();
                return condition();
            },
            30000);
    }
    // Each photo whole in the save folder or still kept, exactly once.
    void expectEachSavedOrKept()
    {
        std::map<std::string, int> seen;
        std::error_code error;
        for (const std::string& folder : {machine.path("saved"), keptFolder})
            for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
                 it.increment(error)) {
                if (error || !it->is_regular_file())
                    continue;
                const std::string name = it->path().filename();
                EXPECT_EQ(Files::HeldFolder::partOwner(name), 0) << it->path() << " is a part file left";
                if (photos.count(name) && KvTest::readText(it->path()) == photos[name])
                    ++seen[name];
            }
        for (const auto& [name, bytes] : photos)
            EXPECT_EQ(seen[name], 1) << name;
    }

    std::string keptFolder;
    std::map<std::string, std::string> photos;
    std::atomic<int> started{0};
    std::atomic<bool> released{false};
};

// Save runs off the window's thread: the click returns at once, the row counts what is saved
// with the button reading Stop, Next is off; Stop ends it with the rest kept and said on the
// row (no notice); a second Save saves the rest into a folder of their own and tells so.
TEST_F(WelcomeKeptSaveTest, SaveRunsOnTheSaveThreadShowsItsProgressAndStopsWithTheRestKept)
{
    plantKept(30);
    AppTest::RecordingMessages messages;
    startWith(&messages);
    PageWelcome* page = welcome();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->getKeptRows()[0].count, 30u);
    const PageWelcome::KeptRow& row = page->getKeptRows()[0];

    click(row.save);
    ASSERT_TRUE(controller->isSaving()) << "the click returned with the save under way";
    ASSERT_TRUE(tickUntil([&] { return controller->getKeptFindsSave().getSavedNow() >= KVApp::SaveThread::kFirstBatchFiles; }));
    controller->runTick();
    page->OnTick();
    EXPECT_EQ(WXUtils::toUtf8(row.save->GetLabel()), "Stop");
    EXPECT_FALSE(page->CanGoNext());
    EXPECT_FALSE(row.letGo->IsEnabled());
    const std::string progress = WXUtils::toUtf8(row.text->GetLabel());
    EXPECT_NE(progress.find("16 saved so far"), std::string::npos) << progress;
    EXPECT_NE(progress.find("07.08"), std::string::npos) << progress;

    click(row.save);
    released = true;
    ASSERT_TRUE(tickUntil([&] { return !controller->isSaving(); }));
    controller->runTick();
    EXPECT_TRUE(messages.messages.empty()) << "a stop the user chose is no news";
    const KVApp::KeptFindsFolder::Outcome first = controller->getKeptFindsSave().getOutcome();
    EXPECT_GE(first.done, KVApp::SaveThread::kFirstBatchFiles);
    EXPECT_LT(first.done, 30u);
    ASSERT_EQ(controller->getKeptFindsOfStoppedRuns().size(), 1u);
    EXPECT_EQ(controller->getKeptFindsOfStoppedRuns()[0].count, 30u - first.done);
    EXPECT_EQ(page->getKeptRows()[0].count, 30u - first.done);
    EXPECT_EQ(WXUtils::toUtf8(row.save->GetLabel()), "Save");
    EXPECT_TRUE(page->CanGoNext());
    expectEachSavedOrKept();

    click(row.save);
    ASSERT_TRUE(tickUntil([&] { return !controller->isSaving(); }));
    controller->runTick();
    ASSERT_EQ(messages.messages.size(), 1u);
    const std::string told = WXUtils::toUtf8(WXUtils::fromWide(messages.messages[0]));
    EXPECT_NE(told.find(std::string(kRun) + " (2)"), std::string::npos) << told;
    EXPECT_TRUE(controller->getKeptFindsOfStoppedRuns().empty());
    EXPECT_FALSE(fs::exists(keptFolder));
    expectEachSavedOrKept();
    stop();
}

// The window's close during the save asks once; Yes stops the save, the frame closes once it
// has ended, and every photo is saved or still kept for the next start.
TEST_F(WelcomeKeptSaveTest, CloseDuringTheSaveAsksOnceAndKeepsTheRest)
{
    plantKept(30);
    AppTest::RecordingMessages messages;
    messages.answer = Application::MessageSeam::mbYes;
    startWith(&messages);
    click(welcome()->getKeptRows()[0].save);
    ASSERT_TRUE(tickUntil([&] { return started.load() > static_cast<int>(KVApp::SaveThread::kFirstBatchFiles); }));
    frame->Close();
    frame->Close();
    released = true;
    ASSERT_TRUE(tickUntil([&] { return controller->getMainWindow() == nullptr; }));
    EXPECT_EQ(messages.messages.size(), 1u) << "the close asks once";
    stop();
    expectEachSavedOrKept();
}

// The same close answered in the program's own message window, by a click on its button.
TEST_F(WelcomeKeptSaveTest, CloseDuringTheSaveAnsweredInTheMessageWindow)
{
    plantKept(30);
    WXUtils::WXMessageSeam messages;
    startWith(&messages);
    click(welcome()->getKeptRows()[0].save);
    ASSERT_TRUE(tickUntil([&] { return started.load() > static_cast<int>(KVApp::SaveThread::kFirstBatchFiles); }));
    int asked = 0;
    std::set<wxWindow*> answered;
    const auto answer = [&](wxIdleEvent& event) {
        event.Skip();
        for (wxWindow* window : wxTopLevelWindows) {
            auto* message = dynamic_cast<WXUtils::MessageWindow*>(window);
            if (!message || !message->IsModal() || answered.count(message))
                continue;
            for (const auto& [id, code] : message->getButtonCodes()) {
                if (code != WXUtils::MessageWindow::mbYes)
                    continue;
                answered.insert(message);
                ++asked;
                wxWindow* button = message->FindWindow(id);
                wxCommandEvent click(wxEVT_BUTTON, id);
                click.SetEventObject(button);
                (button ? button : message)->GetEventHandler()->AddPendingEvent(click);
            }
        }
    };
    wxTheApp->Bind(wxEVT_IDLE, answer);
    frame->Close();
    released = true;
    const bool closed = tickUntil([&] { return controller->getMainWindow() == nullptr; });
    wxTheApp->Unbind(wxEVT_IDLE, answer);
    ASSERT_TRUE(closed);
    EXPECT_EQ(asked, 1);
    stop();
    expectEachSavedOrKept();
}

} // namespace
