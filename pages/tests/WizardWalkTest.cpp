// The wizard end to end, as a user drives it with the mouse: a tool-made card image (MBR,
// FAT16, photos with Exif, a video and a sound, half of them deleted) through all seven
// pages in the program's frame, with the program's message window, image caches, device
// icons and idle handler. Clicks and mouse moves go through the X server (XTest); the card
// image's path is typed into GTK's own file dialog, the other choosers are answered through
// the pages' chooser seams; the folder opener is a recording program. The save finds its
// destination full part way and goes on into a second folder; at the end the two dated
// folders hold every photo but the one unchecked, byte for byte, and the card image is
// unchanged. A second run over a blank image finds nothing and says so.
//
// With KV_SCREENSHOTS=<folder> the frame is written there on every page once it has
// settled, taken from outside the process with ImageMagick's import.

#include "gui/tests/GuiTestSupport.h"

#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "core/src/Result.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXText.h"
#include "gui/src/WXThumbnails.h"
#include "gui/src/WindowMain.h"
#include "pages/src/PageCompleted.h"
#include "pages/src/PageDevice.h"
#include "pages/src/PageReview.h"
#include "pages/src/PageSave.h"
#include "pages/src/PageScan.h"
#include "pages/src/PageTypeBrand.h"
#include "pages/src/PageWelcome.h"
#include "pages/tests/FileDialogTyper.h"
#include "pages/tests/WalkCard.h"
#include "pages/tests/WalkFixture.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/VariableSet.h"
#include "testsupport/FileBytes.h"

#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace GuiTest;
using WXUtils::WindowMain;
namespace fs = std::filesystem;

// Answers every message window that opens with the button of the given code, by a click
// through the X server; records what was asked. Runs on the application's idle events,
// which the message window's own modal loop sends too.
class MessageClicker {
public:
    explicit MessageClicker(int answer) : m_answer(answer)
    {
        wxTheApp->Bind(wxEVT_IDLE, &MessageClicker::onIdle, this);
    }
    ~MessageClicker() { wxTheApp->Unbind(wxEVT_IDLE, &MessageClicker::onIdle, this); }

    std::vector<std::string> asked;

private:
    void onIdle(wxIdleEvent& event)
    {
        event.Skip();
        for (wxWindow* window : wxTopLevelWindows) {
            auto* message = dynamic_cast<WXUtils::MessageWindow*>(window);
            if (!message || !isOnScreen(*message) || message == m_clicked)
                continue;
            for (const auto& [id, code] : message->getButtonCodes()) {
                wxWindow* button = message->FindWindow(id);
                if (!button || (code != m_answer && message->getButtonCodes().size() > 1))
                    continue;
                m_clicked = message;
                asked.push_back(WXUtils::toUtf8(message->GetTitle()));
                wxUIActionSimulator simulator;
                simulator.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
                simulator.MouseClick();
                return;
            }
        }
    }

    int m_answer;
    wxWindow* m_clicked = nullptr;
};

class WizardWalk : public PageTest::WalkFixture {
protected:
    WizardWalk()
    {
        startProgram();
        if (const char* folder = std::getenv("KV_SCREENSHOTS"); folder && *folder) {
            m_screenshots = folder;
            fs::create_directories(m_screenshots);
        }
    }
    ~WizardWalk() override { endProgram(); }

    // Clicks the middle of a window (or a point in it) through the X server.
    void click(wxWindow& window, const wxPoint& at = wxDefaultPosition)
    {
        const wxPoint point = at == wxDefaultPosition ? wxPoint(window.GetSize().x / 2, window.GetSize().y / 2) : at;
        m_simulator.MouseMove(window.ClientToScreen(point));
        settle(10);
        m_simulator.MouseClick();
    }
    void clickNext()
    {
        EXPECT_TRUE(pumpUntil([&] { return nextEnabled(); }, kStepLimit));
        click(*frame->getButton(WindowMain::idNext));
    }
    std::string translated(const char* key) const
    {
        return WXUtils::toUtf8(WXUtils::fromWide(controller->translate(key, Translation::VariableSet())));
    }

