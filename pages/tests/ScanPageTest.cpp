// The scan page: its tables (preview fitting, progress bar, button states and state
// texts), then a real scan of a FAT card image made by mtools with files made by
// ImageMagick, exiftool, ffmpeg and sox, half of them deleted: live thumbnails while the
// scan runs, the preview, the meta information under the mouse, Pause, Resume and Stop.

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "scratch/src/ScratchFileSource.h"
#include "app/tests/AppTestSupport.h"
#include "core/src/File.h"
#include "engine/src/Kelvane.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "gui/src/WXText.h"
#include "gui/src/WXThumbnails.h"
#include "gui/src/WindowMain.h"
#include "pages/src/PageScan.h"
#include "pages/src/PageWelcome.h"
#include "app/src/Save/SaveThread.h"
#include "settings/src/BrandDefinition.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Wait.h"

#include <wx/generic/statbmpg.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>


namespace {

using namespace GuiTest;

// scripts/screenshots.sh sets KV_SCREENSHOTS to a folder: the frame is written there.
void saveScreenshot(const wxWindow& window, const std::string& name)
{
    const char* folder = std::getenv("KV_SCREENSHOTS");
    if (!folder || !*folder)
        return;
    settle(300);
    const wxImage shot = screenshot(window);
    if (shot.IsOk())
        shot.SaveFile(std::string(folder) + "/" + name, wxBITMAP_TYPE_PNG);
}

TEST(ScanPageTables, PreviewsAreShrunkNeverEnlargedAndTheBarFillsByPercent)
{
    struct Case {
        int panelW, panelH, w, h, outW, outH;
    };
    const Case cases[] = {
        {9, 400, 100, 100, 0, 0},       // panel under 10 pixels: nothing
        {400, 9, 100, 100, 0, 0},
        {400, 300, 100, 80, 100, 80},   // smaller: as it is
        {400, 300, 400, 300, 400, 300}, // exactly fits
        {400, 300, 4000, 100, 400, 10}, // wide: scaled by the width
        {400, 300, 40000, 10, 400, 1},  // never below one pixel
        {400, 300, 600, 900, 200, 300}, // tall: scaled by the height
    };
    for (const Case& c : cases)
        EXPECT_EQ(PageScan::fitPreview(c.panelW, c.panelH, c.w, c.h), wxSize(c.outW, c.outH))
            << c.panelW << "x" << c.panelH << " " << c.w << "x" << c.h;
    EXPECT_EQ(PageScan::progressFill(300, 0), 0);
    EXPECT_EQ(PageScan::progressFill(300, 50), 150);
    EXPECT_EQ(PageScan::progressFill(301, 50), 150);
    EXPECT_EQ(PageScan::progressFill(300, 100), 300);
    EXPECT_EQ(PageScan::progressFill(300, 250), 300);
}

// The card: JPEGs (one with the camera model "A&B $[x]"), a PNG, an MP4 and a WAV on a
// FAT16 image; the PNG and the WAV deleted again.
KvTest::CachedFixture card()
{
    return KvTest::cachedFixture(
        "scan-page-card", "scan-page-card-v2", {"convert", "exiftool", "ffmpeg", "sox", "mkfs.vfat", "mcopy", "mdel", "truncate"},
        [](const std::string& folder) -> std::string {
            KvTest::ToolOptions options;
            options.workingDir = folder;
            options.environment = {"MTOOLS_SKIP_CHECK=1"};
            const std::vector<std::vector<std::string>> steps = {
                {"convert", "-size", "320x240", "gradient:red-blue", "-quality", "90", "IMG_0001.JPG"},
                {"convert", "-size", "640x200", "gradient:green-white", "-quality", "90", "IMG_0002.JPG"},
                {"exiftool", "-q", "-overwrite_original", "-Make=Kelvane", "-Model=A&B $[x]", "IMG_0002.JPG"},
                {"convert", "-size", "200x160", "xc:green", "-fill", "white", "-draw", "circle 100,80 60,60",
                 "pic.png"},
                {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10",
                 "-pix_fmt", "yuv420p", "clip.mp4"},
                {"sox", "-n", "-r", "8000", "-b", "16", "tone.wav", "synth", "0.5", "sine", "440"},
                {"mkfs.vfat", "-F", "16", "-C", "card.img", "16384"},
                {"mcopy", "-i", "card.img", "IMG_0001.JPG", "IMG_0002.JPG", "pic.png", "clip.mp4", "tone.wav", "::/"},
                {"mdel", "-i", "card.img", "::/pic.png", "::/tone.wav"},
                // A long empty tail (sparse): the scan runs on for a while after the files.
                {"truncate", "-s", "1G", "card.img"},
            };
            for (const auto& step : steps) {
                const KvTest::ToolResult result = KvTest::runToolWith(step, options);
                if (result.exitCode != 0)
                    return step[0] + ": " + result.err;
            }
            return {};
        });
}

// Answers questions as told; while a message is open it asks the controller for ticks,
// as the modal loop's timer would, and counts those that ran.
class TickingMessages : public AppTest::RecordingMessages {
public:
    int showMessage(const std::u16string& message, const std::u16string& caption, int flags, void* parent) override
    {
        if (controller)
            for (int i = 0; i < 3; ++i)
                ticksRunWhileOpen += controller->runTick() ? 1 : 0;
        return RecordingMessages::showMessage(message, caption, flags, parent);
    }
    KVController* controller = nullptr;
    int ticksRunWhileOpen = 0;
};

class ScanPageTest : public testing::Test, protected PageTest::Rig {
protected:
    ScanPageTest()
    {
        Options options = withMessages(&messages);
        options.bitmaps = &bitmaps;
        start(options);
        messages.controller = controller.get();
        for (int category = 0; category < 4; ++category)
            controller->setCategoryEnabled(category, true);
        controller->setSaveDirectory(machine.path("saved"));
        // "All file types".
        controller->setSelectedBrand(controller->getBrands().front()->getDisplayName());
    }
    ~ScanPageTest() override
    {
        if (controller->isScanning())
            controller->cancelScan();
        pumpUntil([this] {
            controller->runTick();
            return !controller->isScanning();
        });
        controller->setScratchFileSource(nullptr);
        stop();
    }
    // The scan page over the card, its scan controller not yet started.
    PageScan* showScanPage(const std::string& image)
    {
        controller->getEngine().addVirtualDevice(image, 512, 0, 0);
        controller->refreshDevices();
        controller->setSelectedDevice(image);
        // A new scan page each time.
        controller->showPage(0);
        controller->showPage(4);
        return dynamic_cast<PageScan*>(controller->getCurrentPage());
    }
    std::string label(WXUtils::TransparentText* text) const { return WXUtils::toUtf8(text->GetLabel()); }
    bool enabled(WXUtils::TransparentButton* button) const { return button->IsEnabled(); }
    void click(WXUtils::TransparentButton* button)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    bool tickUntil(const std::function<bool()>& condition, int limitMilliseconds = 20000)
    {
        return pumpUntil(
            [&] {
                controller->runTick();
                return condition();
            },
            limitMilliseconds);
    }

