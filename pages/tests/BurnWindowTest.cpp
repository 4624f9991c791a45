// The burn window over the stdio: pseudo-recorder: control states, the status and statistics
// texts, the progress bar, the media refresh on a stepped clock, the close rules and a real
// burn whose disc image is read back.

#include "gui/tests/GuiTestSupport.h"
#include "testsupport/FileBytes.h"

#include "pages/tests/PageTestRig.h"
#include "app/src/Burn/BurnController.h"
#include "app/src/Burn/SavedFileSource.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/tests/AppTestSupport.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WindowBurn.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "settings/src/VariableSet.h"

#include <wx/dcmemory.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <filesystem>

namespace {

using namespace GuiTest;
using WXUtils::WindowBurn;

// Hands the window whatever the test put into files, so no save has to run first. getSavedFiles
// returns a copy: a file added later shows at the next call, not in a list already taken.
class ListSource : public SavedFileSource {
public:
    std::vector<SavedFile> getSavedFiles() const override { return files; }
    std::vector<SavedFile> files;
};

// Real drives are switched off in the constructor, so the grid holds just the pseudo-recorders a
// test adds. The order in a test is addRecorder, startController, saveFile, then the window's
// prepare() or run() with source. The drive service is one shared instance, so the recorders are
// taken out again at the end, or the next test would find them.
class BurnWindowTest : public testing::Test, protected PageTest::Rig {
protected:
    BurnWindowTest() { DiscRec::DriveService::instance().setRealDrivesEnabled(false); }
    ~BurnWindowTest() override
    {
        // The rig is a base class and is destroyed after the members below, yet it was given a
        // pointer to messages. It is stopped here, while messages, source and the folders still
        // exist.
        stop();
        DiscRec::DriveService::instance().removePseudoRecorders();
    }

    // Adds a pseudo-recorder over the folder (which need not exist: no disc then).
    std::string addRecorder(const std::string& folder, std::uint64_t sectors = 20000)
    {
        std::string error;
        // For the folder /d the spec is "stdio:/d,sectors=20000,type=DVDPlusR". The part before
        // the first comma is returned: it is the recorder's id, which the grid shows and
        // getMediaState takes.
        const std::string spec = "stdio:" + folder + ",sectors=" + std::to_string(sectors) + ",type=DVDPlusR";
        EXPECT_EQ(DiscRec::DriveService::instance().addPseudoRecorder(spec, error), Utils::resOK) << error;
        return "stdio:" + folder;
    }

    // The controller with the program's windows, after the recorders were added.
    void startController()
    {
        Options options = withMessages(&messages);
        options.waitUntilShown = false;
        start(options);
    }

    // Writes a file of the given size and lists it in source. The byte at i is (i * 13 + first
    // letter of the name) mod 256, so "a.bin" starts with 97, 110, 123. Files whose names start
    // with different letters differ in content, and a mix-up on the disc shows in the checksums.
    std::string saveFile(const std::string& name, std::size_t size)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 13 + name[0]) & 0xFF);
        const std::string path = saved.file(name);
        KvTest::writeWholeFile(path, bytes);
        source.files.push_back(SavedFile{path, size, true});
        return path;
    }

    static std::string label(wxStaticText* text) { return WXUtils::toUtf8(text->GetLabel()); }
    // Cuts each UTF-16 unit down to one char, which is right for ASCII alone; the texts expected
    // in these tests are ASCII.
    static std::string message(const std::u16string& text) { return std::string(text.begin(), text.end()); }

    AppTest::RecordingMessages messages;
    KvTest::TempFolder saved{"burnwin-saved"};
    KvTest::TempFolder discs{"burnwin-discs"};
    ListSource source;
};

