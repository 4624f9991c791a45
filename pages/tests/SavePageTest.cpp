// The save page in the program's frame: status texts, the thumbnail box, the list's column
// fitting, the three questions through the message seam, the progress bar, and real save
// runs on the controller's tick (a tool-made card scanned and saved byte for byte; faults
// at the destination; Stop), then the completed page's Restart and a second scan.

#include "gui/tests/GuiTestSupport.h"

#include "gui/src/WXScanBitmapMaker.h"
#include "pages/tests/PageTestRig.h"
#include "app/src/Scan/ListThumbnailStrip.h"
#include "app/src/Save/SavedFileList.h"
#include "settings/src/BrandDefinition.h"
#include "app/src/Save/SaveController.h"
#include "app/src/Save/SaveThread.h"
#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanUI.h"
#include "scratch/src/ScratchFileSource.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/SaveSyncGate.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXText.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/WXMessageSeam.h"
#include "gui/src/WindowMain.h"
#include "pages/src/PageCompleted.h"
#include "pages/src/PageSave.h"
#include "recognition/src/FileTypes.h"
#include "testsupport/FileBytes.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace {

using namespace GuiTest;
using KVApp::ScanResultItem;
using WXUtils::WindowMain;
namespace fs = std::filesystem;

// scripts/screenshots.sh sets KV_SCREENSHOTS to a folder: the frame is written there.
void saveSaveShot(const wxWindow& window, const std::string& name)
{
    const char* folder = std::getenv("KV_SCREENSHOTS");
    if (!folder || !*folder)
        return;
    settle(300);
    const wxImage shot = screenshot(window);
    if (shot.IsOk())
        shot.SaveFile(std::string(folder) + "/" + name, wxBITMAP_TYPE_PNG);
}

// The frame's Next (Finish on the last page), clicked.
void clickFrameNext(WindowMain& frame)
{
    wxCommandEvent next(wxEVT_BUTTON, WindowMain::idNext);
    next.SetEventObject(frame.getButton(WindowMain::idNext));
    frame.getButton(WindowMain::idNext)->ProcessWindowEvent(next);
}

// Answers the questions from a script (default Ok / Yes) and records what was asked.
class ScriptedMessages : public Application::MessageSeam {
public:
    struct Asked {
        std::string message;
        std::string caption;
        int flags;
        bool inTickGuard;
    };
    int showMessage(const std::u16string& message, const std::u16string& caption, int flags, void*) override
    {
        Asked asked{WXUtils::toUtf8(WXUtils::fromWide(message)), WXUtils::toUtf8(WXUtils::fromWide(caption)), flags,
                    false};
        if (onQuestion)
            asked.inTickGuard = onQuestion();
        this->asked.push_back(asked);
        if (answers.empty())
            return (flags & mbYes) ? mbYes : mbOk;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void showFatalError(const std::u16string&, const std::u16string&) override {}
    void endProcess(int) override {}

    std::vector<Asked> asked;
    std::deque<int> answers;
    std::function<bool()> onQuestion;
};

class SavePageTest : public testing::Test, protected PageTest::Rig {
protected:
    SavePageTest()
    {
        Options options = withMessages(&messages);
        options.waitUntilShown = false;
        start(options);
        saveDirectory = machine.path("saved");
        controller->setSaveDirectory(saveDirectory);
        fs::create_directories(machine.path("scratch"));
    }
    ~SavePageTest() override { stop(); }

    // A completed PNG item with a scratch file of the bytes, selected for saving.
    ScanResultItem* addItem(const std::string& bytes)
    {
        ScanResultItem* item = AppTest::addCompletedItem(
            controller->getScanResult(), machine.path("scratch/KV" + std::to_string(++made)), bytes, FileInf::ftPNG);
        item->setSelected(true);
        return item;
    }
    // Every save thread draws its faults from the list (then none).
    void scriptFaults(std::vector<std::uint64_t> draws)
    {
        auto shared = std::make_shared<std::deque<std::uint64_t>>(draws.begin(), draws.end());
        controller->setSaveThreadFactory([shared](bool) {
            auto thread = std::make_unique<KVApp::SaveThread>(true);
            thread->setRandomSource([shared] {
                if (shared->empty())
                    return std::uint64_t{50};
                const std::uint64_t draw = shared->front();
                shared->pop_front();
                return draw;
            });
            return thread;
        });
    }
    PageSave* showSave()
    {
        controller->showPage(KVController::pgSave);
        return dynamic_cast<PageSave*>(controller->getCurrentPage());
    }
    // The program's idle handler (the application object runs it; the test program has none).
    void idle() { controller->onIdle(); }
    // Shows the save page and lets the idle start and the ticks run the save to its end.
    PageSave* runSave()
    {
        PageSave* page = showSave();
        if (!page)
            return nullptr;
        idle();
        EXPECT_TRUE(pumpUntil([&] { return page->getSaveController() && !controller->isSaving(); }, 20000));
        settle(30);
        return page;
    }
    // The same, each question answered with `answer`.
    PageSave* runSaveAnswering(int answer)
    {
        messages.answers = {answer};
        return runSave();
    }
    // The run asked one question, under this caption.
    void expectOneQuestion(const char* caption)
    {
        ASSERT_EQ(messages.asked.size(), 1u);
        EXPECT_EQ(messages.asked[0].caption, caption);
    }
    // A folder chooser that answers a folder of its own ("second disk", made here) and notes
    // the folder it was offered to start in and the window it was opened over.
    struct Chooser {
        std::string folder;
        std::vector<std::string> offered;
        std::vector<wxWindow*> parents;
    };
    FolderChooser::Function chooserInto(Chooser& chooser)
    {
        chooser.folder = machine.path("second disk");
        fs::create_directories(chooser.folder);
        return [&chooser](wxWindow* parent, const wxString&, const wxString& start) {
            chooser.offered.push_back(WXUtils::toUtf8(start));
            chooser.parents.push_back(parent);
            return wxString::FromUTF8(chooser.folder);
        };
    }
    // The bytes of the files in a folder.
    static std::multiset<std::string> bytesIn(const std::string& folder)
    {
        std::multiset<std::string> bytes;
        for (const auto& entry : fs::directory_iterator(folder))
            bytes.insert(readFile(entry.path().string()));
        return bytes;
    }
    static std::string cell(wxListCtrl* list, long row, int column)
    {
        return WXUtils::toUtf8(list->GetItemText(row, column));
    }
    static std::string label(wxStaticText* text) { return WXUtils::toUtf8(text->GetLabelText()); }

    ScriptedMessages messages;
    std::string saveDirectory;
    int made = 0;
};

// Nothing to save, because the scan found nothing or because no find was chosen: the save
// goes straight to its end and says which, under a subtitle that says there is nothing to
// save, makes no dated folder and names none; the last page says so too, offers no Open
// folder for the folder never made, and names the way on.
TEST_F(SavePageTest, NothingToSaveGoesStraightToCompletedAndNamesNoFolder)
{
    const struct {
        const char* what;
        int finds;
        const char* status;
        const char* completed;
    } cases[] = {
        {"nothing found", 0, "Nothing was found, so nothing was saved.",
         "Nothing was found, so nothing was saved. To try other file types or another device, choose Start again."},
        {"nothing chosen", 2, "No file was chosen for saving, so nothing was saved.",
         "No file was chosen for saving, so nothing was saved."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller->showPage(KVController::pgNone);
        controller->getScanResult().clear();
        for (int i = 0; i < c.finds; ++i)
            addItem("left unchosen " + std::to_string(i))->setSelected(false);
        PageSave* page = showSave();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetId(), PageSave::kPageId);
        EXPECT_FALSE(page->CanGoNext()) << "no save controller yet";
        EXPECT_FALSE(frame->getButton(WindowMain::idNext)->IsEnabled());
        idle();
        ASSERT_NE(page->getSaveController(), nullptr);
        ASSERT_TRUE(pumpUntil([&] { return frame->getButton(WindowMain::idNext)->IsEnabled(); }));
        EXPECT_EQ(label(page->getStatusValue()), c.status);
        EXPECT_EQ(WXUtils::toUtf8(frame->getPageDescription()->GetLabel()), "Nothing to save");
        EXPECT_FALSE(fs::exists(controller->getSaveFolderPath())) << controller->getSaveFolderPath();
        EXPECT_FALSE(page->getOtherFolderButton()->IsShown());
        EXPECT_FALSE(page->getStopButton()->IsEnabled());
        EXPECT_FALSE(frame->getButton(WindowMain::idPrevious)->IsEnabled());
        EXPECT_EQ(page->getFileList()->GetItemCount(), 0);
        // No "Saving to:" line: every text shown names no folder.
        for (wxWindow* child : page->GetChildren()) {
            auto* text = dynamic_cast<wxStaticText*>(child);
            if (!text || !text->IsShown())
                continue;
            EXPECT_NE(label(text), "Saving to:");
            EXPECT_EQ(label(text).find(controller->getSaveDirectory()), std::string::npos) << label(text);
        }
        EXPECT_FALSE(page->getDestinationValue()->IsShown());

        clickFrameNext(*frame);
        ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgCompleted; }));
        auto* completed = current<PageCompleted>();
        ASSERT_NE(completed, nullptr);
        EXPECT_EQ(label(completed->getInfoText()), c.completed);
        EXPECT_FALSE(completed->getOpenButton()->IsShown()) << "Open folder for a folder never made";
        EXPECT_FALSE(completed->getOpenLabel()->IsShown());
        EXPECT_TRUE(completed->getRestartButton()->IsShown());
    }
    // Once a save has made its folder, Open folder is offered, and the save page has its
    // own subtitle again.
    controller->showPage(KVController::pgNone);
    addItem("saved at last");
    PageSave* page = runSave();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(WXUtils::toUtf8(frame->getPageDescription()->GetLabel()), "Saving the files you chose");
    controller->showPage(KVController::pgCompleted);
    auto* completed = dynamic_cast<PageCompleted*>(controller->getCurrentPage());
    ASSERT_NE(completed, nullptr);
    EXPECT_TRUE(completed->getOpenButton()->IsShown());
    EXPECT_TRUE(completed->getOpenLabel()->IsShown());
}