    TickingMessages messages;
    WXScanBitmapMaker bitmaps;
    std::unique_ptr<KVApp::FolderScratchSource> scratch;
};

TEST_F(ScanPageTest, ARealScanShowsThumbnailsWhileItRunsAndPauseResumeStopFollowTheButtons)
{
    const KvTest::CachedFixture fixture = card();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << fixture.problem;
    scratch = std::make_unique<KVApp::FolderScratchSource>(machine.path("scratch"));
    controller->setScratchFileSource(scratch.get());
    PageScan* page = showScanPage(fixture.folder + "/card.img");
    ASSERT_NE(page, nullptr);

    // Before the first idle: nothing runs.
    EXPECT_FALSE(enabled(page->getPauseButton()));
    EXPECT_FALSE(enabled(page->getResumeButton()));
    EXPECT_FALSE(enabled(page->getStopButton()));
    EXPECT_EQ(label(page->getProgressText()), "Waiting for the scan to start");
    EXPECT_EQ(page->getProgressPercent(), 0);

    // The first idle starts the scan.
    ASSERT_TRUE(pumpUntil([&] {
        controller->onIdle();
        return page->getScanController() != nullptr;
    }));
    // The header says what the page does while the scan runs...
    EXPECT_EQ(WXUtils::toUtf8(frame->getPageDescription()->GetLabel()), "Looking for files");
    EXPECT_TRUE(enabled(page->getPauseButton()));
    EXPECT_FALSE(enabled(page->getResumeButton()));
    EXPECT_TRUE(enabled(page->getStopButton()));
    EXPECT_FALSE(page->CanGoNext());
    EXPECT_FALSE(page->CanGoBack());

    // The first finds reach the strip (the card's long tail is still ahead); Pause.
    WXUtils::WXThumbnails* strip = page->getStrip();
    KVApp::ScanResult& result = controller->getScanResult();
    const auto completed = [&result] {
        std::size_t count = 0;
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            count += result.getItem(i)->getStatus() == KVApp::ScanResultItem::stCompleted ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(tickUntil([&] { return completed() >= 2 && strip->getItemCount() >= 2; }))
        << "items " << result.getItemCount() << " completed " << completed() << " in the strip "
        << strip->getItemCount() << " scanning " << controller->isScanning() << " outcome "
        << Utils::resultName(result.getScanOutcome());
    click(page->getPauseButton());
    EXPECT_TRUE(controller->isScanPaused());
    EXPECT_FALSE(enabled(page->getPauseButton()));
    EXPECT_TRUE(enabled(page->getResumeButton()));
    EXPECT_TRUE(enabled(page->getStopButton()));
    page->UpdateContents();
    EXPECT_EQ(label(page->getProgressText()).rfind("Paused at ", 0), 0u) << label(page->getProgressText());

    // Thumbnails load while the scan is paused, long before it ends.
    ASSERT_TRUE(tickUntil([&] {
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            if (result.getItem(i)->getThumbnailState() == KVApp::ScanResultItem::isLoaded)
                return true;
        return false;
    }));
    EXPECT_TRUE(controller->isScanning());
    bool shownBitmap = false;
    for (int i = 0; i < strip->getItemCount(); ++i)
        shownBitmap = shownBitmap || strip->item(i)->getBitmap().IsOk();
    EXPECT_TRUE(shownBitmap);

    // The first selection's preview shows, shrunk to the panel.
    strip->setSelection(0);
    ASSERT_TRUE(tickUntil([&] { return page->getPreviewImage()->GetBitmap().IsOk(); }));
    const wxSize preview = page->getPreviewImage()->GetBitmap().GetSize();
    const wxSize panel = page->getPreviewPanel()->GetClientSize();
    EXPECT_LE(preview.GetWidth(), std::max(panel.GetWidth(), 320));
    EXPECT_FALSE(label(page->getMetaInfoHeader()).empty());
    saveScreenshot(*frame, "page-scan-running.png");

    // Resume, then Stop answered No: the scan goes on.
    click(page->getResumeButton());
    EXPECT_FALSE(controller->isScanPaused());
    EXPECT_TRUE(enabled(page->getPauseButton()));
    messages.answer = Application::MessageSeam::mbNo;
    click(page->getStopButton());
    EXPECT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(controller->isScanning());
    EXPECT_FALSE(controller->isScanPaused());

    // Hovering the camera's JPEG shows its maker and model (one camera row), verbatim, once
    // its check has ended and it is complete.
    const std::size_t foundSoFar = result.getItemCount();
    ASSERT_TRUE(tickUntil([&] {
        for (std::size_t i = 0; i < std::min(foundSoFar, result.getItemCount()); ++i)
            if (result.getItem(i)->getStatus() == KVApp::ScanResultItem::stRecovering)
                return false;
        return true;
    }));
    bool modelShown = false;
    for (int i = 0; i < strip->getItemCount() && !modelShown; ++i) {
        strip->ensureVisible(i);
        const WXUtils::ThumbnailGeometry::Rect frameRect =
            strip->getGeometry().getFrameRect(i, strip->getScrollPosition());
        strip->moveTo(wxPoint(frameRect.x + frameRect.width / 2, frameRect.y + frameRect.height / 3));
        for (const auto& pair : page->getLabelPairs())
            modelShown = modelShown || label(pair.second) == "Kelvane A&B $[x]";
    }
    EXPECT_TRUE(modelShown);
    strip->leave();

    // Stop answered Yes ends the scan; at the end every button is off and Next is on.
    messages.answer = Application::MessageSeam::mbYes;
    const std::int32_t reachedBeforeStop = page->getScanController()->getProgressPercent();
    click(page->getStopButton());
    EXPECT_EQ(messages.messages.size(), 2u);
    ASSERT_TRUE(tickUntil([&] { return !controller->isScanning() && page->getScanController()->isFinished(); }));
    // Both stop questions opened over the frame.
    for (void* parent : messages.parents)
        EXPECT_EQ(parent, static_cast<void*>(static_cast<wxWindow*>(frame)));
    EXPECT_FALSE(enabled(page->getPauseButton()));
    EXPECT_FALSE(enabled(page->getResumeButton()));
    EXPECT_FALSE(enabled(page->getStopButton()));
    EXPECT_TRUE(page->CanGoNext());
    EXPECT_TRUE(frame->getButton(WXUtils::WindowMain::idNext)->IsEnabled());
    // The percentage the scan had reached when it was stopped, not a full bar: the card's
    // empty tail is far from scanned.
    const std::int32_t reached = page->getProgressPercent();
    EXPECT_GE(reached, reachedBeforeStop);
    EXPECT_LT(reached, 100);
    EXPECT_EQ(label(page->getProgressText()), "Scan cancelled at " + std::to_string(reached) + "%");
    // ... and no longer claims to look once the scan has ended.
    EXPECT_EQ(WXUtils::toUtf8(frame->getPageDescription()->GetLabel()), "The scan has ended");
    saveScreenshot(*frame, "page-scan-end.png");
}

// Closing the frame while the scan runs asks once whether to stop the scan and close, in
// words of its own (the window closes, the files found so far are kept): No leaves the scan
// as it was, running or paused; Yes stops it, and the frame closes as soon as the scan has
// stopped, with no second question, the finds kept for the next start.
// A card of films (H.264 High, CABAC, by ffmpeg): its reading ends long before the films'
// checks do, which decode every frame once the films are written.
KvTest::CachedFixture filmCard()
{
    return KvTest::cachedFixture(
        "scan-page-films", "scan-page-films-v1", {"ffmpeg", "mkfs.vfat", "mcopy"},
        [](const std::string& folder) -> std::string {
            KvTest::ToolOptions options;
            options.workingDir = folder;
            options.environment = {"MTOOLS_SKIP_CHECK=1"};
            std::vector<std::vector<std::string>> steps;
            for (const char* name : {"VID_0001.MP4", "VID_0002.MP4", "VID_0003.MP4"})
                steps.push_back({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                 std::string("testsrc2=size=1280x720:rate=30,noise=alls=12:allf=t,hue=H=t*") + name[7],
                                 "-t", "8", "-c:v", "libx264", "-profile:v", "high", "-preset", "veryfast", "-b:v",
                                 "6M", "-pix_fmt", "yuv420p", name});
            steps.push_back({"mkfs.vfat", "-F", "32", "-C", "card.img", "65536"});
            steps.push_back({"mcopy", "-i", "card.img", "VID_0001.MP4", "VID_0002.MP4", "VID_0003.MP4", "::/"});
            for (const auto& step : steps) {
                const KvTest::ToolResult result = KvTest::runToolWith(step, options);
                if (result.exitCode != 0)
                    return step[0] + ": " + result.err;
            }
            return {};
        });
}

// Once the card is read, the page says that what it found is being checked, and its bar moves
// on while the films are checked; at the end every film is back whole, its check (which
// decodes every sample) having found nothing against it.
TEST_F(ScanPageTest, AFilmCardSaysItChecksWhatItFoundAndItsBarMovesWhileTheChecksRun)
{
    const KvTest::CachedFixture fixture = filmCard();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << fixture.problem;
    scratch = std::make_unique<KVApp::FolderScratchSource>(machine.path("scratch"));
    controller->setScratchFileSource(scratch.get());
    PageScan* page = showScanPage(fixture.folder + "/card.img");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        controller->onIdle();
        return page->getScanController() != nullptr;
    }));
    const auto checking = [&] { return label(page->getProgressText()).rfind("Reading done; checking ", 0) == 0; };
    ASSERT_TRUE(tickUntil([&] { return checking() || !controller->isScanning(); }, 120000))
        << label(page->getProgressText());
    ASSERT_TRUE(checking()) << "the scan ended before its films were seen being checked";
    saveScreenshot(*frame, "page-scan-checking.png");
    const std::int32_t first = page->getProgressPercent();
    EXPECT_LT(first, 100);
    ASSERT_TRUE(tickUntil([&] { return page->getProgressPercent() > first; }, 120000))
        << "the bar stood still at " << first << "% while the films were checked";
    ASSERT_TRUE(tickUntil([&] { return !controller->isScanning(); }, 120000));
    KVApp::ScanResult& result = controller->getScanResult();
    ASSERT_EQ(result.getItemCount(), 3u);
    for (std::size_t i = 0; i < result.getItemCount(); ++i) {
        const KVApp::ScanResultItem* item = result.getItem(i);
        SCOPED_TRACE(item->getDisplayName());
        EXPECT_EQ(item->getStatus(), KVApp::ScanResultItem::stCompleted);
        // H.264's decoder does not say where a slice ends: its pass leaves the film whole as
        // measured, not proven.
        EXPECT_TRUE(item->getVerdict().isWhole());
        EXPECT_FALSE(item->getVerdict().isPending());
    }
    EXPECT_EQ(page->getProgressPercent(), 100);
}