// Checks the rule for the controls without making a window. Start needs a controller, the idle
// state and exactly one selected row. The grid is open while idle and after the end, whether good
// or failed. Cancel is off after the end, and also once a cancel was asked while the disc is being
// written.
TEST(BurnWindowRules, ControlStates)
{
    struct Case {
        bool controller;
        BurnState state;
        int rows;
        bool cancelAsked;
        bool writing;
        bool start, cancel, grid;
    };
    // The first five columns go in: controller there, state, selected rows, cancel asked, writing.
    // The last three are the expected Start, Cancel and grid.
    const Case cases[] = {
        {false, bsIdle, 1, false, false, false, true, true},
        {true, bsIdle, 0, false, false, false, true, true},
        {true, bsIdle, 1, false, false, true, true, true},
        {true, bsIdle, 2, false, false, false, true, true},
        {true, bsWaitingForMedia, 1, false, false, false, true, false},
        {true, bsWriting, 1, false, true, false, true, false},
        {true, bsWriting, 1, true, true, false, false, false},
        {true, bsFinalizingWrite, 0, true, true, false, false, false},
        // A cancel asked during a write, then a wait for the next disc: Cancel again.
        {true, bsWaitingForMedia, 1, true, false, false, true, false},
        {true, bsCompletedOK, 1, false, false, false, false, true},
        {true, bsFailed, 1, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        const auto s = WindowBurn::computeControlStates(c.controller, c.state, c.rows, c.cancelAsked, c.writing);
        const std::string what = std::string(getBurnStateName(c.state)) + " rows " + std::to_string(c.rows) +
                                 (c.cancelAsked ? " cancel asked" : "");
        EXPECT_EQ(s.start, c.start) << what;
        EXPECT_EQ(s.cancel, c.cancel) << what;
        EXPECT_EQ(s.grid, c.grid) << what;
    }
}

// A disc more is counted from the first byte that no longer fits. One CD takes 681,984,000 bytes,
// and one byte more gives 2. 4,700,372,992 bytes are about 6.89 CDs, so 7, but still 1 DVD; one
// byte more makes it 2 DVDs. Nothing pending needs 0 discs, not 1.
TEST(BurnWindowRules, RemainingDiscsRoundUp)
{
    struct Case {
        std::uint64_t pending;
        const char* cd;
        const char* dvd;
    };
    const Case cases[] = {
        {0, "0", "0"},
        {681984000ULL, "1", "1"},
        {681984001ULL, "2", "1"},
        {4700372992ULL, "7", "1"},
        {4700372993ULL, "7", "2"},
    };
    for (const Case& c : cases) {
        // The paths lead nowhere on purpose: the sums come from the sizes in the list, not from
        // the disk.
        ListSource files;
        if (c.pending)
            files.files.push_back(SavedFile{"/nowhere/file", c.pending, true});
        // An entry whose last field is false must not count. Were its 999 bytes added, the case of
        // 681984000 would ask for 2 CDs, and PendingSize would be off in every case.
        files.files.push_back(SavedFile{"/nowhere/failed", 999, false});
        BurnController burn(nullptr, files);
        Translation::VariableSet variables;
        WindowBurn::fillStateVariables(burn, variables);
        EXPECT_EQ(variables.find("RemainingCD"), c.cd) << c.pending;
        EXPECT_EQ(variables.find("RemainingDVD"), c.dvd) << c.pending;
        EXPECT_EQ(variables.find("PendingSize"), std::to_string(c.pending));
        EXPECT_EQ(variables.find("ErrorCode"), "resOK");
    }
}

TEST_F(BurnWindowTest, StartFollowsTheSelectedRows)
{
    // Neither folder is created, so neither recorder holds a disc: Start goes by the selected
    // rows, not by the media.
    addRecorder(discs.file("one"));
    addRecorder(discs.file("two"));
    startController();
    saveFile("a.bin", 5000);
    WindowBurn window(frame);
    // prepare() sets the window up without the modal loop of run(), so the test can step it by
    // hand; a test that calls it ends with finish().
    window.prepare(source);
    wxGrid* grid = window.getGrid();
    ASSERT_EQ(grid->GetNumberRows(), 2);
    EXPECT_EQ(WXUtils::toUtf8(grid->GetCellValue(0, 0)), "stdio:" + discs.file("one"));
    EXPECT_EQ(grid->GetColLabelSize(), 0);
    EXPECT_EQ(grid->GetRowLabelSize(), 0);
    EXPECT_EQ(window.GetTitle(), "Write files to disc");
    EXPECT_EQ(label(window.getStatusText()), "Insert a blank disc and press Start.");

    struct Case {
        std::vector<int> rows;
        bool start;
    };
    const Case cases[] = {{{}, false}, {{0}, true}, {{0, 1}, false}, {{1}, true}};
    for (const Case& c : cases) {
        // SelectRow with true adds to the selection. Without clearing it first, the last case {1}
        // would still have row 0 selected, and Start would be off.
        grid->ClearSelection();
        for (int row : c.rows)
            grid->SelectRow(row, true);
        window.updateControlStates();
        EXPECT_EQ(window.getStartButton()->IsEnabled(), c.start) << c.rows.size();
        EXPECT_TRUE(window.getCancelButton()->IsEnabled());
        EXPECT_TRUE(grid->IsEnabled());
    }
    // The grid's one column follows the window's width.
    window.SetSize(wxSize(700, 500));
    window.SendSizeEvent();
    settle(30);
    EXPECT_EQ(grid->GetColSize(0), grid->GetClientSize().x);
    EXPECT_GT(grid->GetColSize(0), 0);
    window.finish();
}

// With a single recorder prepare() selects its row by itself: the test selects nothing, and Start
// is on all the same. With two recorders the choice is left to the user.
TEST_F(BurnWindowTest, ALoneRecorderIsChosenAlready)
{
    addRecorder(discs.file("only"));
    startController();
    saveFile("a.bin", 5000);
    WindowBurn window(frame);
    window.prepare(source);
    ASSERT_EQ(window.getGrid()->GetNumberRows(), 1);
    const wxArrayInt rows = window.getGrid()->GetSelectedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], 0);
    window.updateControlStates();
    EXPECT_TRUE(window.getStartButton()->IsEnabled());
    window.finish();
}