// The save directory's default place is named in the language ("Recovered files",
// "Wiederhergestellte Dateien"): the save page and the last page show and open the folder
// the save made, also once the language is changed there (as the Options dialog does).
TEST_F(SavePageTest, ThePagesKeepTheFolderTheSaveMadeWhateverTheLanguage)
{
    controller->setSaveDirectory(controller->getDefaultSaveDirectory());
    ASSERT_EQ(setting("SaveDir"), "") << "the default save directory, which follows the language";
    addItem("kept where it was saved");
    PageSave* page = runSave();
    ASSERT_NE(page, nullptr);
    // Without a scan's folder name the files go into the save directory itself.
    const std::string folder = fs::path(controller->getSaveFolderPath()).parent_path().string();
    ASSERT_EQ(fs::path(folder).filename().string(), "Recovered files");
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    std::vector<std::string> opened;
    PageCompleted::Seams seams;
    seams.openFolder = [&](const std::string& path) {
        opened.push_back(path);
        return true;
    };
    PageCompleted::setSeams(seams);
    struct Restore {
        ~Restore() { PageCompleted::setSeams({}); }
    } restore;
    const auto changeLanguage = [&](const char* language) {
        controller->setLanguage(language);
        frame->updateTexts();
        controller->getCurrentPage()->UpdateTexts();
        controller->getCurrentPage()->UpdateContents();
        settle(30);
    };
    changeLanguage("de");
    EXPECT_EQ(WXUtils::toUtf8(page->getDestinationValue()->GetToolTipText().empty()
                                  ? page->getDestinationValue()->GetLabelText()
                                  : page->getDestinationValue()->GetToolTipText()),
              folder);
    changeLanguage("en");
    clickFrameNext(*frame);
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgCompleted; }));
    auto* completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        changeLanguage(language);
        EXPECT_TRUE(completed->getOpenButton()->IsShown()) << "Open folder hidden for the folder the files are in";
        EXPECT_TRUE(completed->getOpenLabel()->IsShown());
        EXPECT_EQ(WXUtils::toUtf8(completed->getOpenLabel()->GetLabel()),
                  std::string(language) == "de" ? "Ordner öffnen" : "Open folder");
        wxCommandEvent open(wxEVT_BUTTON, PageCompleted::kOpenId);
        open.SetEventObject(completed->getOpenButton());
        completed->getOpenButton()->ProcessWindowEvent(open);
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back(), folder);
    }
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(SavePageTest, StatusTextsByOperationAndFailedCount)
{
    // One run without failures, then one with a failed file ("other" fault, the run goes on).
    struct Case {
        std::vector<std::uint64_t> faults;
        const char* active;
        const char* completed;
        const char* ended;
    };
    const Case cases[] = {
        {{}, "Saving a&b.jpg (2 of 2 saved)...", "All 2 files saved.", "Saving stopped after 2 of 2 files: you stopped it."},
        {{50, 2},
         "Saving a&b.jpg (1 of 2 saved, 1 failed)...",
         "1 of 2 files saved; 1 failed.",
         "Saving stopped after 1 of 2 files, 1 failed: you stopped it."},
    };
    int run = 0;
    for (const Case& c : cases) {
        controller->showPage(KVController::pgNone);
        controller->getScanResult().clear();
        controller->setSaveDirectory(machine.path("saved" + std::to_string(++run)));
        scriptFaults(c.faults);
        addItem("first file");
        addItem("second file");
        PageSave* page = runSave();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(label(page->getStatusValue()), c.completed);
        EXPECT_EQ(page->getFileList()->GetItemCount(), 2);
        if (!c.faults.empty()) {
            EXPECT_EQ(cell(page->getFileList(), 1, 1), "Not saved: this is not supported yet")
                << "the failed row says why in words";
        }
        // The same run's counts through the other two operations; names shown literally.
        page->showSavingFile(saveDirectory + "/2026-01-01 10.00/a&b.jpg");
        EXPECT_EQ(label(page->getStatusValue()), c.active);
        page->showSaveEnded(Utils::resCancelled);
        EXPECT_EQ(label(page->getStatusValue()), c.ended);
    }
}

// Files not whole are written as NAME.partial and told apart: their rows say what their check
// found (damaged) or that nothing could (not verified), and the status counts them apart from
// the saved ones, in the same words.
TEST_F(SavePageTest, FilesInDoubtAreCountedApartInTheStatusAndTheirRows)
{
    addItem("checked bytes");
    for (const char* name : {"IMG_0002.JPG", "IMG_0003.JPG"}) {
        const std::string scratch = machine.path("scratch/KV" + std::to_string(++made));
        AppTest::writeText(scratch, std::string("doubted ") + name);
        KVApp::ScanThreadEventFileRecoverableFileSystem found;
        found.name = name;
        found.scratchPath = scratch;
        found.fileSystemName = "FAT16";
        // The first was found with its check to come, which found it damaged.
        const bool damaged = std::string(name) == "IMG_0002.JPG";
        found.verdict = damaged ? FileInf::FindVerdict().pending()
                                : FileInf::FindVerdict::notVerified("its volume is not confirmed");
        controller->getScanResult().handleEvent(found);
        KVApp::ScanThreadEventFileRecoveryCompleted completed;
        completed.scratchPath = scratch;
        if (damaged)
            completed.verdict = FileInf::FindVerdict::contradicted(8, "its picture data stop decoding; cut where they stop");
        completed.fileInfo = std::make_unique<FileInf::FileInfo>();
        completed.fileInfo->setFileType(FileInf::ftJFIFJPEG);
        completed.scratchFile = std::make_unique<Files::File>(scratch);
        controller->getScanResult().handleEvent(completed);
    }
    PageSave* page = runSave();
    ASSERT_NE(page, nullptr);
    wxListCtrl* list = page->getFileList();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(cell(list, 0, 1), "OK");
    EXPECT_EQ(cell(list, 1, 0), "IMG_0002.JPG.partial");
    EXPECT_EQ(cell(list, 1, 1), "damaged");
    EXPECT_EQ(cell(list, 2, 0), "IMG_0003.JPG.partial");
    EXPECT_EQ(cell(list, 2, 1), "not verified");
    // Longer than the page is wide: wrapped to it, every word shown.
    wxStaticText* status = page->getStatusValue();
    wxString lines = status->GetLabelText();
    EXPECT_NE(lines.Find('\n'), wxNOT_FOUND) << "one line: " << label(status);
    lines.Replace("\n", " ");
    EXPECT_EQ(WXUtils::toUtf8(lines),
              "1 of 3 files saved and checked. 2 files were saved with their names ending in .partial, as they may "
              "hold wrong data (1 damaged, 1 not verified).");
    wxClientDC dc(status);
    dc.SetFont(status->GetFont());
    const wxSize extent = dc.GetMultiLineTextExtent(status->GetLabelText());
    EXPECT_LE(extent.x, status->GetClientSize().x) << label(status);
    EXPECT_LE(extent.y, status->GetClientSize().y) << label(status);
    EXPECT_TRUE(wxRect(page->GetClientSize()).Contains(status->GetRect()))
        << status->GetRect().x << "," << status->GetRect().y << " " << status->GetRect().width << "x"
        << status->GetRect().height << " in the page " << page->GetClientSize().x << "x" << page->GetClientSize().y;
    EXPECT_EQ(page->getProgress(), 100);
}

