// The completed page in the program's frame: its look and texts, Burn offered only with disc
// recording, Open through a recording opener program, Restart back to page 0 with an empty
// result, and Burn running the burn window over the saved files.

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "app/src/Burn/SavedFileSource.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/MessageSeam.h"
#include "app/src/Save/SavedFileList.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "app/tests/AppTestSupport.h"
#include "core/src/File.h"
#include "core/src/ShellOpen.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "pages/src/PageCompleted.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "testsupport/FileBytes.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace GuiTest;
using WXUtils::WindowMain;

// Runs the page in the program's frame, with messages recorded and answered by the test instead of
// a person. What the page does outside itself (the check for recorders, opening a folder, the burn
// window) goes through seams that a test can replace. They are static and outlive the page, so the
// destructor puts the defaults back; otherwise the next test would call lambdas whose captured
// locals are gone.
class CompletedPageTest : public testing::Test, protected PageTest::Rig {
protected:
    CompletedPageTest()
    {
        Options options = withMessages(&messages);
        options.waitUntilShown = false;
        start(options);
    }
    ~CompletedPageTest() override
    {
        PageCompleted::setSeams({});
        stop();
    }
    // Gives null when the current page is of another kind, so the tests check the result before
    // they use it.
    PageCompleted* showCompleted()
    {
        controller->showPage(KVController::pgCompleted);
        return dynamic_cast<PageCompleted*>(controller->getCurrentPage());
    }
    // The event is handled before click() returns. A command event climbs from the button to its
    // parents, so a handler in the page gets it as well; the id and the event object tell which
    // button it was.
    static void click(wxWindow* button)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }

    AppTest::RecordingMessages messages;
};

TEST_F(CompletedPageTest, LooksTextsAndNoWayBack)
{
    // A find saved into the dated folder: the run's plain end.
    const std::string folder = controller->getSaveFolderPath();
    std::filesystem::create_directories(folder);
    KVApp::ScanResultItem* saved = AppTest::addCompletedItem(controller->getScanResult(), machine.path("KV1"), "bytes",
                                                             FileInf::ftPNG);
    // No save runs here and File001.PNG is not written: handing the saved path to
    // deleteScratchFile stands for the save.
    saved->deleteScratchFile(folder + "/File001.PNG");
    PageCompleted* page = showCompleted();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetId(), PageCompleted::kPageId);
    EXPECT_TRUE(page->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    EXPECT_EQ(page->getInfoText()->GetLabel(), "The recovery is finished.");
    EXPECT_EQ(page->getBurnLabel()->GetLabel(), "Write to disc");
    // The width comes from the brand's settings. With the smallest and the largest width both set
    // to it, the left area cannot grow or shrink with the window.
    const int left = UIResources::intOf(controller->getOEMValue("UI/Config/Completed/LeftAreaWidth"));
    EXPECT_EQ(page->getLeftArea()->GetMinSize().x, left);
    EXPECT_EQ(page->getLeftArea()->GetMaxSize().x, left);
    EXPECT_TRUE(page->getOpenButton()->GetBitmapLabel().IsOk());
    // The page's answers and the frame's buttons must agree: no way back means Previous is off,
    // while Next stays on.
    EXPECT_FALSE(page->CanGoBack());
    EXPECT_TRUE(page->CanGoNext());
    EXPECT_FALSE(frame->getButton(WindowMain::idPrevious)->IsEnabled());
    EXPECT_TRUE(frame->getButton(WindowMain::idNext)->IsEnabled());
    // Looks and texts again add nothing.
    const std::size_t children = page->GetChildren().size();
    page->CreateControls();
    page->UpdateTexts();
    EXPECT_EQ(page->GetChildren().size(), children);
}

TEST_F(CompletedPageTest, BurnIsOfferedOnlyWithDiscRecording)
{
    for (const bool available : {true, false}) {
        PageCompleted::Seams seams;
        // Captured by value, since the seam stays set after this pass of the loop and its variable
        // have ended.
        seams.burnAvailable = [available] { return available; };
        PageCompleted::setSeams(seams);
        PageCompleted* page = showCompleted();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->getBurnButton()->IsEnabled(), available);
        EXPECT_EQ(page->getBurnLabel()->IsEnabled(), available);
        // A disabled caption is drawn faded, not in the caption style's colour.
        EXPECT_EQ(page->getBurnLabel()->getDrawnTextColour() == controller->getStyleTextColor("ButtonLabel"),
                  available);
        EXPECT_TRUE(page->getOpenButton()->IsEnabled());
        EXPECT_TRUE(page->getRestartButton()->IsEnabled());
        // Leaves the page, so that the next showCompleted() shows it anew under the new seams.
        controller->showPage(KVController::pgNone);
    }
    // The real back end: libburn and libisofs initialise here. Without a recorder there is
    // nothing to write with; a recorder (a stdio: pseudo-recorder) makes Burn available.
    DiscRec::DriveService& service = DiscRec::DriveService::instance();
    // Keeps out the drives of the machine the test runs on; with one of them, "no recorder" would
    // not hold.
    service.setRealDrivesEnabled(false);
    service.removePseudoRecorders();
    // Empty seams bring back the page's own check, so from here on Burn depends on the drive
    // service.
    PageCompleted::setSeams({});
    PageCompleted* page = showCompleted();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->getBurnButton()->IsEnabled()) << "no recorder";
    EXPECT_FALSE(page->getBurnLabel()->IsEnabled());
    KvTest::TempFolder discs("completed-discs");
    std::string error;
    ASSERT_EQ(service.addPseudoRecorder("stdio:" + discs.file("disc") + ",sectors=20000,type=DVDPlusR", error),
              Utils::resOK)
        << error;
    // The page stays open: this call alone must notice the recorder added since it was shown.
    page->UpdateControlStates();
    EXPECT_TRUE(page->getBurnButton()->IsEnabled());
    // The fixture doesn't do this, and the service outlives the test: a recorder left behind would
    // make Burn available in a later one.
    service.removePseudoRecorders();
}