// The recorder's folder is never created, so no disc comes and the burn stays in its wait. Closing
// is refused there; Cancel is the way out and ends in bsFailed with resCancelled, told to the user
// in a single message.
TEST_F(BurnWindowTest, WaitingForADiscCannotCloseButCancelEndsFailed)
{
    const std::string id = addRecorder(discs.file("absent"));
    startController();
    saveFile("a.bin", 3000);
    WindowBurn window(frame);
    window.prepare(source);
    window.getGrid()->SelectRow(0);
    // The click is an event made by hand and processed before the call returns, so the next lines
    // can check the state without an event loop running.
    wxCommandEvent start(wxEVT_BUTTON, WindowBurn::kStartId);
    window.GetEventHandler()->ProcessEvent(start);
    ASSERT_NE(window.getController(), nullptr);
    EXPECT_EQ(window.getController()->getState(), bsWaitingForMedia);
    EXPECT_EQ(label(window.getStatusText()), "Waiting for a blank disc...");
    EXPECT_FALSE(window.getStartButton()->IsEnabled());
    EXPECT_FALSE(window.getGrid()->IsEnabled());
    EXPECT_TRUE(window.getCancelButton()->IsEnabled());

    // Shown first, so that IsShown() below proves the refusal. Close(false) sends a close event
    // that the window may veto, and returns false when it does.
    window.Show();
    EXPECT_FALSE(window.Close(false)) << "closing while waiting for a disc is refused";
    EXPECT_TRUE(window.IsShown());

    wxCommandEvent cancel(wxEVT_BUTTON, WindowBurn::kCancelId);
    window.GetEventHandler()->ProcessEvent(cancel);
    EXPECT_EQ(window.getController()->getState(), bsFailed);
    EXPECT_EQ(window.getController()->getErrorCode(), Utils::resCancelled);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(message(messages.messages[0]), "The disc could not be written: you stopped it.");
    // The return code tells that a burn had begun, not that it went well: a cancelled burn gives
    // kEnded too, while kCancelled is for a Cancel before any Start.
    EXPECT_EQ(window.GetReturnCode(), WindowBurn::kEnded);
    EXPECT_EQ(label(window.getStatusText()), "Writing failed: you stopped it");
    window.finish();
}