TEST_F(SavePageTest, ThumbnailPlacement)
{
    const wxColour background(10, 20, 30);
    const auto solid = [](int width, int height, const wxColour& colour) {
        wxImage image(width, height);
        image.SetRGB(wxRect(0, 0, width, height), colour.Red(), colour.Green(), colour.Blue());
        return wxBitmap(image);
    };
    const Rgb back{10, 20, 30};
    const Rgb red{255, 0, 0};
    // Smaller: centred, background around it.
    wxImage shot = PageSave::composeThumbnail(solid(40, 20, *wxRED), 96, 72, background).ConvertToImage();
    EXPECT_EQ(shot.GetWidth(), 96);
    EXPECT_TRUE(near(pixel(shot, 27, 25), back, 1)) << text(pixel(shot, 27, 25));
    EXPECT_TRUE(near(pixel(shot, 28, 26), red, 1)) << text(pixel(shot, 28, 26));
    EXPECT_TRUE(near(pixel(shot, 67, 45), red, 1));
    EXPECT_TRUE(near(pixel(shot, 68, 46), back, 1));
    // Larger: drawn from the top left corner, cut at the right and bottom.
    wxImage big(200, 100);
    big.SetRGB(wxRect(0, 0, 200, 100), 0, 0, 255);
    big.SetRGB(wxRect(0, 0, 1, 1), 0, 255, 0);
    shot = PageSave::composeThumbnail(wxBitmap(big), 96, 72, background).ConvertToImage();
    EXPECT_TRUE(near(pixel(shot, 0, 0), {0, 255, 0}, 1)) << text(pixel(shot, 0, 0));
    EXPECT_TRUE(near(pixel(shot, 95, 71), {0, 0, 255}, 1));
    // Invalid: a box of the background colour.
    shot = PageSave::composeThumbnail(wxNullBitmap, 96, 72, background).ConvertToImage();
    EXPECT_EQ(shot.GetSize(), wxSize(96, 72));
    for (const wxPoint p : {wxPoint(0, 0), wxPoint(48, 36), wxPoint(95, 71)})
        EXPECT_TRUE(near(pixel(shot, p.x, p.y), back, 1)) << text(pixel(shot, p.x, p.y));

    // On the page: the box is the thumbnail size and shows the page's background.
    PageSave* page = showSave();
    ASSERT_NE(page, nullptr);
    page->showFileThumbnail(nullptr);
    const wxBitmap shown = page->getThumbnailBox()->GetBitmap();
    EXPECT_EQ(shown.GetSize(), wxSize(96, 72));
    const wxColour pageBack = page->GetBackgroundColour();
    EXPECT_TRUE(near(pixel(shown.ConvertToImage(), 50, 30), {pageBack.Red(), pageBack.Green(), pageBack.Blue()}, 1));
    page->showFileThumbnail(std::make_shared<WXScanBitmap>(solid(40, 20, *wxRED)));
    EXPECT_TRUE(near(pixel(page->getThumbnailBox()->GetBitmap().ConvertToImage(), 48, 36), red, 1));
}

TEST_F(SavePageTest, ColumnsFitAtRowsOneAndTwentyOneAndAtTheEnd)
{
    std::vector<ScanResultItem*> items;
    for (int i = 0; i < 41; ++i)
        items.push_back(addItem("x" + std::to_string(i)));
    PageSave* page = showSave();
    ASSERT_NE(page, nullptr);
    // Rows added directly; the save is not started (no idle has run).
    int fits = page->getColumnFits();
    for (int row = 1; row <= 41; ++row) {
        const std::string destination = saveDirectory + "/run/File" + std::to_string(row) + ".png";
        if (row == 41)
            page->addFailedFile(items[row - 1], destination, Utils::resIOError);
        else
            page->addSavedFile(items[row - 1], destination);
        const bool fitRow = row == 1 || row == 21 || row == 41;
        EXPECT_EQ(page->getColumnFits(), fits + (fitRow ? 1 : 0)) << "row " << row;
        fits = page->getColumnFits();
        if (fitRow) {
            EXPECT_EQ(page->getLastFitColumns(), row == 41 ? 2 : 5) << "row " << row;
        }
    }
    wxListCtrl* list = page->getFileList();
    EXPECT_EQ(cell(list, 0, 0), "File1.png");
    EXPECT_EQ(cell(list, 0, 1), "OK");
    EXPECT_EQ(cell(list, 0, 2), "2 bytes") << "FileSize through its template, with its unit";
    EXPECT_EQ(cell(list, 40, 1), "Not saved: a read or write error occurred");
    EXPECT_EQ(cell(list, 40, 2), "");
    EXPECT_EQ(cell(list, 40, 4), "");
    EXPECT_EQ(list->GetItemData(40), reinterpret_cast<wxUIntPtr>(items[40]));
    page->showSaveCompleted();
    EXPECT_EQ(page->getLastFitColumns(), 5) << "all five once more at the end";

    // Texts again (a language change): still five columns.
    page->UpdateTexts();
    page->UpdateTexts();
    EXPECT_EQ(list->GetColumnCount(), 5);
    wxListItem heading;
    heading.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(4, heading);
    EXPECT_EQ(heading.GetText(), "Device");
}

TEST_F(SavePageTest, QuestionsThroughTheMessageWindow)
{
    PageSave* page = showSave();
    ASSERT_NE(page, nullptr);
    using M = Application::MessageSeam;
    struct Case {
        std::function<bool()> ask;
        int answer;
        bool expected;
        const char* caption;
        int buttons;
    };
    const Case cases[] = {
        {[&] { return page->askOutOfSpace(); }, M::mbOk, true, "Out of space", M::mbOk | M::mbCancel},
        {[&] { return page->askOutOfSpace(); }, M::mbCancel, false, "Out of space", M::mbOk | M::mbCancel},
        {[&] { return page->askWriteError(); }, M::mbOk, true, "Write error", M::mbOk | M::mbCancel},
        {[&] { return page->askWriteError(); }, M::mbCancel, false, "Write error", M::mbOk | M::mbCancel},
        {[&] { return page->confirmCancel(); }, M::mbYes, true, "Cancel saving?", M::mbYes | M::mbNo | M::mbDefaultNo},
        {[&] { return page->confirmCancel(); }, M::mbNo, false, "Cancel saving?", M::mbYes | M::mbNo | M::mbDefaultNo},
    };
    for (const Case& c : cases) {
        messages.answers = {c.answer};
        messages.asked.clear();
        EXPECT_EQ(c.ask(), c.expected) << c.caption << " " << c.answer;
        ASSERT_EQ(messages.asked.size(), 1u);
        EXPECT_EQ(messages.asked[0].caption, c.caption);
        EXPECT_EQ(messages.asked[0].flags & ~wxCENTRE, c.buttons);
        // The retry questions offer both ways; their buttons name them (checked through the
        // real window in SaveQuestionWindowTest).
        if (c.buttons == (M::mbOk | M::mbCancel)) {
            const wxString message = wxString::FromUTF8(messages.asked[0].message).Lower();
            EXPECT_NE(message.Find("try again"), wxNOT_FOUND) << messages.asked[0].message;
            EXPECT_NE(message.Find("stop saving"), wxNOT_FOUND) << messages.asked[0].message;
        }
    }
}

TEST_F(SavePageTest, ProgressPaintsNothingAtZeroAndAllAtHundred)
{
    PageSave* page = showSave();
    ASSERT_NE(page, nullptr);
    page->getProgressPanel()->SetSize(wxSize(120, 16));
    const wxSize size = page->getProgressPanel()->GetClientSize();
    const wxColour back = page->getProgressPanel()->GetBackgroundColour();
    const Rgb progress{0xB5, 0x72, 0xDC};
    const Rgb background{back.Red(), back.Green(), back.Blue()};
    for (const int percent : {0, 100, 50}) {
        page->setProgressForTest(percent);
        wxBitmap bitmap(size);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxBLACK_BRUSH);
            dc.Clear();
            page->paintProgress(dc);
        }
        const wxImage image = bitmap.ConvertToImage();
        const Rgb left = percent == 0 ? background : progress;
        const Rgb right = percent == 100 ? progress : background;
        EXPECT_TRUE(near(pixel(image, 0, size.y / 2), left, 2)) << percent << " " << text(pixel(image, 0, 8));
        EXPECT_TRUE(near(pixel(image, size.x - 1, size.y / 2), right, 2)) << percent;
        if (percent == 50) {
            EXPECT_TRUE(near(pixel(image, size.x / 2 - 1, 2), progress, 2));
            EXPECT_TRUE(near(pixel(image, size.x / 2 + 1, 2), background, 2));
        }
    }
}