TEST_F(CompletedPageTest, OpenHandsTheSaveFolderToTheOpener)
{
    // A stand-in opener program that writes its arguments into a file.
    KvTest::TempFolder tools("completed-open");
    const std::string record = tools.file("opened.txt");
    const std::string opener = tools.file("opener.sh");
    // printf puts every argument on a line of its own, so a second argument to the opener would
    // show as a second line.
    KvTest::writeWholeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n");
    ::chmod(opener.c_str(), 0755);
    // A save of one find makes the folder (without a scan's folder name, the save directory).
    controller->setSaveDirectory(machine.path("saved"));
    // Selected, so that the save page has a find to save.
    AppTest::addCompletedItem(controller->getScanResult(), machine.path("KV1"), "bytes", FileInf::ftPNG)
        ->setSelected(true);
    controller->showPage(KVController::pgSave);
    idle();
    ASSERT_TRUE(pumpUntil([&] { return !controller->isSaving() && nextEnabled(); }));
    const std::string folder = machine.path("saved");
    ASSERT_TRUE(std::filesystem::exists(folder + "/File001.PNG"));
    PageCompleted::Seams seams;
    // The page's path goes to the script instead of the desktop's application. The lambda holds
    // opener by reference, which is fine as the click comes while this test still runs.
    seams.openFolder = [&](const std::string& path) { return Utils::shellOpenWith(opener, path, {}); };
    PageCompleted::setSeams(seams);
    PageCompleted* page = showCompleted();
    ASSERT_NE(page, nullptr);
    click(page->getOpenButton());
    // The opener is a process of its own and may finish after the click returns. Its shell creates
    // the file before printf fills it, so the wait is for a size above 0, not just for the file.
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(record) && std::filesystem::file_size(record) > 0; }));
    const std::string opened = readFile(record);
    // The path arrives in its normal form, without "." parts or doubled slashes, and the one line
    // break at the end shows that it was the sole argument.
    EXPECT_EQ(opened, std::filesystem::path(folder).lexically_normal().string() + "\n");
}

TEST_F(CompletedPageTest, RestartEmptiesTheResultAndShowsTheWelcomePage)
{
    KvTest::TempFolder scratch("completed-scratch");
    const std::string scratchPath = scratch.file("KV0000000000000001");
    // A file beside the scratch file that the result knows nothing of; Restart must leave it
    // alone.
    const std::string savedPath = scratch.file("saved.jpg");
    KvTest::writeWholeFile(savedPath, "saved bytes");
    auto* file = new Files::File(scratchPath);
    ASSERT_TRUE(file->createNew());
    KVApp::ScanResult& result = controller->getScanResult();
    // The two events that make a find, handed over without a scan: the first announces it, the
    // second brings its type and its file. Both name the same scratchPath, so the result holds one
    // item, not two.
    KVApp::ScanThreadEventFileRecoverableContent found;
    found.fileType = static_cast<std::int32_t>(FileInf::ftPNG);
    found.scratchPath = scratchPath;
    found.size = 10;
    result.handleEvent(found);
    KVApp::ScanThreadEventFileRecoveryCompleted done;
    done.scratchPath = scratchPath;
    done.fileInfo = std::make_unique<FileInf::FileInfo>();
    done.fileInfo->setFileType(FileInf::ftPNG);
    // The event owns the file from here on, so the test must not delete it.
    done.scratchFile.reset(file);
    result.handleEvent(done);
    ASSERT_EQ(result.getItemCount(), 1u);

    PageCompleted* page = showCompleted();
    ASSERT_NE(page, nullptr);
    // The find was never saved: Restart asks first; Yes goes on.
    messages.answer = Application::MessageSeam::mbYes;
    click(page->getRestartButton());
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(WXUtils::toUtf8(WXUtils::fromWide(messages.messages[0])), "1 found file was not saved. Leave anyway?");
    EXPECT_EQ(controller->getScanResult().getItemCount(), 0u) << "emptied before the page switch";
    EXPECT_FALSE(std::filesystem::exists(scratchPath));
    EXPECT_TRUE(std::filesystem::exists(savedPath)) << "saved files are never touched";
    // The result was emptied within the click, but the switch to the welcome page comes later, so
    // it is waited for.
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgWelcome; }));
}

TEST_F(CompletedPageTest, BurnRunsTheWindowOverTheSavedFilesOfTheRun)
{
    const SavedFileSource* seen = nullptr;
    wxWindow* parent = nullptr;
    PageCompleted::Seams seams;
    seams.burnAvailable = [] { return true; };
    // Takes the place of the modal burn window, which would block the test, and notes what it was
    // given.
    seams.runBurnWindow = [&](wxWindow* window, const SavedFileSource& files) {
        parent = window;
        seen = &files;
    };
    PageCompleted::setSeams(seams);
    PageCompleted* page = showCompleted();
    ASSERT_NE(page, nullptr);
    click(page->getBurnButton());
    // Compared by address: the page must hand over the frame itself as the parent and the
    // controller's own list of saved files, not a copy.
    EXPECT_EQ(parent, static_cast<wxWindow*>(frame));
    EXPECT_EQ(seen, static_cast<const SavedFileSource*>(&controller->getSavedFiles()));
}

} // namespace