// Stop while the films are being checked: the scan ends, and every film it found is kept with
// its bytes, those whose checks had not ended as not verified, none lost.
TEST_F(ScanPageTest, AStopWhileFilmsAreCheckedKeepsEveryFilmWhole)
{
    const KvTest::CachedFixture fixture = filmCard();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << fixture.problem;
    scratch = std::make_unique<KVApp::FolderScratchSource>(machine.path("scratch"));
    controller->setScratchFileSource(scratch.get());
    PageScan* page = showScanPage(fixture.folder + "/card.img");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        controller->onIdle();
        return page->getScanController() != nullptr;
    }));
    ASSERT_TRUE(tickUntil(
        [&] {
            return (controller->isScanReadDone() && controller->getScanFilesBeingChecked() > 0) ||
                   !controller->isScanning();
        },
        120000));
    controller->cancelScan();
    ASSERT_TRUE(tickUntil([&] { return !controller->isScanning(); }, 120000));
    KVApp::ScanResult& result = controller->getScanResult();
    ASSERT_EQ(result.getItemCount(), 3u);
    for (std::size_t i = 0; i < result.getItemCount(); ++i) {
        const KVApp::ScanResultItem* item = result.getItem(i);
        SCOPED_TRACE(item->getDisplayName());
        EXPECT_EQ(item->getStatus(), KVApp::ScanResultItem::stCompleted) << "kept";
        EXPECT_FALSE(item->getVerdict().isPending());
        EXPECT_TRUE(item->getVerdict().isWhole() || item->getVerdict().isNotVerified());
        const std::vector<std::uint8_t> original =
            KvTest::readWholeFile(fixture.folder + "/" + std::string(i == 0 ? "VID_0001.MP4" : i == 1 ? "VID_0002.MP4" : "VID_0003.MP4"));
        EXPECT_EQ(KvTest::readWholeFile(item->getScratchPath()), original);
    }
}