TEST_F(SavePageTest, TheBarHasTheScanPagesTrack)
{
    // The unfilled part of the bar is the progress bar's own colour, as on the scan page,
    // not the page's: an empty bar is seen as a bar.
    PageSave* page = showSave();
    ASSERT_NE(page, nullptr);
    const wxColour track = page->getProgressPanel()->GetBackgroundColour();
    EXPECT_EQ(text(Rgb{track.Red(), track.Green(), track.Blue()}), text(Rgb{0xF4, 0xEC, 0xF9}));
    EXPECT_NE(track, page->GetBackgroundColour());
}

TEST_F(SavePageTest, TheStatusCountsWhatIsSavedAfterEachFileAndNamesAFileNotYetListed)
{
    // The save thread starts a batch of files and writes them before it reports any saved:
    // the status line read as each row is added must count the rows listed before it as
    // saved and name none of them.
    const int files = 4;
    for (int i = 0; i < files; ++i)
        addItem("file " + std::to_string(i));
    PageSave* page = showSave();
    ASSERT_NE(page, nullptr);
    struct Seen {
        std::string status;
        std::vector<std::string> listed;
    };
    std::vector<Seen> seen;
    page->getFileList()->Bind(wxEVT_LIST_INSERT_ITEM, [&](wxListEvent& event) {
        event.Skip();
        Seen now{label(page->getStatusValue()), {}};
        for (long row = 0; row + 1 < page->getFileList()->GetItemCount(); ++row)
            now.listed.push_back(cell(page->getFileList(), row, 0));
        seen.push_back(now);
    });
    idle();
    ASSERT_TRUE(pumpUntil([&] { return page->getSaveController() && !controller->isSaving(); }, 20000));
    settle(30);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(files));
    // "(2 of 4 saved" before the files in flight are written; ", 2 saved" once they are.
    const std::regex savedCount(R"(\((\d+) of \d+ saved|, (\d+) saved)");
    for (std::size_t row = 1; row < seen.size(); ++row) {
        std::smatch count;
        ASSERT_TRUE(std::regex_search(seen[row].status, count, savedCount)) << "row " << row << ": " << seen[row].status;
        EXPECT_EQ(count[1].matched ? count[1].str() : count[2].str(), std::to_string(row))
            << "row " << row << ": " << seen[row].status;
        for (const std::string& name : seen[row].listed)
            EXPECT_EQ(seen[row].status.find(name), std::string::npos)
                << "row " << row << ": " << seen[row].status << " names " << name << ", which is listed already";
    }
    EXPECT_EQ(label(page->getStatusValue()), "All 4 files saved.");
}

TEST_F(SavePageTest, RefusedDestinationAsksAndDeclinedEndsTheRun)
{
    // The first file meets a refusal; the question is declined (Cancel): the run ends.
    scriptFaults({1});
    addItem("refused bytes");
    addItem("never tried");
    // A question opens inside the tick: another tick meanwhile must not run.
    bool ranInside = true;
    messages.onQuestion = [&] {
        ranInside = controller->runTick();
        return !ranInside;
    };
    PageSave* page = runSaveAnswering(Application::MessageSeam::mbCancel);
    ASSERT_NE(page, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectOneQuestion("Write error"));
    EXPECT_FALSE(ranInside) << "the tick re-entered while its question was open";
    EXPECT_EQ(page->getFileList()->GetItemCount(), 0);
    EXPECT_EQ(label(page->getStatusValue()), "Saving stopped after 0 of 2 files: access was refused.");
    EXPECT_TRUE(frame->getButton(WindowMain::idNext)->IsEnabled());
    EXPECT_FALSE(page->getStopButton()->IsEnabled());
}

TEST_F(SavePageTest, OutOfSpaceRetriedWithOkThenSaved)
{
    scriptFaults({0});
    addItem("retried bytes");
    PageSave* page = runSaveAnswering(Application::MessageSeam::mbOk);
    ASSERT_NE(page, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectOneQuestion("Out of space"));
    wxListCtrl* list = page->getFileList();
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(cell(list, 0, 1), "OK");
    EXPECT_EQ(label(page->getStatusValue()), "All 1 file saved.");
    const std::string saved = controller->getSaveFolderPath() + "/" + cell(list, 0, 0);
    EXPECT_EQ(readFile(saved), "retried bytes");
}

TEST_F(SavePageTest, OutOfSpaceDeclinedOffersAnotherFolderForTheRestAndLeavingAsksFirst)
{
    // Four files: the first is saved, the second finds the destination full and the
    // question is declined. The rest go to another folder chosen on the save page.
    scriptFaults({50, 0});
    const std::vector<std::string> bytes = {"first saved", "full at this one", "third", "fourth"};
    for (const std::string& b : bytes)
        addItem(b);
    PageSave* page = runSaveAnswering(Application::MessageSeam::mbCancel);
    ASSERT_NE(page, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectOneQuestion("Out of space"));
    EXPECT_EQ(label(page->getStatusValue()), "Saving stopped after 1 of 4 files: there is no space left.");
    EXPECT_EQ(controller->countUnsavedItems(), 3);
    ASSERT_TRUE(page->getOtherFolderButton()->IsShown());
    EXPECT_EQ(WXUtils::toUtf8(page->getOtherFolderButton()->GetLabel()), "Save the rest in another folder...");
    const std::string firstFolder = controller->getSaveFolderPath();

    // The button, clicked: the chooser offers the present save directory; the rest is saved.
    Chooser second;
    PageSave::setFolderChooser(chooserInto(second));
    struct Restore {
        ~Restore() { PageSave::setFolderChooser({}); }
    } restore;
    wxCommandEvent click(wxEVT_BUTTON, PageSave::kOtherFolderId);
    click.SetEventObject(page->getOtherFolderButton());
    page->getOtherFolderButton()->ProcessWindowEvent(click);
    EXPECT_EQ(second.offered, std::vector<std::string>{saveDirectory});
    EXPECT_EQ(second.parents, std::vector<wxWindow*>{frame}) << "the dialog belongs to the frame";
    ASSERT_TRUE(pumpUntil([&] { return !controller->isSaving() && nextEnabled(); }, 20000));
    EXPECT_EQ(label(page->getStatusValue()), "All 3 files saved.");
    EXPECT_EQ(fs::path(label(page->getDestinationValue())), fs::path(controller->getSaveFolderPath()).parent_path())
        << "the save directory itself, without a scan's folder name";
    EXPECT_FALSE(page->getOtherFolderButton()->IsShown());
    EXPECT_EQ(controller->countUnsavedItems(), 0);
    // One file in the first dated folder, the other three in the second; byte for byte.
    const std::string secondFolder = controller->getSaveFolderPath();
    EXPECT_EQ(fs::path(secondFolder).parent_path(), fs::path(second.folder));
    EXPECT_EQ(bytesIn(firstFolder), (std::multiset<std::string>{"first saved"}));
    EXPECT_EQ(bytesIn(secondFolder), (std::multiset<std::string>{"full at this one", "third", "fourth"}));
    // The list goes on from the first run; the burn window sees all four files.
    EXPECT_EQ(page->getFileList()->GetItemCount(), 4);
    EXPECT_EQ(controller->getSavedFiles().size(), 4u);
}

