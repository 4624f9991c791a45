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
#include "settings/src/BrandDefinition.h"
#include "testsupport/Wait.h"

#include <wx/generic/statbmpg.h>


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

    // Hovering the camera's JPEG shows its maker and model (one camera row), verbatim.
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

// Closing the frame while the scan runs asks what the Stop button asks: No leaves the scan
// as it was, Yes stops it. Either way the frame stays open with the scan page, so that the
// files found so far can still be saved.
TEST_F(ScanPageTest, ClosingTheFrameDuringAScanAsksAsStopDoes)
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
        EXPECT_FALSE(frame->Close(false)) << "the close is refused";
        ASSERT_EQ(messages.messages.size(), before + 1) << "closing asked nothing";
        EXPECT_EQ(messages.messages.back(), stopQuestion);
        EXPECT_EQ(messages.parents.back(), static_cast<void*>(static_cast<wxWindow*>(frame)));
        if (c.scanning) {
            EXPECT_TRUE(controller->isScanning());
            EXPECT_EQ(controller->isScanPaused(), c.paused) << "No leaves the scan as it was";
        } else {
            EXPECT_TRUE(
                tickUntil([&] { return !controller->isScanning() && page->getScanController()->isFinished(); }));
            EXPECT_EQ(controller->getScanResult().getScanOutcome(), Utils::resCancelled);
        }
        if (c.paused)
            click(page->getResumeButton());
        settle(50);
        EXPECT_FALSE(frame->IsBeingDeleted());
        EXPECT_EQ(controller->getCurrentPageNumber(), KVController::pgScan);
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
        {Utils::resOutOfSpace, 1, "ScanPausedSpace", "Paused: out of space"},
        {Utils::resAccessDenied, 2, "ScanPausedAccess", "Paused: no work file could be made in the work folder"},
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

} // namespace