TEST_F(ScanPageTest, ClosingTheFrameDuringAScanAsksOnceAndClosesOnceTheScanHasStopped)
{
    const KvTest::CachedFixture fixture = card();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << fixture.problem;
    scratch = std::make_unique<KVApp::FolderScratchSource>(machine.path("scratch"));
    controller->setScratchFileSource(scratch.get());
    PageScan* page = showScanPage(fixture.folder + "/card.img");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        controller->onIdle();
        return page->getScanController() != nullptr;
    }));
    ASSERT_TRUE(controller->isScanning());
    // The question of the Stop button, for comparison.
    messages.answer = Application::MessageSeam::mbNo;
    click(page->getStopButton());
    ASSERT_EQ(messages.messages.size(), 1u);
    const std::u16string stopQuestion = messages.messages[0];

    struct Case {
        bool paused;
        int answer;
        bool scanning;
    };
    const Case cases[] = {
        {false, Application::MessageSeam::mbNo, true},
        {true, Application::MessageSeam::mbNo, true},
        {false, Application::MessageSeam::mbYes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paused ? "paused, " : "running, ") + (c.answer == 8 ? "No" : "Yes"));
        if (c.paused)
            click(page->getPauseButton());
        messages.answer = c.answer;
        const std::size_t before = messages.messages.size();
        EXPECT_FALSE(frame->Close(false)) << "the close is refused while the scan runs";
        ASSERT_EQ(messages.messages.size(), before + 1) << "closing asked nothing";
        const std::string asked = WXUtils::toUtf8(WXUtils::fromWide(messages.messages.back()));
        EXPECT_NE(messages.messages.back(), stopQuestion) << "the close asks in words of its own";
        EXPECT_NE(asked.find("close the window once it has stopped"), std::string::npos) << asked;
        EXPECT_NE(asked.find("they are kept"), std::string::npos) << asked;
        EXPECT_EQ(messages.parents.back(), static_cast<void*>(static_cast<wxWindow*>(frame)));
        if (c.scanning) {
            EXPECT_TRUE(controller->isScanning());
            EXPECT_EQ(controller->isScanPaused(), c.paused) << "No leaves the scan as it was";
            if (c.paused)
                click(page->getResumeButton());
            settle(50);
            EXPECT_FALSE(frame->IsBeingDeleted());
            EXPECT_EQ(controller->getCurrentPageNumber(), KVController::pgScan);
            continue;
        }
        // Yes: the scan stops, and the frame goes once it has, asking nothing more.
        EXPECT_TRUE(tickUntil([&] { return controller->getMainWindow() == nullptr; }))
            << "the frame stayed after the scan stopped";
        EXPECT_FALSE(controller->isScanning());
        EXPECT_EQ(controller->getScanResult().getScanOutcome(), Utils::resCancelled);
        EXPECT_EQ(messages.messages.size(), before + 1) << "a second question before the frame closed";
        EXPECT_FALSE(controller->isUnsavedLetGoAtExit()) << "the finds the question said were kept were let go";
    }
}