TEST_F(SavePageTest, AfterAnEarlyEndTheCompletedPageSaysSoAndSavesTheRestElsewhere)
{
    // Three files; the destination is full at the second and the question is declined. On
    // the completed page the header says the recovery ended early, and the same offer as on
    // the save page sends the two files left to another folder through the save page.
    scriptFaults({50, 0});
    for (const char* b : {"saved first", "left one", "left two"})
        addItem(b);
    PageSave* page = runSaveAnswering(Application::MessageSeam::mbCancel);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(controller->countUnsavedItems(), 2);
    const std::string firstFolder = controller->getSaveFolderPath();
    clickFrameNext(*frame);
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgCompleted; }));
    auto* completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(WXUtils::toUtf8(frame->getPageDescription()->GetLabel()), "Recovery ended early");
    ASSERT_TRUE(completed->getOtherFolderButton()->IsShown());
    EXPECT_EQ(WXUtils::toUtf8(completed->getOtherFolderButton()->GetLabel()), "Save the rest in another folder...");
    saveSaveShot(*frame, "page-completed-early.png");

    // Cancelling the chooser changes nothing.
    PageCompleted::setFolderChooser([](wxWindow*, const wxString&, const wxString&) { return wxString(); });
    struct Restore {
        ~Restore() { PageCompleted::setFolderChooser({}); }
    } restore;
    wxCommandEvent click(wxEVT_BUTTON, PageCompleted::kOtherFolderId);
    click.SetEventObject(completed->getOtherFolderButton());
    completed->getOtherFolderButton()->ProcessWindowEvent(click);
    settle(30);
    EXPECT_EQ(controller->getCurrentPageNumber(), KVController::pgCompleted);
    EXPECT_EQ(controller->getSaveDirectory(), saveDirectory);

    Chooser second;
    PageCompleted::setFolderChooser(chooserInto(second));
    completed->getOtherFolderButton()->ProcessWindowEvent(click);
    EXPECT_EQ(second.offered, std::vector<std::string>{saveDirectory});
    EXPECT_EQ(second.parents, std::vector<wxWindow*>{frame}) << "the dialog belongs to the frame";
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgSave; }));
    page = current<PageSave>();
    ASSERT_NE(page, nullptr);
    idle();
    ASSERT_TRUE(pumpUntil([&] { return page->getSaveController() && !controller->isSaving() && nextEnabled(); }, 20000));
    EXPECT_EQ(label(page->getStatusValue()), "All 2 files saved.");
    EXPECT_EQ(controller->countUnsavedItems(), 0);
    EXPECT_EQ(bytesIn(controller->getSaveFolderPath()), (std::multiset<std::string>{"left one", "left two"}));
    EXPECT_EQ(fs::path(controller->getSaveFolderPath()).parent_path(), fs::path(second.folder));
    EXPECT_EQ(std::distance(fs::directory_iterator(firstFolder), fs::directory_iterator()), 1);

    // Back on the completed page: a recovery that is finished, nothing left to offer.
    clickFrameNext(*frame);
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgCompleted; }));
    completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(WXUtils::toUtf8(frame->getPageDescription()->GetLabel()), "Recovery finished");
    EXPECT_FALSE(completed->getOtherFolderButton()->IsShown());
}

TEST_F(SavePageTest, LeavingWithUnsavedFindsAsksFirst)
{
    // A run that ends early at the first of three files leaves three finds unsaved.
    scriptFaults({0});
    for (const char* b : {"one", "two", "three"})
        addItem(b);
    PageSave* page = runSaveAnswering(Application::MessageSeam::mbCancel);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(controller->countUnsavedItems(), 3);
    const std::string scratch = controller->getScanResult().getItem(0)->getScratchPath();
    controller->showPage(KVController::pgCompleted);
    auto* completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(WXUtils::toUtf8(completed->getInfoText()->GetLabelText()).rfind("Saving ended early: 3 found files were not saved.", 0), 0u)
        << WXUtils::toUtf8(completed->getInfoText()->GetLabelText());
    using M = Application::MessageSeam;
    const std::string question = "3 found files were not saved. Leave anyway?";

    // Finish, answered No: the frame stays, the finds stay.
    messages.asked.clear();
    messages.answers = {M::mbNo};
    wxCommandEvent finish(wxEVT_BUTTON, WindowMain::idNext);
    frame->getButton(WindowMain::idNext)->ProcessWindowEvent(finish);
    settle(30);
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(messages.asked[0].message, question);
    EXPECT_EQ(messages.asked[0].flags & (M::mbYes | M::mbNo | M::mbDefaultNo), M::mbYes | M::mbNo | M::mbDefaultNo);
    ASSERT_NE(controller->getMainWindow(), nullptr);
    EXPECT_EQ(controller->getCurrentPageNumber(), KVController::pgCompleted);
    EXPECT_TRUE(fs::exists(scratch));

    // The window's close button asks the same; answered No, nothing is lost.
    messages.asked.clear();
    messages.answers = {M::mbNo};
    EXPECT_FALSE(frame->Close(false));
    settle(30);
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(messages.asked[0].message, question);
    ASSERT_NE(controller->getMainWindow(), nullptr);
    EXPECT_TRUE(fs::exists(scratch));

    // Start again, answered No: nothing changes; answered Yes: the result is emptied.
    messages.asked.clear();
    messages.answers = {M::mbNo, M::mbYes};
    wxCommandEvent restart(wxEVT_BUTTON, PageCompleted::kRestartId);
    completed->getRestartButton()->ProcessWindowEvent(restart);
    settle(30);
    EXPECT_EQ(controller->getScanResult().getItemCount(), 3u);
    EXPECT_TRUE(fs::exists(scratch));
    completed->getRestartButton()->ProcessWindowEvent(restart);
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgWelcome; }));
    ASSERT_EQ(messages.asked.size(), 2u);
    EXPECT_EQ(messages.asked[1].message, question);
    EXPECT_EQ(controller->getScanResult().getItemCount(), 0u);
}

TEST_F(SavePageTest, DestinationUnderAPlainFileFailsEveryFile)
{
    // The save directory's path runs through a regular file: nothing can be made there.
    KvTest::writeWholeFile(machine.path("plain"), "x");
    controller->setSaveDirectory(machine.path("plain/saved"));
    addItem("cannot land");
    PageSave* page = runSaveAnswering(Application::MessageSeam::mbCancel);
    ASSERT_NE(page, nullptr);
    // Writing under a plain file is refused: the question, declined, ends the run.
    ASSERT_NO_FATAL_FAILURE(expectOneQuestion("Write error"));
    wxListCtrl* list = page->getFileList();
    const std::string status = label(page->getStatusValue());
    EXPECT_NE(status.find("stopped"), std::string::npos) << status;
    if (list->GetItemCount() > 0) {
        EXPECT_EQ(cell(list, 0, 1).rfind("Not saved: ", 0), 0u) << cell(list, 0, 1);
    }
    EXPECT_TRUE(frame->getButton(WindowMain::idNext)->IsEnabled());
    EXPECT_TRUE(fs::exists(controller->getScanResult().getItem(0)->getScratchPath())) << "the scratch file stays";
}

TEST_F(SavePageTest, StopAnsweredYesEndsFailedWithCancelledAndNoHalfFile)
{
    for (int i = 0; i < 30; ++i)
        addItem(std::string(200000, static_cast<char>('a' + i % 26)));
    PageSave* page = showSave();
    ASSERT_NE(page, nullptr);
    idle();
    ASSERT_NE(page->getSaveController(), nullptr);
    // No first, then Yes.
    messages.answers = {Application::MessageSeam::mbNo};
    wxCommandEvent stop(wxEVT_BUTTON, PageSave::kStopId);
    page->GetEventHandler()->ProcessEvent(stop);
    EXPECT_TRUE(controller->isSaving() || controller->getSavedCount() == 30) << "No lets the run go on";
    messages.answers = {Application::MessageSeam::mbYes};
    page->GetEventHandler()->ProcessEvent(stop);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isSaving(); }, 20000));
    settle(30);
    ASSERT_EQ(messages.asked.size(), 2u);
    EXPECT_EQ(messages.asked[1].caption, "Cancel saving?");
    const std::string status = label(page->getStatusValue());
    if (controller->getSavedCount() < 30) {
        EXPECT_NE(status.find(": you stopped it."), std::string::npos) << status;
    }
    // Every row reported saved is whole in the folder; nothing else is there.
    wxListCtrl* list = page->getFileList();
    std::set<std::string> reported;
    for (long row = 0; row < list->GetItemCount(); ++row) {
        ASSERT_EQ(cell(list, row, 1), "OK");
        const std::string path = controller->getSaveFolderPath() + "/" + cell(list, row, 0);
        EXPECT_EQ(fs::file_size(path), 200000u) << path;
        reported.insert(cell(list, row, 0));
    }
    for (const auto& entry : fs::directory_iterator(controller->getSaveFolderPath()))
        EXPECT_TRUE(reported.count(entry.path().filename().string())) << entry.path() << " is not a saved row";
    EXPECT_TRUE(frame->getButton(WindowMain::idNext)->IsEnabled());
}

// ---- A tool-made card: scan, save page, completed page, restart, scan again --------------

std::string sha256(const std::string& path)
{
    return KvTest::runTool("sha256sum", {path}).out.substr(0, 64);
}