    // Every label in the frame, checked for untranslated keys; and the screenshot.
    void pageSettled(const std::string& shotName)
    {
        settle(50);
        checkLabels(*frame);
        if (m_screenshots.empty())
            return;
        // The server draws after the program: wait until the shot shows the frame's page.
        settle(300);
        // The frame as the server shows it, in its pixels, with a window manager's title bar
        // and borders around it.
        const wxRect shown = serverGeometry(*frame).frame;
        const std::string geometry = cropGeometry(shown.GetPosition(), shown.GetSize());
        const KvTest::ToolResult shot = KvTest::runToolWith(
            {"import", "-window", "root", "-crop", geometry, "+repage", m_screenshots + "/" + shotName},
            displayToolOptions(60));
        EXPECT_EQ(shot.exitCode, 0) << "import " << shotName << ": " << shot.err;
    }
    void checkLabels(wxWindow& window)
    {
        const std::string label = utf8(window.GetLabel());
        if (label.find("[UDS:") != std::string::npos || label.find("[UDV:") != std::string::npos)
            m_untranslated.insert(label);
        for (wxWindow* child : window.GetChildren())
            checkLabels(*child);
    }

    std::vector<std::string> photoDigests(const KvTest::CardImage& card) const
    {
        std::vector<std::string> digests;
        for (const std::string& name : PageTest::WalkCard::photos())
            digests.push_back(card.digests.at(name));
        return digests;
    }

    // Brings a find into view with the strip's scroll buttons, as a user does: holds the button
    // on the find's side until the find is in view or has passed to the other side, lets go,
    // waits until the strip has stopped and looks. On a busy machine the release can land
    // late and carry the find past the view: the next press comes from the other side, at
    // half the speed. Each press is written into record and counted in presses; true once
    // the find is in view.
    bool scrollIntoView(WXUtils::WXThumbnails& strip, int index, std::ostringstream& record, int& presses)
    {
        using Geometry = WXUtils::ThumbnailGeometry;
        const auto visible = [&] { return strip.isItemVisible(*strip.item(index)); };
        const auto leftOfView = [&] { return index < strip.getFirstVisibleIndex(); };
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kScanLimit);
        const auto remaining = [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        };
        while (!visible() && remaining() > 0) {
            const bool fromLeft = leftOfView();
            const std::int32_t part = fromLeft ? Geometry::ptLeftButton : Geometry::ptRightButton;
            const Geometry::Rect button =
                fromLeft ? strip.getGeometry().getLeftButtonRect() : strip.getGeometry().getRightButtonRect();
            m_simulator.MouseMove(
                strip.ClientToScreen(wxPoint(button.x + button.width / 2, button.y + button.height / 2)));
            // The pointer has reached the button once the strip shows it hovered.
            if (!pumpUntil([&] { return strip.getHover().part == part; }, kStepLimit)) {
                record << " (the pointer did not reach the " << (fromLeft ? "left" : "right") << " button)";
                return false;
            }
            const std::int32_t before = strip.getScrollPosition();
            ++presses;
            m_simulator.MouseDown();
            pumpUntil([&] { return strip.getPressed().part == part && (visible() || leftOfView() != fromLeft); },
                      remaining());
            m_simulator.MouseUp();
            const bool stopped = pumpUntil(
                [&] { return strip.getPressed().part == Geometry::ptNothing && !strip.isScrollTimerRunning(); },
                kStepLimit);
            record << (fromLeft ? " left " : " right ") << before << "->" << strip.getScrollPosition()
                   << (stopped ? "" : " (still held)");
            if (!visible() && leftOfView() != fromLeft)
                strip.setScrollSpeed(std::max(strip.getScrollSpeed() / 2, 25u));
        }
        return visible();
    }

    // Answers Cancel (or the only button): the disc question then opens no address.
    MessageClicker m_clicker{Application::MessageSeam::mbCancel};
    std::string m_screenshots;
    std::set<std::string> m_untranslated;
};