// A scratch source that refuses every file with one result.
class RefusingScratch : public KVApp::ScratchFileSource {
public:
    explicit RefusingScratch(Utils::Result refusal) : m_refusal(refusal) {}
    std::unique_ptr<Files::File> createScratchFile(std::uint64_t, Utils::Result& result) override
    {
        result = m_refusal;
        return nullptr;
    }

private:
    Utils::Result m_refusal;
};

TEST_F(ScanPageTest, PauseReasonsNameTheirStateOnceTheirMessageWasShownAndEndCodesNameTheEnd)
{
    const KvTest::CachedFixture fixture = card();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << fixture.problem;
    struct Case {
        Utils::Result refusal;
        std::int32_t reason;
        const char* state;
        const char* text;
    };
    const Case cases[] = {
        {Utils::resOutOfSpace, 1, "ScanPausedSpace", "Paused: the work folder is full"},
        {Utils::resAccessDenied, 2, "ScanPausedAccess", "Paused: no work folder can be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        RefusingScratch scratch(c.refusal);
        controller->setScratchFileSource(&scratch);
        PageScan* page = showScanPage(fixture.folder + "/card.img");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->computeProgress().state, "ScanInactive");
        controller->onIdle();
        ASSERT_NE(page->getScanController(), nullptr);
        // Paused by the refusal; the page's tick has not shown the message yet.
        ASSERT_TRUE(KvTest::eventually([&] { return controller->getScanPauseReason() == c.reason; },
                                       std::chrono::seconds(10)))
            << "reason " << controller->getScanPauseReason() << " paused " << controller->isScanPaused()
            << " scanning " << controller->isScanning();
        EXPECT_EQ(page->computeProgress().state, "ScanPaused");
        // The tick opens the message; no tick runs while it is open.
        messages.ticksRunWhileOpen = 0;
        const std::size_t before = messages.messages.size();
        ASSERT_TRUE(controller->runTick());
        EXPECT_EQ(messages.messages.size(), before + 1);
        // The notice opens over the frame.
        EXPECT_EQ(messages.parents.back(), static_cast<void*>(static_cast<wxWindow*>(frame)));
        EXPECT_EQ(messages.ticksRunWhileOpen, 0);
        EXPECT_EQ(page->computeProgress().state, c.state);
        EXPECT_EQ(label(page->getProgressText()), c.text);
        EXPECT_FALSE(enabled(page->getPauseButton()));
        EXPECT_TRUE(enabled(page->getResumeButton()));

        controller->cancelScan();
        ASSERT_TRUE(tickUntil([&] { return !controller->isScanning() && page->getScanController()->isFinished(); }));
        controller->setScratchFileSource(nullptr);
    }

    // The end codes once the controller has finished.
    PageScan* page = dynamic_cast<PageScan*>(controller->getCurrentPage());
    ASSERT_NE(page, nullptr);
    KVApp::ScanResult& result = controller->getScanResult();
    struct End {
        Utils::Result outcome;
        const char* state;
        const char* text;
    };
    // The scan was stopped near its start: a stopped or failed end shows where it stopped.
    const std::string reached = std::to_string(page->getScanController()->getProgressPercent());
    EXPECT_LT(page->getScanController()->getProgressPercent(), 100);
    const std::string cancelled = "Scan cancelled at " + reached + "%";
    const End ends[] = {
        {Utils::resCancelled, "ScanCanceled", cancelled.c_str()},
        {Utils::resIOError, "ScanFailed", "Scan failed: a read or write error occurred"},
        // Every file was refused its scratch file: nothing was found, and the page says so.
        {Utils::resOK, "ScanCompletedNothing",
         "Nothing was found. To try other file types or another device: Next, then Start again."},
    };
    ASSERT_EQ(result.getItemCount(), 0u);
    for (const End& e : ends) {
        result.setScanOutcome(e.outcome);
        page->UpdateContents();
        EXPECT_EQ(page->computeProgress().state, e.state);
        EXPECT_EQ(label(page->getProgressText()), e.text);
    }
    EXPECT_EQ(page->getProgressPercent(), 100);
    // The bar: nothing filled at 0, all at 100.
    page->updateProgress(0, "ScanActive");
    const wxSize size = page->getProgressPanel()->GetClientSize();
    ASSERT_GT(size.GetWidth(), 10);
    const wxImage empty = renderToImage(size, [page](wxDC& dc) { page->paintProgress(dc); });
    const wxColour background = page->getProgressPanel()->GetBackgroundColour();
    EXPECT_TRUE(near(pixel(empty, 1, size.GetHeight() / 2), {background.Red(), background.Green(), background.Blue()}, 2));
    page->updateProgress(100, "ScanActive");
    const wxImage full = renderToImage(size, [page](wxDC& dc) { page->paintProgress(dc); });
    // ProgressColor 0x00DC72B5.
    EXPECT_TRUE(near(pixel(full, size.GetWidth() - 2, size.GetHeight() / 2), {0xB5, 0x72, 0xDC}, 2))
        << text(pixel(full, size.GetWidth() - 2, size.GetHeight() / 2));
    page->updateProgress(50, "ScanActive");
    const wxImage half = renderToImage(size, [page](wxDC& dc) { page->paintProgress(dc); });
    const int edge = PageScan::progressFill(size.GetWidth(), 50);
    EXPECT_TRUE(near(pixel(half, edge - 1, 1), {0xB5, 0x72, 0xDC}, 2));
    EXPECT_TRUE(near(pixel(half, edge, 1), {background.Red(), background.Green(), background.Blue()}, 2));
    EXPECT_EQ(label(page->getProgressText()), "Scanning... 50%");

    // Every category has a placeholder of every table (the default branding gives only
    // the Generic pictures).
    for (std::uint32_t category = 0; category < KVApp::ScanResult::kCategoryCount; ++category)
        for (int table = 0; table < static_cast<int>(KVApp::ScanResult::kPlaceholderTables); ++table)
            EXPECT_NE(result.getPlaceholder(static_cast<KVApp::ScanResult::EPlaceholder>(table), category), nullptr)
                << category << " " << table;

    // A language change clears the meta-information prefixes and header.
    page->getMetaInfoHeader()->SetLabel("header");
    page->getLabelPairs().front().first->SetLabel("prefix");
    page->UpdateTexts();
    EXPECT_EQ(label(page->getMetaInfoHeader()), "");
    EXPECT_EQ(label(page->getLabelPairs().front().first), "");
}