// A FAT16 image made by mkfs.vfat and mcopy holding pictures made by ImageMagick.
std::string makeCard(const std::string& folder, std::vector<std::string>& files)
{
    const auto run = [&folder](const std::vector<std::string>& argv) {
        KvTest::ToolOptions options;
        options.workingDir = folder;
        options.environment = {"MTOOLS_SKIP_CHECK=1"};
        const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
        return result.exitCode == 0 ? std::string() : argv[0] + ": " + result.err;
    };
    const std::vector<std::vector<std::string>> steps = {
        {"convert", "-size", "320x240", "gradient:red-blue", "-quality", "90", "IMG_0001.JPG"},
        {"convert", "-size", "200x160", "xc:green", "-fill", "white", "-draw", "circle 100,80 60,60", "pic.png"},
        {"truncate", "-s", "16M", "card.img"},
        {"mkfs.vfat", "-F", "16", "card.img"},
        {"mcopy", "-i", "card.img", "IMG_0001.JPG", "pic.png", "::/"},
    };
    for (const auto& step : steps)
        if (std::string problem = run(step); !problem.empty())
            return problem;
    files = {"IMG_0001.JPG", "pic.png"};
    return {};
}

class StandInScanUI : public ScanUI {
public:
    void showMetaInfo(ScanResultItem*) override {}
    void showPreview(const KVApp::ScanBitmapRef&) override {}
    KVApp::ThumbnailStrip& getThumbnails() override { return strip; }
    KVApp::ListThumbnailStrip strip;
};

TEST_F(SavePageTest, ScanOfAToolMadeCardSavesEveryFileByteForByteThenRestartScansAgain)
{
    for (const char* tool : {"convert", "mkfs.vfat", "mcopy"})
        if (!KvTest::toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is missing (scripts/setup.sh)";
    const std::string cardFolder = machine.path("card");
    fs::create_directories(cardFolder);
    std::vector<std::string> files;
    const std::string problem = makeCard(cardFolder, files);
    if (!problem.empty())
        KV_SKIP_OR_FAIL() << "could not make the card image: " << problem;
    const std::string card = cardFolder + "/card.img";
    for (int category = 0; category < 4; ++category)
        controller->setCategoryEnabled(category, true);
    controller->setSelectedBrand(controller->getBrands().front()->getDisplayName());
    controller->getEngine().addVirtualDevice(card, 512, 0, 0);
    controller->refreshDevices();
    controller->setSelectedDevice(card);
    KVApp::FolderScratchSource scratch(machine.path("scratch/.kvc"));
    controller->setScratchFileSource(&scratch);

    const auto scan = [&] {
        StandInScanUI ui;
        ScanController run(*controller, ui);
        return pumpUntil([&] { return !controller->isScanning(); }, 60000);
    };
    ASSERT_TRUE(scan());
    ASSERT_GE(controller->getScanResult().getItemCount(), files.size());
    for (std::size_t i = 0; i < controller->getScanResult().getItemCount(); ++i)
        controller->getScanResult().getItem(i)->setSelected(true);

    PageSave* page = runSave();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(controller->getFailedCount(), 0);
    const std::string folder = controller->getSaveFolderPath();
    std::set<std::string> saved;
    for (const auto& entry : fs::directory_iterator(folder))
        saved.insert(sha256(entry.path().string()));
    for (const std::string& file : files)
        EXPECT_TRUE(saved.count(sha256(cardFolder + "/" + file))) << file << " is not among the saved files";
    EXPECT_EQ(page->getFileList()->GetItemCount(), static_cast<int>(controller->getSavedCount()));
    EXPECT_EQ(controller->getSavedFiles().getSavedFiles().size(), static_cast<std::size_t>(controller->getSavedCount()));

    controller->showPage(KVController::pgCompleted);
    auto* completed = dynamic_cast<PageCompleted*>(controller->getCurrentPage());
    ASSERT_NE(completed, nullptr);
    wxCommandEvent restart(wxEVT_BUTTON, PageCompleted::kRestartId);
    completed->GetEventHandler()->ProcessEvent(restart);
    EXPECT_EQ(controller->getScanResult().getItemCount(), 0u);
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgWelcome; }));
    for (const std::string& file : files)
        EXPECT_TRUE(saved.count(sha256(cardFolder + "/" + file)));
    std::size_t stillThere = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++stillThere;
    EXPECT_EQ(stillThere, saved.size()) << "restart leaves the saved files alone";

    ASSERT_TRUE(scan()) << "a second scan after the restart";
    EXPECT_GE(controller->getScanResult().getItemCount(), files.size());
}

// The copy of a card that `kvtool image` could not read whole, opened on the device page's
// road: its map is read with it, the photo over the block the card could not give is saved
// marked incomplete, and the save and completed pages say how many blocks could not be read,
// in English and in German.
TEST_F(SavePageTest, BlocksACopyCouldNotReadAreToldOnTheSaveAndCompletedPages)
{
    for (const char* tool : {"convert", "mkfs.vfat", "mcopy"})
        if (!KvTest::toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is missing (scripts/setup.sh)";
    const std::string cardFolder = machine.path("card");
    fs::create_directories(cardFolder);
    std::vector<std::string> files;
    const std::string problem = makeCard(cardFolder, files);
    if (!problem.empty())
        KV_SKIP_OR_FAIL() << "could not make the card image: " << problem;
    const std::string card = cardFolder + "/card.img";
    // The photo's third sector could not be read: the copy's map lists it.
    const std::vector<std::uint8_t> imageBytes = KvTest::readWholeFile(card);
    const std::vector<std::uint8_t> photoBytes = KvTest::readWholeFile(cardFolder + "/IMG_0001.JPG");
    const std::string image(imageBytes.begin(), imageBytes.end());
    const std::string photo(photoBytes.begin(), photoBytes.end());
    ASSERT_GT(photo.size(), 3u * 512);
    const std::size_t start = image.find(photo.substr(0, 512));
    ASSERT_NE(start, std::string::npos);
    const std::uint64_t bad = start / 512 + 2;
    const std::uint64_t blocks = image.size() / 512;
    KvTest::writeWholeFile(card + ".map", "Kelvane image map 1\nsource /dev/sdz\nblock-size 512\nblock-count " +
                                              std::to_string(blocks) + "\ncopied 0 " + std::to_string(bad) +
                                              "\nunreadable " + std::to_string(bad) + " 1\ncopied " +
                                              std::to_string(bad + 1) + " " + std::to_string(blocks - bad - 1) + "\n");
    for (int category = 0; category < 4; ++category)
        controller->setCategoryEnabled(category, true);
    controller->setSelectedBrand(controller->getBrands().front()->getDisplayName());
    Utils::Result refused = Utils::resOK;
    const KV::DeviceReference* device = controller->addImageFileDevice(card, &refused);
    ASSERT_NE(device, nullptr) << Utils::resultName(refused);
    controller->setSelectedDevice(device->getIdentifier());
    KVApp::FolderScratchSource scratch(machine.path("scratch/.kvc"));
    controller->setScratchFileSource(&scratch);
    {
        StandInScanUI ui;
        ScanController run(*controller, ui);
        ASSERT_TRUE(pumpUntil([&] { return !controller->isScanning(); }, 60000));
    }
    EXPECT_EQ(controller->getScanResult().getUnreadableBlocks(), 1u);
    for (std::size_t i = 0; i < controller->getScanResult().getItemCount(); ++i)
        controller->getScanResult().getItem(i)->setSelected(true);
    PageSave* page = runSave();
    ASSERT_NE(page, nullptr);
    // The photo is kept marked, the picture beside it saved whole.
    std::set<std::string> whole;
    std::size_t marked = 0;
    for (const auto& entry : fs::directory_iterator(controller->getSaveFolderPath())) {
        if (entry.path().extension() == ".partial")
            ++marked;
        else
            whole.insert(sha256(entry.path().string()));
    }
    EXPECT_EQ(marked, 1u);
    EXPECT_TRUE(whole.count(sha256(cardFolder + "/pic.png")));
    EXPECT_FALSE(whole.count(sha256(cardFolder + "/IMG_0001.JPG")));
    const auto changeLanguage = [&](const char* language) {
        controller->setLanguage(language);
        frame->updateTexts();
        controller->getCurrentPage()->UpdateTexts();
        controller->getCurrentPage()->UpdateContents();
        settle(30);
    };
    const std::map<std::string, std::string> told = {
        {"en", "1 block of the device could not be read: the files that touch it are marked incomplete, and "
               "their names end in .partial."},
        {"de", "1 Block des Geräts konnte nicht gelesen werden: Die Dateien, die ihn berühren, sind als "
               "unvollständig markiert, ihre Namen enden auf .partial."}};
    const auto shown = [](wxStaticText* text) {
        wxString lines = text->GetToolTipText().empty() ? text->GetLabelText() : text->GetToolTipText();
        lines.Replace("\n", " ");
        return WXUtils::toUtf8(lines);
    };
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        changeLanguage(language);
        EXPECT_NE(shown(page->getStatusValue()).find(told.at(language)), std::string::npos)
            << shown(page->getStatusValue());
    }
    clickFrameNext(*frame);
    ASSERT_TRUE(pumpUntil([&] { return controller->getCurrentPageNumber() == KVController::pgCompleted; }));
    auto* completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        changeLanguage(language);
        EXPECT_NE(shown(completed->getInfoText()).find(told.at(language)), std::string::npos)
            << shown(completed->getInfoText());
    }
}