TEST_F(WizardWalk, ByMouse)
{
    const KvTest::CardImage card = PageTest::walkCard();
    if (!card.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << card.problem;
    ASSERT_NE(frame, nullptr);

    // The choosers and the folder opener, as the user would answer them.
    const std::string openedRecord = prepareWalk(card, "walk-open");
    const std::string destination = destinationFolder();

    // 1. Welcome: no step, no Previous.
    ASSERT_TRUE(waitForPage(KVController::pgWelcome));
    EXPECT_EQ(utf8(frame->getStepLabel()->GetLabel()), "");
    EXPECT_FALSE(frame->getButton(WindowMain::idPrevious)->IsShown());
    pageSettled("page-1-welcome.png");
    clickNext();

    // 2. Type and brand: photos on, the rest off, the brand that admits every type.
    ASSERT_TRUE(waitForPage(KVController::pgTypeBrand));
    auto* typeBrand = current<PageTypeBrand>();
    ASSERT_NE(typeBrand, nullptr);
    for (int category = 0; category < PageTypeBrand::kCategoryCount; ++category) {
        const bool wanted = category == 0;
        if (controller->isCategoryEnabled(category) != wanted) {
            click(*typeBrand->getButton(category));
            EXPECT_TRUE(pumpUntil([&] { return controller->isCategoryEnabled(category) == wanted; }, kStepLimit))
                << "category " << category;
        }
    }
    EXPECT_FALSE(nextEnabled()) << "no brand chosen yet";
    const std::string brand = widestBrand();
    wxGrid& brands = *typeBrand->getBrandList();
    const int brandRow = rowOf(brands, brand);
    ASSERT_GE(brandRow, 0) << brand;
    brands.MakeCellVisible(brandRow, 0);
    settle(20);
    const wxRect cell = brands.CellToRect(brandRow, 0);
    click(*brands.GetGridWindow(), brands.CalcScrolledPosition(cell.GetPosition()) + wxPoint(20, cell.height / 2));
    ASSERT_TRUE(pumpUntil([&] { return setting("SelectedBrand") == brand; }, kStepLimit)) << setting("SelectedBrand");
    EXPECT_TRUE(pumpUntil([&] { return nextEnabled(); }));
    // Photos off disables Next at once; on again enables it.
    click(*typeBrand->getButton(0));
    EXPECT_TRUE(pumpUntil([&] { return !controller->isCategoryEnabled(0) && !nextEnabled(); }, kStepLimit));
    click(*typeBrand->getButton(0));
    EXPECT_TRUE(pumpUntil([&] { return controller->isCategoryEnabled(0) && nextEnabled(); }, kStepLimit));
    pageSettled("page-2-typebrand.png");
    clickNext();

    // 3. Device: the open-image button opens GTK's own file dialog; the card image's full
    // path typed into its location entry opens it: listed once, selected.
    ASSERT_TRUE(waitForPage(KVController::pgDevice));
    auto* device = current<PageDevice>();
    ASSERT_NE(device, nullptr);
    PageDevice::setFileChooser({});
    const PageTest::FileDialogTyper typer(typablePathOf(card));
    click(*device->getOpenButton());
    const std::string imagePath =
        PageDevice::imagePath(wxString::FromUTF8(card.folder), wxString::FromUTF8(PageTest::WalkCard::kImageName));
    ASSERT_TRUE(pumpUntil([&] { return setting("SelectedDevice") == imagePath && nextEnabled(); }, kStepLimit))
        << setting("SelectedDevice") << (typer.gaveUp() ? ": the dialog did not take the typed path" : "");
    EXPECT_EQ(typer.dialogsSeen(), 1);
    EXPECT_EQ(fileDialogs(), 0);
    wxGrid& devices = *device->getDeviceList();
    int listed = 0;
    int imageRow = -1;
    for (int row = 0; row < devices.GetNumberRows(); ++row)
        if (utf8(devices.GetCellValue(row, 0)) == imagePath) {
            ++listed;
            imageRow = row;
        }
    EXPECT_EQ(listed, 1);
    const wxArrayInt selectedRows = devices.GetSelectedRows();
    EXPECT_TRUE(selectedRows.size() == 1 && selectedRows[0] == imageRow);
    pageSettled("page-3-device.png");
    clickNext();

    // 4. Review: the destination chosen with the folder button; the four boxes.
    ASSERT_TRUE(waitForPage(KVController::pgReview));
    auto* review = current<PageReview>();
    ASSERT_NE(review, nullptr);
    wxWindow* destinationButton = review->FindWindow(PageReview::kDestinationButtonId);
    ASSERT_NE(destinationButton, nullptr);
    click(*destinationButton);
    ASSERT_TRUE(pumpUntil([&] { return controller->getSaveDirectory() == destination; }, kStepLimit))
        << controller->getSaveDirectory();
    settle(50);
    EXPECT_EQ(utf8(review->getCategoryValue()->GetLabelText()), translated("PageReview.CategoryImage"));
    // The device line names the card image; shortened to fit, it is whole in its tool tip.
    const wxString deviceTip = review->getDeviceValue()->GetToolTipText();
    const wxString deviceLine = deviceTip.empty() ? review->getDeviceValue()->GetLabelText() : deviceTip;
    EXPECT_NE(utf8(deviceLine).find(PageTest::WalkCard::kImageName), std::string::npos) << utf8(deviceLine);
    // The brand as the brand list names it, in the walk's language.
    EXPECT_EQ(utf8(review->getBrandValue()->GetLabelText()),
              translated(("PageTypeBrand.Brands." + brand + "Line1").c_str()));
    const std::string shownDestination = utf8(review->getDestinationValue()->GetLabelText());
    // As it is, or shortened: a head of the path, "..." and a tail of it.
    const std::size_t dots = shownDestination.find("...");
    const std::string head = dots == std::string::npos ? std::string() : shownDestination.substr(0, dots);
    const std::string tail = dots == std::string::npos ? std::string() : shownDestination.substr(dots + 3);
    const bool fitted = shownDestination == destination ||
                        (dots != std::string::npos && destination.compare(0, head.size(), head) == 0 &&
                         destination.size() >= tail.size() &&
                         destination.compare(destination.size() - tail.size(), tail.size(), tail) == 0);
    EXPECT_TRUE(fitted) << shownDestination << " for " << destination;
    pageSettled("page-4-review.png");

    // 5. Scan: starts by itself; paused at the first finds.
    PageScan* scan = nullptr;
    // A find shows in the strip when its recovery starts and can have a thumbnail once its file
    // is complete. A paused scan delivers none of its queued events, the completions included,
    // so the step waits for a find in view whose completion has arrived: that one gets its
    // thumbnail while the scan waits; the others get theirs after the resume.
    const auto completedFindInView = [&]() -> int {
        WXUtils::WXThumbnails& strip = *scan->getStrip();
        KVApp::ScanResult& result = controller->getScanResult();
        for (int index = 0; index < strip.getItemCount(); ++index) {
            WXUtils::WXThumbnailsItem* entry = strip.item(index);
            const KVApp::ScanResultItem* item = result.findItem(entry->getKey());
            if (item && strip.isItemVisible(*entry) && item->getStatus() == KVApp::ScanResultItem::stCompleted &&
                item->getThumbnailState() != KVApp::ScanResultItem::isUnsupported)
                return index;
        }
        return -1;
    };
    // The Pause click goes out inside the first tick after the one that delivered a complete
    // find in view (the scan's end is taken only by a tick after its listeners have run): no
    // tick takes scan events before it has landed, so the scan is still on, and stays on while
    // paused. Next starts the scan once the tick listener is in place.
    const bool paused = actWithinTick(
        [&] {
            scan = controller->getCurrentPageNumber() == KVController::pgScan ? current<PageScan>() : nullptr;
            return scan && (completedFindInView() >= 0 || (scan->getScanController() && !controller->isScanning()));
        },
        [&] { click(*scan->getPauseButton()); },
        [&] { return controller->isScanPaused() || !controller->isScanning(); }, kStepLimit, [&] { clickNext(); });
    ASSERT_NE(scan, nullptr);
    WXUtils::WXThumbnails& strip = *scan->getStrip();
    KVApp::ScanResult& result = controller->getScanResult();
    const auto thumbnailShown = [&](int index) {
        WXUtils::WXThumbnailsItem* item = strip.item(index);
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            if (result.getItem(i)->getImageKey() == item->getKey())
                return result.getItem(i)->getThumbnailState() == KVApp::ScanResultItem::isLoaded &&
                       item->getBitmap().IsOk();
        return false;
    };
    const auto completedCount = [&] {
        std::size_t count = 0;
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            count += result.getItem(i)->getStatus() == KVApp::ScanResultItem::stCompleted ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(paused && controller->isScanPaused())
        << "the pause did not land: scanning " << controller->isScanning() << ", " << strip.getItemCount()
        << " finds, " << completedCount() << " complete";
    // How far the scan had come when the first finds paused it (the margin of this step).
    std::cout << "[ walk     ] paused at " << scan->getScanController()->getProgressPercent() << " % with "
              << strip.getItemCount() << " finds, " << completedCount() << " complete\n";
    EXPECT_TRUE(
        pumpUntil([&] { return scan->getResumeButton()->IsEnabled() && !scan->getPauseButton()->IsEnabled(); }));
    // Every completed find in view gets its thumbnail while the scan waits (at least one is).
    const int firstCompleted = completedFindInView();
    ASSERT_GE(firstCompleted, 0);
    for (int index = 0; index < strip.getItemCount(); ++index) {
        WXUtils::WXThumbnailsItem* entry = strip.item(index);
        const KVApp::ScanResultItem* item = result.findItem(entry->getKey());
        if (item && strip.isItemVisible(*entry) && item->getStatus() == KVApp::ScanResultItem::stCompleted &&
            item->getThumbnailState() != KVApp::ScanResultItem::isUnsupported) {
            EXPECT_TRUE(pumpUntil([&] { return thumbnailShown(index); }, kScanLimit))
                << "thumbnail " << index << " while paused, state " << item->getThumbnailState();
        }
    }
    EXPECT_TRUE(controller->isScanning()) << "thumbnails load before the scan ends";
    pageSettled("page-5-scan-paused.png");
    click(*scan->getResumeButton());
    ASSERT_TRUE(pumpUntil([&] { return !controller->isScanPaused(); }, kStepLimit));

    // The end of the scan; then every find scrolled into view with the strip's right button
    // gets its thumbnail.
    ASSERT_TRUE(
        pumpUntil([&] { return !controller->isScanning() && scan->getScanController()->isFinished(); }, kScanLimit));
    EXPECT_EQ(result.getScanOutcome(), Utils::resOK) << Utils::resultName(result.getScanOutcome());
    std::cout << "[ walk     ] the scan ended with " << strip.getItemCount() << " finds\n";
    int presses = 0;
    for (int index = 0; index < strip.getItemCount(); ++index) {
        if (!strip.isItemVisible(*strip.item(index))) {
            std::ostringstream record;
            EXPECT_TRUE(scrollIntoView(strip, index, record, presses))
                << "find " << index << ", presses (scroll before->after):" << record.str();
        }
        EXPECT_TRUE(pumpUntil([&] { return thumbnailShown(index); }, kScanLimit)) << "thumbnail " << index;
    }
    std::cout << "[ walk     ] the finds out of view were brought into view with " << presses
              << " presses of the strip's buttons\n";
    // Where each find's bytes went, by digest, and the scratch folders used.
    std::map<std::string, int> findByDigest;
    std::set<std::string> scratchFolders;
    {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < result.getItemCount(); ++i) {
            paths.push_back(result.getItem(i)->getScratchPath());
            scratchFolders.insert(fs::path(paths.back()).parent_path().string());
        }
        const auto digests = KvTest::sha256Of(paths);
        for (int index = 0; index < strip.getItemCount(); ++index)
            for (std::size_t i = 0; i < result.getItemCount(); ++i)
                if (result.getItem(i)->getImageKey() == strip.item(index)->getKey() && digests.count(paths[i]))
                    findByDigest[digests.at(paths[i])] = index;
    }
    const std::string modelDigest = card.digests.at(PageTest::WalkCard::kModelPhoto);
    ASSERT_EQ(findByDigest.count(modelDigest), 1u) << "the deleted photo with the model was not found";
    // Hovering the model's photo shows the model verbatim.
    const int modelIndex = findByDigest.at(modelDigest);
    const auto pointAt = [&](int index, const WXUtils::ThumbnailGeometry::Rect& part) {
        const auto frameRect = strip.getGeometry().getFrameRect(index, strip.getScrollPosition());
        return wxPoint(frameRect.x + part.x + part.width / 2, frameRect.y + part.y + part.height / 2);
    };
    strip.ensureVisible(modelIndex);
    settle(20);
    m_simulator.MouseMove(strip.ClientToScreen(pointAt(modelIndex, strip.getGeometry().getImageRect())));
    EXPECT_TRUE(pumpUntil([&] { return showsModel(*scan); }, kStepLimit)) << "the model is not shown verbatim";
    // One found photo unchecked with its check box: the first live JPEG.
    const std::string uncheckedDigest = card.digests.at("IMG_0001.JPG");
    ASSERT_EQ(findByDigest.count(uncheckedDigest), 1u);
    const int uncheckedIndex = findByDigest.at(uncheckedDigest);
    strip.ensureVisible(uncheckedIndex);
    settle(20);
    ASSERT_TRUE(strip.areCheckboxesShown());
    click(strip, pointAt(uncheckedIndex, strip.getGeometry().getCheckboxRect()));
    EXPECT_TRUE(pumpUntil([&] { return !strip.item(uncheckedIndex)->isChecked(); }, kStepLimit));
    m_simulator.MouseMove(frame->GetScreenPosition() + wxPoint(5, 5));
    EXPECT_TRUE(scan->CanGoNext());
    EXPECT_FALSE(scan->getPauseButton()->IsEnabled());
    EXPECT_FALSE(scan->getStopButton()->IsEnabled());
    pageSettled("page-5-scan-ended.png");
    const int finds = strip.getItemCount();
    // The destination will be full at the fourth file.
    outOfSpaceAtFile(3);
    clickNext();

    // 6. Save: the destination is full at the fourth file; the question is declined (Cancel)
    // and the run stops; the rest goes into a second folder chosen on the page.
    ASSERT_TRUE(waitForPage(KVController::pgSave));
    auto* save = current<PageSave>();
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(
        pumpUntil([&] { return save->getSaveController() && !controller->isSaving() && nextEnabled(); }, kScanLimit));
    EXPECT_EQ(controller->getSavedCount(), 3);
    EXPECT_EQ(controller->countUnsavedItems(), finds - 1 - 3);
    ASSERT_TRUE(save->getOtherFolderButton()->IsShown());
    const std::string firstFolder = controller->getSaveFolderPath();
    const std::string outOfSpaceCaption = translated("PageSave.CaptionOutOfSpace");
    pageSettled("page-6-save-stopped.png");
    click(*save->getOtherFolderButton());
    ASSERT_TRUE(pumpUntil([&] { return controller->getSaveDirectory() == secondDestinationFolder(); }, kStepLimit));
    ASSERT_TRUE(
        pumpUntil([&] { return !controller->isSaving() && controller->countUnsavedItems() == 0 && nextEnabled(); },
                  kScanLimit));
    EXPECT_FALSE(save->getOtherFolderButton()->IsShown());
    // "Completed" with no failure for the rest, in the walk's language.
    Translation::VariableSet counts;
    counts.setInt("FileCount", finds - 1 - 3);
    counts.setInt("FilesSaved", finds - 1 - 3);
    counts.setInt("FilesFailed", 0);
    EXPECT_EQ(
        utf8(save->getStatusValue()->GetLabelText()),
        WXUtils::toUtf8(WXUtils::fromWide(controller->translate("PageSave.LabelSaveStatusCompletedNoErrors", counts))));
    wxListCtrl& saved = *save->getFileList();
    EXPECT_EQ(saved.GetItemCount(), finds - 1);
    for (long row = 0; row < saved.GetItemCount(); ++row)
        EXPECT_EQ(utf8(saved.GetItemText(row, 1)), translated("PageSave.FileListStatusOK")) << row;
    pageSettled("page-6-save.png");
    clickNext();

    // 7. Completed: Open hands the second dated folder to the opener.
    ASSERT_TRUE(waitForPage(KVController::pgCompleted));
    auto* completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    const std::string saveFolder = controller->getSaveFolderPath();
    for (const std::string& folder : {firstFolder, saveFolder})
        EXPECT_TRUE(std::regex_match(fs::path(folder).filename().string(),
                                     std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}\.\d{2}( \(\d+\))?)")))
            << folder;
    EXPECT_EQ(fs::path(firstFolder).parent_path(), fs::path(destination));
    EXPECT_EQ(fs::path(saveFolder).parent_path(), fs::path(secondDestinationFolder()));
    pageSettled("page-7-completed.png");
    click(*completed->getOpenButton());
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(openedRecord) && fs::file_size(openedRecord) > 0; }, kStepLimit));
    EXPECT_EQ(readFile(openedRecord), fs::path(saveFolder).lexically_normal().string() + "\n");

    // Start again (every find saved: no question), and a scan of a blank image: it finds
    // nothing and says so; the save then saves nothing, makes no folder and names none, and
    // the last page offers no folder to open.
    click(*completed->getRestartButton());
    ASSERT_TRUE(waitForPage(KVController::pgWelcome));
    clickNext();
    ASSERT_TRUE(waitForPage(KVController::pgTypeBrand));
    clickNext();
    ASSERT_TRUE(waitForPage(KVController::pgDevice));
    const std::string blank = offerBlankImage();
    click(*current<PageDevice>()->getOpenButton());
    ASSERT_TRUE(pumpUntil([&] { return setting("SelectedDevice") == fs::canonical(blank).string() && nextEnabled(); },
                          kStepLimit))
        << setting("SelectedDevice");
    clickNext();
    ASSERT_TRUE(waitForPage(KVController::pgReview));
    clickNext();
    ASSERT_TRUE(waitForPage(KVController::pgScan));
    auto* emptyScan = current<PageScan>();
    ASSERT_NE(emptyScan, nullptr);
    ASSERT_TRUE(pumpUntil(
        [&] { return emptyScan->getScanController() && emptyScan->getScanController()->isFinished(); }, kScanLimit));
    EXPECT_EQ(controller->getScanResult().getItemCount(), 0u);
    settle(50);
    EXPECT_EQ(utf8(emptyScan->getProgressText()->GetLabel()), translated("PageScan.ProgressScanCompletedNothing"));
    pageSettled("page-5-scan-nothing.png");
    clickNext();
    ASSERT_TRUE(waitForPage(KVController::pgSave));
    auto* emptySave = current<PageSave>();
    ASSERT_NE(emptySave, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return emptySave->getSaveController() && nextEnabled(); }, kScanLimit));
    EXPECT_EQ(utf8(emptySave->getStatusValue()->GetLabelText()), translated("PageSave.LabelSaveStatusNothingFound"));
    EXPECT_FALSE(fs::exists(controller->getSaveFolderPath())) << controller->getSaveFolderPath();
    EXPECT_FALSE(emptySave->getDestinationValue()->IsShown());
    pageSettled("page-6-save-nothing.png");
    clickNext();
    ASSERT_TRUE(waitForPage(KVController::pgCompleted));
    auto* emptyCompleted = current<PageCompleted>();
    ASSERT_NE(emptyCompleted, nullptr);
    EXPECT_EQ(utf8(emptyCompleted->getInfoText()->GetLabelText()),
              translated("PageCompleted.LabelInfoTextNothingFound"));
    EXPECT_FALSE(emptyCompleted->getOpenButton()->IsShown());
    pageSettled("page-7-completed-nothing.png");
    clickNext();
    ASSERT_TRUE(pumpUntil([&] { return controller->getMainWindow() == nullptr; }, kStepLimit));
    EXPECT_FALSE(controller->isScanning());
    EXPECT_FALSE(controller->isSaving());
    EXPECT_TRUE(pumpUntil([&] { return !controller->hasAdoptedThreads(); }, kStepLimit));
    stop();

    // The chain has shut down: settings written, scratch folders removed.
    bool settingsWritten = false;
    for (const auto& entry : fs::recursive_directory_iterator(machine.path("config")))
        settingsWritten = settingsWritten || entry.path().extension() == ".xml";
    EXPECT_TRUE(settingsWritten);
    for (const std::string& folder : scratchFolders)
        EXPECT_FALSE(fs::exists(folder)) << folder;

    // Every photo put on the card, live or deleted, but the unchecked one, is in the dated
    // folder byte for byte; the unchecked one, the video and the sound are not; the card
    // image is unchanged.
    const std::size_t savedFiles = expectSavedPhotos(card, {firstFolder, saveFolder}, uncheckedDigest);
    EXPECT_EQ(savedFiles, PageTest::WalkCard::photos().size() - 1);
    EXPECT_TRUE(m_untranslated.empty()) << *m_untranslated.begin();
    // The full destination was asked about; otherwise a message window may only have asked
    // about disc burning (when it is unavailable).
    EXPECT_EQ(std::count(m_clicker.asked.begin(), m_clicker.asked.end(), outOfSpaceCaption), 1);
    EXPECT_LE(m_clicker.asked.size(), 2u);
}

} // namespace