TEST_F(BurnWindowTest, ProgressTextEmptiedOutsideWritingWhileTheBarKeepsItsWidth)
{
    addRecorder(discs.file("absent"));
    startController();
    WindowBurn window(frame);
    window.prepare(source);
    window.Show();
    // A size of its own, so that the widths measured below don't depend on the window's layout.
    window.getProgressBar()->SetSize(wxSize(200, 20));
    window.progressChanged(40);
    EXPECT_EQ(window.getProgressText()->GetLabel(), "40%");
    // Leaving the writing state empties the text but keeps the percent, and the painting goes by
    // the percent: the bar must still be filled to 40.
    window.stateChanged(bsFinalizingWrite);
    EXPECT_EQ(window.getProgressText()->GetLabel(), "");
    EXPECT_EQ(window.getProgressPercent(), 40);

    const wxSize size = window.getProgressBar()->GetClientSize();
    wxBitmap bitmap(size);
    {
        // The inner block ends the memory DC, which lets go of the bitmap, before ConvertToImage
        // reads the pixels.
        wxMemoryDC dc(bitmap);
        window.paintProgress(dc);
    }
    const wxImage image = bitmap.ConvertToImage();
    // With a client width of 200 this gives 80: column 79 must have the progress colour and column
    // 81 the background. Column 80, right at the border, is not checked.
    const int filled = static_cast<int>(static_cast<float>(size.x) * 0.4f);
    // "UI/Styles/ProgressBar/ProgressColor" 0x00DC72B5: red B5, green 72, blue DC.
    EXPECT_TRUE(near(pixel(image, 0, size.y / 2), {0xB5, 0x72, 0xDC}, 2)) << text(pixel(image, 0, size.y / 2));
    EXPECT_TRUE(near(pixel(image, filled - 1, size.y / 2), {0xB5, 0x72, 0xDC}, 2));
    const wxColour back = window.getProgressBar()->GetBackgroundColour();
    EXPECT_TRUE(near(pixel(image, filled + 1, size.y / 2), {back.Red(), back.Green(), back.Blue()}, 2))
        << text(pixel(image, filled + 1, size.y / 2));
    window.finish();
}

TEST_F(BurnWindowTest, MediaChangeShowsWithinAboutSevenHundredMilliseconds)
{
    const std::string folder = discs.file("tray");
    const std::string id = addRecorder(folder);
    startController();
    Utils::Time now = 1'000'000'000;
    WindowBurn window(frame);
    // Set before prepare(), so that the window counts from the test's time from the start. The
    // clock holds now by reference: adding to now moves the window's time.
    window.setClock([&now] { return now; });
    window.prepare(source);
    EXPECT_EQ(window.getMediaState(id), DiscRec::msNoMedia);
    // The count so far, so that exactly one more redraw can be asked for: the steps that find
    // nothing new must not redraw.
    const int redraws = window.getMediaRedraws();
    std::filesystem::create_directories(folder);
    int seenAt = -1;
    // The clock counts microseconds, so 200'000 is a step of 200 ms. The steps at 200 and 400 ms
    // come too early for a refresh; the one at 600 finds the folder, now a blank disc. The loop
    // goes on to 1000, so a late refresh shows as a wrong number, and one that never comes leaves
    // -1.
    for (int ms = 200; ms <= 1000 && seenAt < 0; ms += 200) {
        now += 200'000;
        window.onTimerStep();
        if (window.getMediaState(id) == DiscRec::msLoadedBlank)
            seenAt = ms;
    }
    EXPECT_EQ(seenAt, 600) << "a refresh needs more than 500 ms since the last one";
    EXPECT_EQ(window.getMediaRedraws(), redraws + 1);
    EXPECT_EQ(controller->findRecorderProperties(id)->find("MediaLoadState"), "LoadedBlank");
    window.finish();
}