// A save onto a destination that syncs slowly (each sync waits for the test), stopped the
// way a user stops it: the page's Stop button and the program's own question window, both
// clicked through the X server. The page moves as each file of the first batch is written,
// while none of them has its name yet; once Yes is clicked it says at once that the save is
// stopping and how many files it finishes, with Stop disabled, though the batch still waits
// for the disk; the files finished are then saved whole and the end says the user stopped.
class SaveStopWindowTest : public testing::Test, protected PageTest::Rig {
protected:
    SaveStopWindowTest()
    {
        // A key the window manager binds is sent below (Alt+F4): the keymap changes first.
        GuiTest::takeTheTestKeyboard();
        start(withMessages(&seam));
        controller->setSaveDirectory(machine.path("saved"));
    }
    ~SaveStopWindowTest() override
    {
        gate.open();
        if (wxTheApp && clicking)
            wxTheApp->Unbind(wxEVT_IDLE, &SaveStopWindowTest::answerYes, this);
        stop();
    }

    // From now on the first question window that shows is answered Yes.
    void startAnsweringYes()
    {
        wxTheApp->Bind(wxEVT_IDLE, &SaveStopWindowTest::answerYes, this);
        clicking = true;
    }
    // Clicks Yes in the first question window that shows, through the X server, and notes
    // when the program takes the click. The click waits until the window manager has given
    // the window the keyboard: by then it is placed where the toolkit says and takes it (on a
    // busy machine a click sent earlier could miss it, and the question would stay open).
    // With pressYes set, the question's Yes is pressed by an event instead.
    void answerYes(wxIdleEvent& event)
    {
        event.Skip();
        for (wxWindow* window : wxTopLevelWindows) {
            auto* message = dynamic_cast<WXUtils::MessageWindow*>(window);
            if (!message || !message->IsModal() || !isOnScreen(*message) || asked)
                continue;
            if (!pressYes && !message->IsActive())
                continue;
            for (const auto& [id, code] : message->getButtonCodes()) {
                wxWindow* yes = message->FindWindow(id);
                if (code != Application::MessageSeam::mbYes || !yes)
                    continue;
                asked = true;
                caption = WXUtils::toUtf8(message->GetTitle());
                question = WXUtils::toUtf8(message->getMessageText()->GetLabel());
                yes->Bind(wxEVT_BUTTON, [this](wxCommandEvent& click) {
                    yesTaken = std::chrono::steady_clock::now();
                    click.Skip();
                });
                if (pressYes) {
                    wxCommandEvent press(wxEVT_BUTTON, id);
                    press.SetEventObject(yes);
                    yes->GetEventHandler()->AddPendingEvent(press);
                    return;
                }
                wxUIActionSimulator mouse;
                mouse.MouseMove(yes->GetScreenRect().GetPosition() + yes->GetSize() / 2);
                mouse.MouseClick();
                return;
            }
        }
    }

    std::string status(PageSave& page) const { return WXUtils::toUtf8(page.getStatusValue()->GetLabelText()); }

    // Files of 3000 bytes and more, each of its own letter, chosen for saving: their bytes.
    std::vector<std::string> addFiles(int count)
    {
        std::vector<std::string> bytes;
        for (int i = 0; i < count; ++i) {
            bytes.push_back(std::string(3000 + i, static_cast<char>('a' + i)));
            AppTest::addCompletedItem(controller->getScanResult(), machine.path("scratch/KV" + std::to_string(i)),
                                      bytes.back(), FileInf::ftPNG)
                ->setSelected(true);
        }
        return bytes;
    }
    // Shows the save page and starts the save on the gated destination: its first batch is
    // readied (every file of it started) and waits for its first sync. The page, and how many
    // files the batch holds.
    void startGatedSave(PageSave*& page, int& batch)
    {
        gate.install(*controller);
        controller->showPage(KVController::pgSave);
        page = current<PageSave>();
        ASSERT_NE(page, nullptr);
        idle();
        ASSERT_TRUE(pumpUntil([&] { return gate.waiting() == 1; }, 20000));
        batch = gate.started();
        ASSERT_GE(batch, 1);
    }

    WXUtils::WXMessageSeam seam;
    AppTest::SaveSyncGate gate;
    bool clicking = false;
    bool asked = false;
    bool pressYes = false;
    std::string caption;
    std::string question;
    std::optional<std::chrono::steady_clock::time_point> yesTaken;
};

TEST_F(SaveStopWindowTest, ASlowSaveMovesAsEachFileIsWrittenAndAStopIsToldAtOnce)
{
    constexpr int kFiles = 20;
    const std::vector<std::string> bytes = addFiles(kFiles);
    PageSave* page = nullptr;
    int batch = 0;
    ASSERT_NO_FATAL_FAILURE(startGatedSave(page, batch));
    const std::string folder = controller->getSaveFolderPath();
    const auto named = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().front() != '.')
                names.insert(entry.path().filename().string());
        return names;
    };
    // Each file written moves the page: the count of files written, a fuller bar, the next
    // file named; none of them has its name (is saved) until the batch is whole on disk.
    const int written = std::min(batch, 3);
    for (int file = 1; file <= written; ++file) {
        ASSERT_TRUE(gate.allowWaiting());
        const std::string count = "(" + std::to_string(file) + " of 20 written, 0 saved)";
        EXPECT_TRUE(pumpUntil([&] { return status(*page).find(count) != std::string::npos; }, 20000))
            << "after " << file << " synced: " << status(*page);
        EXPECT_EQ(page->getProgress(), file * 100 / kFiles);
        // A batch's last file synced makes it whole (a busy machine may start a batch of
        // one, two or three): then its names may come.
        if (file < batch) {
            EXPECT_TRUE(named().empty()) << *named().begin() << " took its name before its batch was written";
        }
        ASSERT_TRUE(pumpUntil([&] { return gate.waiting() == 1; }, 20000));
    }
    EXPECT_TRUE(page->getStopButton()->IsEnabled());

    // Stop, and Yes in the question window: at once the page says the save is stopping and
    // finishing the files of the batch, though the disk has not synced another one, and
    // Stop is disabled.
    startAnsweringYes();
    wxUIActionSimulator mouse;
    wxWindow& stopButton = *page->getStopButton();
    mouse.MouseMove(stopButton.GetScreenRect().GetPosition() + stopButton.GetSize() / 2);
    mouse.MouseClick();
    const std::string stopping = "Stopping: finishing the " + (batch == 1 ? std::string() : std::to_string(batch) + " ") +
                                 (batch == 1 ? "file" : "files") + " already started (" + std::to_string(written) +
                                 " of 20 written, 0 saved)...";
    std::chrono::steady_clock::time_point seen;
    EXPECT_TRUE(pumpUntil(
        [&] {
            seen = std::chrono::steady_clock::now();
            return yesTaken && !page->getStopButton()->IsEnabled() && status(*page) == stopping;
        },
        20000))
        << "asked " << asked << ", Stop enabled " << page->getStopButton()->IsEnabled() << ": " << status(*page);
    EXPECT_EQ(caption, "Cancel saving?");
    ASSERT_TRUE(yesTaken);
    // "At once" is the state above: the page told the stop while every sync of the batch was
    // still held at the gate, so nothing the disk did came first. The time is a figure only:
    // on a busy machine the toolkit alone takes longer than any bound a test could set.
    const auto told = std::chrono::duration_cast<std::chrono::milliseconds>(seen - *yesTaken);
    std::cout << "[ stop     ] the page told the stop " << told.count() << " ms after Yes, with " << batch
              << " files in hand\n";
    EXPECT_EQ(gate.waiting(), 1) << "the batch still waits for the disk";
    if (written < batch) {
        EXPECT_TRUE(named().empty());
    }
    EXPECT_FALSE(nextEnabled());

    // The rest of the batch goes to the disk and takes its names; the run then ends.
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return !controller->isSaving() && nextEnabled(); }, 20000));
    EXPECT_EQ(status(*page), "Saving stopped after " + std::to_string(batch) + " of 20 files: you stopped it.");
    EXPECT_FALSE(page->getStopButton()->IsEnabled());
    const std::set<std::string> saved = named();
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(batch));
    wxListCtrl* list = page->getFileList();
    ASSERT_EQ(list->GetItemCount(), batch);
    for (long row = 0; row < batch; ++row) {
        const std::string name = WXUtils::toUtf8(list->GetItemText(row, 0));
        EXPECT_TRUE(saved.count(name)) << name;
        EXPECT_EQ(readFile(folder + "/" + name), bytes[static_cast<std::size_t>(row)]) << name;
    }
    EXPECT_EQ(controller->countUnsavedItems(), kFiles - batch);
}