// A card of 20 small photos, each of its own colour (one ImageMagick run), on a FAT16 image
// (mkfs.vfat, one mcopy): more than the first batch of a save takes.
KvTest::CachedFixture sessionCard()
{
    return KvTest::cachedFixture(
        "session-card", "session-card-v3 convert xc 48x32 x20 P%02d mkfs.vfat -F 16 16384 mcopy",
        {"convert", "mkfs.vfat", "mcopy"}, [](const std::string& folder) -> std::string {
            KvTest::ToolOptions options;
            options.workingDir = folder;
            options.environment = {"MTOOLS_SKIP_CHECK=1"};
            std::vector<std::string> convert = {"convert", "-size", "48x32"};
            std::vector<std::string> copy = {"mcopy", "-i", "card.img"};
            for (int i = 0; i < 20; ++i) {
                char colour[16];
                std::snprintf(colour, sizeof colour, "xc:#%02X%02X%02X", 10 * i, 255 - 10 * i, 7 * i);
                convert.push_back(colour);
                char name[16];
                std::snprintf(name, sizeof name, "P%02d.JPG", i);
                copy.push_back(name);
            }
            for (const char* part : {"-quality", "90", "+adjoin", "P%02d.JPG"})
                convert.push_back(part);
            copy.push_back("::/");
            const std::vector<std::vector<std::string>> steps = {
                convert, {"mkfs.vfat", "-F", "16", "-C", "card.img", "16384"}};
            for (const auto& step : steps) {
                const KvTest::ToolResult result = KvTest::runToolWith(step, options);
                if (result.exitCode != 0)
                    return step[0] + ": " + result.err;
            }
            const KvTest::ToolResult copied = KvTest::runToolWith(copy, options);
            return copied.exitCode == 0 ? std::string() : "mcopy: " + copied.err;
        });
}