TEST_F(BurnWindowTest, TooSmallDiscNamesTheMinimumSize)
{
    // At 2048 bytes a sector, 40 sectors hold 81,920 bytes, too few for the file of 200,000 bytes
    // below.
    addRecorder(discs.file("small"), 40);
    startController();
    std::filesystem::create_directories(discs.file("small"));
    saveFile("big.bin", 200000);
    WindowBurn window(frame);
    window.prepare(source);
    window.getGrid()->SelectRow(0);
    wxCommandEvent start(wxEVT_BUTTON, WindowBurn::kStartId);
    window.GetEventHandler()->ProcessEvent(start);
    // The refusal may need some timer steps after Start. Ten at most are made, so a message that
    // never comes fails the check below instead of hanging the test.
    for (int i = 0; i < 10 && messages.messages.empty(); ++i)
        window.onTimerStep();
    ASSERT_FALSE(messages.messages.empty());
    // "MinimumSize" reaches the template, which shows it as a size text.
    EXPECT_EQ(message(messages.messages[0]), "The files need 200.0 KB; the disc in the recorder holds less.");
    window.finish();
}

TEST_F(BurnWindowTest, CancelBeforeAStartClosesWithSixteen)
{
    addRecorder(discs.file("absent"));
    startController();
    WindowBurn window(frame);
    wxTimer timer;
    // run() does not return while the window is open, so the click has to come from a timer. It
    // fires every 50 ms, and ticks before the window is modal are passed over: there is no loop to
    // end yet.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!window.IsModal())
            return;
        wxCommandEvent cancel(wxEVT_BUTTON, WindowBurn::kCancelId);
        window.GetEventHandler()->ProcessEvent(cancel);
    });
    timer.Start(50);
    EXPECT_EQ(window.run(source), WindowBurn::kCancelled);
    timer.Stop();
    // No burn controller was made: that happens at Start, not when the window opens.
    EXPECT_EQ(window.getController(), nullptr);
}

TEST_F(BurnWindowTest, BurnsTheSavedFilesAndTheDiscReadsBack)
{
    if (!KvTest::toolExists("xorriso"))
        KV_SKIP_OR_FAIL() << "xorriso is missing (scripts/setup.sh)";
    const std::string folder = discs.file("burner");
    // Made before the controller starts, so the recorder has a blank disc from the beginning and
    // the burn need not wait for one.
    std::filesystem::create_directories(folder);
    const std::string id = addRecorder(folder);
    startController();
    saveFile("first.jpg", 70000);
    saveFile("second.txt", 1234);
    WindowBurn window(frame);
    wxTimer timer;
    // The timer keeps firing while the burn runs; the flag lets just one tick press Start.
    bool started = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (started || !window.IsModal())
            return;
        started = true;
        window.getGrid()->SelectRow(0);
        window.updateControlStates();
        wxCommandEvent start(wxEVT_BUTTON, WindowBurn::kStartId);
        window.GetEventHandler()->ProcessEvent(start);
    });
    timer.Start(50);
    EXPECT_EQ(window.run(source), WindowBurn::kEnded);
    timer.Stop();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(message(messages.messages[0]), "2 files were written to disc.");

    // The pseudo-recorder writes its first disc as this image inside its folder.
    const std::string disc = folder + "/disc-001.iso";
    ASSERT_TRUE(std::filesystem::exists(disc));
    KvTest::TempFolder out("burnwin-out");
    // An outside tool unpacks the image, so the check doesn't lean on the code that wrote it.
    const KvTest::ToolResult extract =
        KvTest::runTool("xorriso", {"-osirrox", "on", "-indev", disc, "-extract", "/", out.path() + "/x"});
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    for (const SavedFile& file : source.files) {
        const std::string name = std::filesystem::path(file.path).filename();
        const std::string back = out.path() + "/x/" + name;
        ASSERT_TRUE(std::filesystem::exists(back)) << name;
        // sha256sum prints the 64 hex digits of the digest and then the path. The paths differ, so
        // just the digits are compared.
        EXPECT_EQ(KvTest::runTool("sha256sum", {back}).out.substr(0, 64),
                  KvTest::runTool("sha256sum", {file.path}).out.substr(0, 64))
            << name;
    }
}

} // namespace