// Closing the frame during that slow save, by Alt+F4, which the window manager turns into a
// close request: the program's own question window offers to stop the save and close, saying
// how many finds are not saved and that they are kept. Yes, clicked through the X server,
// stops it as Stop does; the frame stays while the files already started wait for the disk,
// and a second close asks nothing more. Once they are saved whole and the save has ended,
// the frame closes by itself, with no other question, the finds not saved kept.
TEST_F(SaveStopWindowTest, ClosingTheFrameDuringASaveOffersToStopItAndClosesOnceItHasStopped)
{
    constexpr int kFiles = 20;
    const std::vector<std::string> made = addFiles(kFiles);
    const std::set<std::string> bytes(made.begin(), made.end());
    PageSave* page = nullptr;
    int batch = 0;
    ASSERT_NO_FATAL_FAILURE(startGatedSave(page, batch));
    const std::string folder = controller->getSaveFolderPath();

    // Alt+F4 once the frame has the keyboard and the window manager, which takes that key,
    // holds the frame as its active window; Yes in the question that follows.
    startAnsweringYes();
    ASSERT_TRUE(pumpUntil([&] { return frame->IsActive() && GuiTest::isManagersActiveWindow(*frame); }, 20000))
        << "the frame never had the keyboard";
    wxUIActionSimulator keys;
    keys.Char(WXK_F4, wxMOD_ALT);
    ASSERT_TRUE(pumpUntil([&] { return yesTaken && !page->getStopButton()->IsEnabled(); }, 20000))
        << "asked " << asked << ": the close asked nothing";
    EXPECT_EQ(caption, "Stop saving and close?");
    // Nothing is saved yet: the whole batch waits for the disk.
    EXPECT_NE(question.find("20 found files are not saved yet."), std::string::npos) << question;
    EXPECT_NE(question.find("they are kept"), std::string::npos) << question;
    EXPECT_NE(controller->getMainWindow(), nullptr) << "the frame closed before the save had ended";
    EXPECT_TRUE(controller->isSaving());
    EXPECT_EQ(gate.waiting(), 1) << "the batch still waits for the disk";

    // Another close meanwhile: refused, and nothing asked.
    asked = false;
    yesTaken.reset();
    caption.clear();
    EXPECT_FALSE(frame->Close(false));
    EXPECT_FALSE(asked) << "asked again: " << caption;
    EXPECT_NE(controller->getMainWindow(), nullptr);

    // The disk syncs: the batch is saved, the save ends, and the frame closes, asking
    // nothing more (a question would be answered Yes by an event, and noted).
    pressYes = true;
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return controller->getMainWindow() == nullptr; }, 20000))
        << "the frame stayed after the save had stopped; asked " << asked;
    EXPECT_FALSE(controller->isSaving());
    EXPECT_FALSE(asked) << "asked again before the frame closed: " << caption;
    EXPECT_FALSE(controller->isUnsavedLetGoAtExit()) << "the finds the question said were kept were let go";
    std::size_t saved = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().front() == '.')
            continue;
        ++saved;
        EXPECT_EQ(bytes.count(readFile(entry.path().string())), 1u) << entry.path() << " is not whole";
    }
    EXPECT_EQ(saved, static_cast<std::size_t>(batch));
}

// The retry questions through the program's own message window over the frame, in English
// and German: the window is no wider than the frame and opens centred over it, its message
// wrapped, and its buttons name the answers; a click on each gives its answer.
class SaveQuestionWindowTest : public testing::Test, protected PageTest::Rig {
protected:
    SaveQuestionWindowTest()
    {
        start(withMessages(&seam));
        // Away from the screen's edges, so that a window wider than the frame would show.
        frame->Move(200, 100);
        settle(50);
    }
    ~SaveQuestionWindowTest() override { stop(); }

    WXUtils::WXMessageSeam seam;
};

// Whether a window lies within the frame's width and is centred over it (to a pixel).
bool fitsAndCentred(const wxRect& shown, const wxRect& frameRect)
{
    const wxPoint centre(shown.x + shown.width / 2, shown.y + shown.height / 2);
    const wxPoint frameCentre(frameRect.x + frameRect.width / 2, frameRect.y + frameRect.height / 2);
    return shown.width <= frameRect.width && shown.x >= frameRect.x && shown.GetRight() <= frameRect.GetRight() &&
           std::abs(centre.x - frameCentre.x) <= 1 && std::abs(centre.y - frameCentre.y) <= 1;
}

TEST_F(SaveQuestionWindowTest, RetryQuestionsFitTheFrameCentredAndNameTheirAnswers)
{
    struct Language {
        const char* id;
        std::vector<std::string> labels;
    };
    const Language languages[] = {
        {"en", {"Try again", "Stop saving"}},
        {"de", {"Erneut versuchen", "Speichern beenden"}},
    };
    for (const Language& language : languages) {
        controller->setLanguage(language.id);
        frame->updateTexts();
        controller->showPage(KVController::pgSave);
        auto* page = dynamic_cast<PageSave*>(controller->getCurrentPage());
        ASSERT_NE(page, nullptr);
        settle(50);
        for (const bool outOfSpace : {true, false}) {
            for (const int button : {0, 1}) {
                SCOPED_TRACE(std::string(language.id) + (outOfSpace ? " out of space" : " write error") + " button " +
                             std::to_string(button));
                wxRect shown;
                wxRect frameRect;
                std::vector<std::string> labels;
                int lines = 0;
                int ticksShown = 0;
                bool clicked = false;
                wxTimer timer;
                timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                    for (wxWindow* window : wxTopLevelWindows) {
                        auto* message = dynamic_cast<WXUtils::MessageWindow*>(window);
                        if (!message || !message->IsModal() || !isOnScreen(*message) || clicked)
                            continue;
                        // The window manager places and sizes the window after it is shown,
                        // later on a busy machine: measured once it is where it belongs, or
                        // as it is after five seconds.
                        shown = message->GetScreenRect();
                        frameRect = frame->GetScreenRect();
                        if (!fitsAndCentred(shown, frameRect) && ++ticksShown < 50)
                            continue;
                        clicked = true;
                        lines = static_cast<int>(message->getMessageText()->GetLabel().Freq('\n')) + 1;
                        std::vector<wxWindow*> buttons;
                        for (const auto& [id, code] : message->getButtonCodes()) {
                            buttons.push_back(message->FindWindow(id));
                            labels.push_back(WXUtils::toUtf8(buttons.back()->GetLabel()));
                        }
                        wxUIActionSimulator mouse;
                        wxWindow* target = buttons.at(static_cast<std::size_t>(button));
                        mouse.MouseMove(target->GetScreenRect().GetPosition() + target->GetSize() / 2);
                        mouse.MouseClick();
                    }
                });
                timer.Start(100);
                const bool retry = outOfSpace ? page->askOutOfSpace() : page->askWriteError();
                timer.Stop();
                ASSERT_TRUE(clicked) << "no message window";
                EXPECT_EQ(retry, button == 0);
                EXPECT_EQ(labels, language.labels);
                EXPECT_GT(lines, 1) << "the message is wrapped";
                EXPECT_LE(shown.width, frameRect.width);
                EXPECT_GE(shown.x, frameRect.x) << "window " << shown.x << " frame " << frameRect.x;
                EXPECT_LE(shown.GetRight(), frameRect.GetRight());
                const wxPoint centre(shown.x + shown.width / 2, shown.y + shown.height / 2);
                const wxPoint frameCentre(frameRect.x + frameRect.width / 2, frameRect.y + frameRect.height / 2);
                EXPECT_LE(std::abs(centre.x - frameCentre.x), 1) << centre.x << " " << frameCentre.x;
                EXPECT_LE(std::abs(centre.y - frameCentre.y), 1) << centre.y << " " << frameCentre.y;
            }
        }
    }
}

} // namespace