// Save threads whose syncs wait until the thread is asked to stop: a save held on its way to
// the disk, its first batch readied and the files behind it not started.
class SyncsUntilStop {
public:
    void install(KVController& controller)
    {
        controller.setSaveThreadFactory([state = m_state](bool pretendErrors) {
            auto thread = std::make_unique<KVApp::SaveThread>(pretendErrors);
            const KVApp::SaveThread* raw = thread.get();
            thread->setSyncFunction([state, raw](KVApp::SaveThread::SyncStep step, int fd) {
                std::unique_lock<std::mutex> lock(state->lock);
                ++state->waiting;
                // The stop request sets a flag of the thread's and wakes nothing here: looked
                // at again and again until it is set.
                while (!raw->isStopRequested())
                    state->changed.wait_for(lock, std::chrono::milliseconds(5));
                --state->waiting;
                lock.unlock();
                return step == KVApp::SaveThread::SyncStep::fileSystem ? ::syncfs(fd) : ::fsync(fd);
            });
            return thread;
        });
    }
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        return m_state->waiting;
    }

private:
    struct State {
        mutable std::mutex lock;
        std::condition_variable changed;
        int waiting = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The end of a session the user did not choose (logout, shutdown, a closed terminal: SIGTERM,
// SIGHUP) on the scan page while the scan runs or after it ended, and during a save: the
// program leaves through its normal exit and keeps every find written whole and not saved,
// in its work folder, as a kill would; the next start keeps them for the user under the names
// the run gave them, says where on its first page, and no kept name is one the save wrote.
// Not a photo is lost.
TEST(SessionEnd, ASignalOnTheScanPageOrInASaveKeepsEveryFindForTheNextStartWhichSaysWhere)
{
    const KvTest::CachedFixture fixture = sessionCard();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << fixture.problem;
    std::map<std::string, std::string> photos;
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P%02d.JPG", i);
        photos[name] = KvTest::readText(fixture.folder + "/" + name);
    }
    enum class Phase { scanning, scanEnded, saving };
    struct Case {
        int signal;
        Phase phase;
        const char* what;
    };
    const Case cases[] = {
        {SIGTERM, Phase::scanning, "SIGTERM while the scan runs"},
        {SIGHUP, Phase::scanEnded, "SIGHUP on the scan page once the scan ended"},
        {SIGTERM, Phase::saving, "SIGTERM during the save"},
        {SIGHUP, Phase::saving, "SIGHUP during the save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppTest::RecordingMessages messages;
        WXScanBitmapMaker bitmaps;
        PageTest::Rig rig;
        PageTest::Rig::Options options = PageTest::Rig::withMessages(&messages);
        options.bitmaps = &bitmaps;
        options.sessionEndSignals = true;
        rig.start(options);
        KVController& c1 = *rig.controller;
        for (int category = 0; category < 4; ++category)
            c1.setCategoryEnabled(category, true);
        c1.setSaveDirectory(rig.machine.path("saved"));
        c1.setSelectedBrand(c1.getBrands().front()->getDisplayName());
        const std::string image = fixture.folder + "/card.img";
        c1.getEngine().addVirtualDevice(image, 512, 0, 0);
        c1.refreshDevices();
        c1.setSelectedDevice(image);
        c1.showPage(KVController::pgScan);
        const auto ticks = [&](const std::function<bool()>& condition) {
            return pumpUntil(
                [&] {
                    rig.controller->runTick();
                    return condition();
                },
                30000);
        };
        ASSERT_TRUE(ticks([&] {
            c1.onIdle();
            return c1.isScanning();
        }));
        SyncsUntilStop syncs;
        if (c.phase == Phase::scanning) {
            ASSERT_TRUE(ticks([&] { return c1.getScanResult().getItemCount() >= 5; }));
            c1.pauseScan();
            // What the writer has in hand is written whole first: then the finds on disk are
            // the finds of the run.
            ASSERT_TRUE(ticks([&] { return c1.getScanFilesBeingWritten() == 0; }));
        } else {
            ASSERT_TRUE(ticks([&] { return !c1.isScanning(); }));
            ASSERT_EQ(c1.getScanResult().getItemCount(), photos.size()) << "one find per photo";
        }
        if (c.phase == Phase::saving) {
            syncs.install(c1);
            c1.showPage(KVController::pgSave);
            ASSERT_TRUE(ticks([&] {
                c1.onIdle();
                return c1.isSaving() && syncs.waiting() > 0;
            }));
        }
        const auto before = AppTest::photosBelow(rig.machine.root(), photos);
        ASSERT_FALSE(before.empty());

        ASSERT_EQ(::kill(::getpid(), c.signal), 0);
        ASSERT_TRUE(pumpUntil([&] { return rig.controller->getMainWindow() == nullptr; }, 30000))
            << "the signal did not close the frame";
        EXPECT_FALSE(rig.controller->isUnsavedLetGoAtExit());
        rig.stop();
        // A find whose check was still under way when the scan paused is written as the run
        // stops: the exit may keep more than the writer had written, never fewer.
        const std::size_t atExit = AppTest::photosBelow(rig.machine.root(), photos).size();
        EXPECT_GE(atExit, before.size()) << "photos lost at the exit";
        std::set<std::string> saved;
        std::error_code missing;
        for (const auto& folder : std::filesystem::directory_iterator(rig.machine.path("saved"), missing))
            for (const auto& file : std::filesystem::directory_iterator(folder.path(), missing))
                saved.insert(file.path().filename().string());
        if (c.phase == Phase::saving)
            EXPECT_FALSE(saved.empty()) << "the batch under way is saved";
        else
            EXPECT_TRUE(saved.empty());

        // The next start keeps what was not saved, under the run's names, and says where.
        rig.start(options);
        const std::vector<KVApp::Controller::KeptFinds> kept = rig.controller->getKeptFindsOfStoppedRuns();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].count, atExit - saved.size());
        std::set<std::string> keptNames;
        for (const auto& file : std::filesystem::directory_iterator(kept[0].folder, missing))
            keptNames.insert(file.path().filename().string());
        EXPECT_EQ(keptNames.size(), kept[0].count);
        for (const std::string& name : keptNames)
            EXPECT_EQ(saved.count(name), 0u) << name << " is a name the save wrote another photo under";
        auto* welcome = dynamic_cast<PageWelcome*>(rig.controller->getCurrentPage());
        ASSERT_NE(welcome, nullptr);
        EXPECT_TRUE(welcome->getKeptFindsText()->IsShown());
        const std::string said = WXUtils::toUtf8(welcome->getKeptFindsText()->GetLabel());
        EXPECT_NE(said.find(std::to_string(kept[0].count) + " file"), std::string::npos) << said;
        EXPECT_EQ(AppTest::photosBelow(rig.machine.root(), photos).size(), atExit) << "photos lost by the next start";

        // Every start says it again while they are there; the user may save them into the
        // save folder, beside those the run saved, or let them go.
        rig.stop();
        rig.start(options);
        welcome = dynamic_cast<PageWelcome*>(rig.controller->getCurrentPage());
        ASSERT_NE(welcome, nullptr);
        ASSERT_EQ(rig.controller->getKeptFindsOfStoppedRuns().size(), 1u);
        EXPECT_EQ(rig.controller->getKeptFindsOfStoppedRuns()[0].count, keptNames.size());
        EXPECT_TRUE(welcome->getKeptFindsText()->IsShown()) << "the next start but one said nothing";
        EXPECT_TRUE(welcome->getKeptRows()[0].open->IsShown());
        std::string opened;
        PageWelcome::setFolderOpener([&opened](const std::string& folder) {
            opened = folder;
            return true;
        });
        welcome->openKeptFolder(0);
        PageWelcome::setFolderOpener({});
        EXPECT_EQ(opened, kept[0].folder);
        if (c.phase == Phase::saving && c.signal == SIGTERM) {
            welcome->saveKeptFinds(0);
            // Saved as any save, on the save thread; the window goes on meanwhile.
            ASSERT_TRUE(pumpUntil(
                [&] {
                    rig.controller->runTick();
                    return !rig.controller->isSaving();
                },
                30000));
            rig.controller->runTick();
            EXPECT_TRUE(rig.controller->getKeptFindsOfStoppedRuns().empty());
            EXPECT_FALSE(welcome->getKeptFindsText()->IsShown());
            // All of the card's photos in the run's save folder now, each once.
            std::size_t inSaveFolder = 0;
            for (const auto& [name, paths] : AppTest::photosBelow(rig.machine.path("saved"), photos))
                inSaveFolder += paths.size() == 1 ? 1 : 0;
            EXPECT_EQ(inSaveFolder, photos.size());
            std::size_t folders = 0;
            for (const auto& folder : std::filesystem::directory_iterator(rig.machine.path("saved"), missing))
                folders += folder.is_directory() ? 1 : 0;
            EXPECT_EQ(folders, 2u) << "the kept finds go into a folder of their own, beside the run's";
        } else if (c.phase == Phase::scanEnded) {
            messages.answer = Application::MessageSeam::mbNo;
            welcome->letKeptFindsGo(0);
            EXPECT_EQ(rig.controller->getKeptFindsOfStoppedRuns().size(), 1u) << "let go without the user's yes";
            messages.answer = Application::MessageSeam::mbYes;
            welcome->letKeptFindsGo(0);
            EXPECT_TRUE(rig.controller->getKeptFindsOfStoppedRuns().empty());
            EXPECT_FALSE(welcome->getKeptFindsText()->IsShown());
            EXPECT_TRUE(AppTest::photosBelow(rig.machine.root(), photos).empty());
            EXPECT_FALSE(std::filesystem::exists(kept[0].folder));
        }
        rig.stop();
    }
}

} // namespace

