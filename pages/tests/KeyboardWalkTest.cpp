// The wizard end to end by keyboard alone: the walk card through all seven pages in the
// program's frame with the program's message window, image caches, device icons and idle
// handler, every control reached with Tab and Shift+Tab and worked with Space, Enter and
// the arrows through the X server (XTest). The pointer only rests on the frame's header
// (without a window manager the keyboard follows it) and on a message window while it is
// answered. The file and folder choosers are answered through the pages' chooser seams,
// the folder opener is a recording program. At the end the dated folder holds every photo
// but the one unchecked with Space, byte for byte, and the card image is unchanged.

#include "gui/tests/GuiTestSupport.h"

#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "core/src/Result.h"
#include "gui/src/GridCellRenderer.h"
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
#include "pages/tests/FileDialogTyper.h"
#include "pages/tests/WalkCard.h"
#include "pages/tests/WalkFixture.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/VariableSet.h"
#include "testsupport/FileBytes.h"

#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <filesystem>
#include <set>

namespace {

using namespace GuiTest;
using WXUtils::WindowMain;
namespace fs = std::filesystem;

// Answers every message window that opens with the next key of its script (Escape when
// the script is empty): the pointer goes onto the window, the key is pressed, the pointer
// goes back to where it rested. Runs on the application's idle events, which the message
// window's modal loop sends too.
class MessageKeys {
public:
    explicit MessageKeys(std::function<wxPoint()> restingPoint) : m_rest(std::move(restingPoint))
    {
        wxTheApp->Bind(wxEVT_IDLE, &MessageKeys::onIdle, this);
    }
    ~MessageKeys() { wxTheApp->Unbind(wxEVT_IDLE, &MessageKeys::onIdle, this); }

    std::deque<int> keys;
    std::vector<std::string> asked;

private:
    void onIdle(wxIdleEvent& event)
    {
        event.Skip();
        for (wxWindow* window : wxTopLevelWindows) {
            auto* message = dynamic_cast<WXUtils::MessageWindow*>(window);
            if (!message || !isOnScreen(*message) || !message->IsModal() || m_answered.count(message))
                continue;
            m_answered.insert(message);
            asked.push_back(WXUtils::toUtf8(message->GetTitle()));
            const int key = keys.empty() ? WXK_ESCAPE : keys.front();
            if (!keys.empty())
                keys.pop_front();
            wxUIActionSimulator simulator;
            simulator.MouseMove(message->GetScreenPosition() + wxPoint(8, 8));
            simulator.Char(key);
            simulator.MouseMove(m_rest());
            return;
        }
    }

    std::function<wxPoint()> m_rest;
    std::set<wxWindow*> m_answered;
};

class KeyboardWalk : public PageTest::WalkFixture {
protected:
    KeyboardWalk()
    {
        startProgram();
        rest();
    }
    ~KeyboardWalk() override { endProgram(); }

    // Where the pointer rests: on the frame's page name, which takes no clicks.
    wxPoint restingPoint() const
    {
        if (!controller || !controller->getMainWindow())
            return wxPoint(0, 0);
        return frame->getPageName()->GetScreenPosition() + wxPoint(4, 4);
    }
    void rest()
    {
        if (frame)
            m_simulator.MouseMove(restingPoint());
        settle(20);
    }

    static std::string focusName()
    {
        wxWindow* focus = wxWindow::FindFocus();
        return focus ? utf8(focus->GetClassInfo()->GetClassName()) + "#" + std::to_string(focus->GetId())
                     : std::string("(no focus)");
    }
    static bool focusIs(wxWindow* target)
    {
        wxWindow* focus = wxWindow::FindFocus();
        if (auto* grid = dynamic_cast<wxGrid*>(target))
            return focus == grid || focus == grid->GetGridWindow();
        return focus == target;
    }
    // The focused control shows that it has the focus: the owner-drawn ones their mark,
    // the native ones their theme's. A transparent text is never a stop.
    static bool showsFocusLook(wxWindow* focus)
    {
        if (!focus)
            return false;
        if (dynamic_cast<WXUtils::TransparentText*>(focus))
            return false;
        if (auto* button = dynamic_cast<WXUtils::TransparentButton*>(focus))
            return button->showsFocusCue();
        if (auto* strip = dynamic_cast<WXUtils::WXThumbnails*>(focus))
            return strip->showsFocusCue();
        wxGrid* grid = dynamic_cast<wxGrid*>(focus);
        if (!grid && focus->GetParent())
            grid = dynamic_cast<wxGrid*>(focus->GetParent());
        if (grid)
            return GridCellRenderer::showsFocusCue(*grid, grid->GetGridCursorRow());
        return true;
    }
    // Presses Tab (Shift+Tab backwards) until the target has the focus; every control
    // passed on the way shows its focus look.
    bool tabTo(wxWindow* target, bool backwards = false)
    {
        for (int presses = 0; presses < 40; ++presses) {
            if (focusIs(target))
                return true;
            wxWindow* before = wxWindow::FindFocus();
            m_simulator.Char(WXK_TAB, backwards ? wxMOD_SHIFT : wxMOD_NONE);
            pumpUntil([&] { return wxWindow::FindFocus() != before; }, 2000);
            settle(10);
            wxWindow* now = wxWindow::FindFocus();
            // No focus at all happens for a moment when the focused button is disabled under
            // it (the scan's end disables the scan page's buttons); the next Tab goes on
            // from the frame, and reaching the target is still required below.
            if (now && !showsFocusLook(now))
                m_lookless.insert(utf8(now->GetClassInfo()->GetClassName()) + "#" + std::to_string(now->GetId()));
        }
        return focusIs(target);
    }
    void press(int key)
    {
        m_simulator.Char(key);
        settle(20);
    }
    void next()
    {
        ASSERT_TRUE(pumpUntil([&] { return nextEnabled(); }, kStepLimit));
        ASSERT_TRUE(tabTo(frame->getButton(WindowMain::idNext))) << "Next not reached by Tab";
        press(WXK_RETURN);
    }

    MessageKeys m_messageKeys{[this] { return restingPoint(); }};
    std::set<std::string> m_lookless;
};

TEST_F(KeyboardWalk, ByKeyboard)
{
    const KvTest::CardImage card = PageTest::walkCard();
    if (!card.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << card.problem;
    ASSERT_NE(frame, nullptr);

    const std::string openedRecord = prepareWalk(card, "keyboard-walk-open");
    const std::string destination = destinationFolder();

    // 1. Welcome: Tab reaches Next, Enter presses it.
    ASSERT_TRUE(waitForPage(KVController::pgWelcome));
    settle(200); // the first idle's disc-burning notice, answered with Escape
    next();

    // 2. Type and brand: Space toggles the categories, the arrows choose the brand.
    ASSERT_TRUE(waitForPage(KVController::pgTypeBrand));
    auto* typeBrand = current<PageTypeBrand>();
    ASSERT_NE(typeBrand, nullptr);
    for (int category = 0; category < PageTypeBrand::kCategoryCount; ++category) {
        const bool wanted = category == 0;
        if (controller->isCategoryEnabled(category) == wanted)
            continue;
        ASSERT_TRUE(tabTo(typeBrand->getButton(category))) << "category " << category;
        press(WXK_SPACE);
        EXPECT_TRUE(pumpUntil([&] { return controller->isCategoryEnabled(category) == wanted; }, kStepLimit))
            << "category " << category;
    }
    EXPECT_FALSE(nextEnabled()) << "no brand chosen yet";
    const std::string brand = widestBrand();
    wxGrid& brands = *typeBrand->getBrandList();
    const int brandRow = rowOf(brands, brand);
    ASSERT_GE(brandRow, 0) << brand;
    ASSERT_TRUE(tabTo(&brands)) << "the brand list";
    // Space chooses the row under the cursor, the arrows move and choose.
    press(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return !setting("SelectedBrand").empty(); }, kStepLimit));
    for (int steps = 0; steps < brands.GetNumberRows() && brands.GetGridCursorRow() != brandRow; ++steps) {
        const int from = brands.GetGridCursorRow();
        press(from < brandRow ? WXK_DOWN : WXK_UP);
        pumpUntil([&] { return brands.GetGridCursorRow() != from; }, 2000);
    }
    ASSERT_TRUE(pumpUntil([&] { return setting("SelectedBrand") == brand; }, kStepLimit)) << setting("SelectedBrand");
    EXPECT_TRUE(GridCellRenderer::showsFocusCue(brands, brandRow));
    // Shift+Tab back to the photos: off disables Next at once; on again enables it.
    ASSERT_TRUE(tabTo(typeBrand->getButton(0), true));
    press(WXK_SPACE);
    EXPECT_TRUE(pumpUntil([&] { return !controller->isCategoryEnabled(0) && !nextEnabled(); }, kStepLimit));
    press(WXK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return controller->isCategoryEnabled(0) && nextEnabled(); }, kStepLimit));
    next();

    // 3. Device: the open-image button by Space opens GTK's own file dialog; Ctrl+L, the
    // card image's full path typed and Return open it: listed once and selected. The keys
    // go on from its row in the list, where Enter goes on to the review.
    ASSERT_TRUE(waitForPage(KVController::pgDevice));
    auto* device = current<PageDevice>();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(tabTo(device->getOpenButton()));
    PageDevice::setFileChooser({});
    const PageTest::FileDialogTyper typer(typablePathOf(card));
    press(WXK_SPACE);
    const std::string imagePath = PageDevice::imagePath(wxString::FromUTF8(card.folder),
                                                        wxString::FromUTF8(PageTest::WalkCard::kImageName));
    ASSERT_TRUE(pumpUntil([&] { return setting("SelectedDevice") == imagePath && nextEnabled(); }, kStepLimit))
        << setting("SelectedDevice") << (typer.gaveUp() ? ": the dialog did not take the typed path" : "");
    EXPECT_EQ(typer.dialogsSeen(), 1);
    wxGrid& devices = *device->getDeviceList();
    int listed = 0;
    for (int row = 0; row < devices.GetNumberRows(); ++row)
        listed += utf8(devices.GetCellValue(row, 0)) == imagePath ? 1 : 0;
    EXPECT_EQ(listed, 1);
    ASSERT_TRUE(pumpUntil([&] { return focusIs(&devices); }, kStepLimit))
        << "the focus after the image was opened: " << focusName();
    EXPECT_EQ(utf8(devices.GetCellValue(devices.GetGridCursorRow(), 0)), imagePath);
    press(WXK_RETURN);

    // 4. Review: the destination button by Enter.
    ASSERT_TRUE(waitForPage(KVController::pgReview));
    auto* review = current<PageReview>();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(tabTo(review->FindWindow(PageReview::kDestinationButtonId)));
    press(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return controller->getSaveDirectory() == destination; }, kStepLimit))
        << controller->getSaveDirectory();

    // 5. Scan: Pause by Space at the first finds, which hands the keys to Resume; Stop asks,
    // Enter keeps the default No; Resume by Space. When the scan ends, the keys are on Next.
    // At the first find Tab moves the focus on to Pause and Space presses it. Both go out
    // inside the first tick after the one that delivered the find (the scan's end is taken
    // only by a tick after its listeners have run): no tick takes scan events before they
    // have landed, so the scan is still on, and stays on while paused. Next starts the scan
    // once the tick listener is in place.
    PageScan* scan = nullptr;
    const bool paused = actWithinTick(
        [&] {
            scan = controller->getCurrentPageNumber() == KVController::pgScan ? current<PageScan>() : nullptr;
            return scan && (scan->getStrip()->getItemCount() >= 1 ||
                            (scan->getScanController() && !controller->isScanning()));
        },
        [&] {
            if (tabTo(scan->getPauseButton()))
                press(WXK_SPACE);
        },
        [&] { return controller->isScanPaused() || !controller->isScanning(); }, kStepLimit, [&] { next(); });
    ASSERT_NE(scan, nullptr);
    WXUtils::WXThumbnails& strip = *scan->getStrip();
    KVApp::ScanResult& result = controller->getScanResult();
    ASSERT_TRUE(paused && controller->isScanPaused())
        << "the pause did not land: scanning " << controller->isScanning() << ", " << strip.getItemCount() << " finds";
    EXPECT_TRUE(pumpUntil([&] { return focusIs(scan->getResumeButton()); }, kStepLimit))
        << "the focus after Pause: " << focusName();
    ASSERT_TRUE(tabTo(scan->getStopButton()));
    m_messageKeys.keys.push_back(WXK_RETURN);
    const std::size_t askedBefore = m_messageKeys.asked.size();
    press(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return m_messageKeys.asked.size() == askedBefore + 1; }, kStepLimit))
        << "Stop asked nothing";
    settle(200);
    EXPECT_TRUE(controller->isScanning()) << "Enter chose the default No: the scan goes on";
    EXPECT_TRUE(controller->isScanPaused());
    rest();
    ASSERT_TRUE(tabTo(scan->getResumeButton()));
    press(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isScanPaused(); }, kStepLimit));
    ASSERT_TRUE(pumpUntil([&] { return !controller->isScanning() && scan->getScanController()->isFinished(); },
                          kScanLimit));
    EXPECT_EQ(result.getScanOutcome(), Utils::resOK) << Utils::resultName(result.getScanOutcome());
    EXPECT_TRUE(pumpUntil([&] { return focusIs(frame->getButton(WindowMain::idNext)); }, kStepLimit))
        << "the focus at the scan's end: " << focusName();

    // The strip: Home, then Right through every find; each gets its thumbnail in view.
    const auto resultItemOf = [&](int index) -> KVApp::ScanResultItem* {
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            if (result.getItem(i)->getImageKey() == strip.item(index)->getKey())
                return result.getItem(i);
        return nullptr;
    };
    ASSERT_TRUE(tabTo(&strip));
    press(WXK_HOME);
    ASSERT_TRUE(pumpUntil([&] { return strip.getSelection() == 0; }, kStepLimit));
    std::vector<std::string> paths;
    for (int index = 0; index < strip.getItemCount(); ++index) {
        if (index > 0) {
            press(WXK_RIGHT);
            ASSERT_TRUE(pumpUntil([&] { return strip.getSelection() == index; }, kStepLimit)) << index;
        }
        EXPECT_TRUE(strip.isItemVisible(*strip.item(index))) << index;
        EXPECT_TRUE(pumpUntil(
            [&] {
                KVApp::ScanResultItem* item = resultItemOf(index);
                return item && item->getThumbnailState() == KVApp::ScanResultItem::isLoaded &&
                       strip.item(index)->getBitmap().IsOk();
            },
            kScanLimit))
            << "thumbnail " << index;
        KVApp::ScanResultItem* item = resultItemOf(index);
        paths.push_back(item ? item->getScratchPath() : std::string());
    }
    std::map<std::string, int> findByDigest;
    std::set<std::string> scratchFolders;
    const auto digests = KvTest::sha256Of(paths);
    for (int index = 0; index < static_cast<int>(paths.size()); ++index) {
        scratchFolders.insert(fs::path(paths[static_cast<std::size_t>(index)]).parent_path().string());
        if (digests.count(paths[static_cast<std::size_t>(index)]))
            findByDigest[digests.at(paths[static_cast<std::size_t>(index)])] = index;
    }
    // Left back to the photo with the model: the selection shows it verbatim.
    const std::string modelDigest = card.digests.at(PageTest::WalkCard::kModelPhoto);
    ASSERT_EQ(findByDigest.count(modelDigest), 1u) << "the deleted photo with the model was not found";
    const int modelIndex = findByDigest.at(modelDigest);
    while (strip.getSelection() > modelIndex) {
        const int from = strip.getSelection();
        press(WXK_LEFT);
        ASSERT_TRUE(pumpUntil([&] { return strip.getSelection() == from - 1; }, kStepLimit));
    }
    EXPECT_TRUE(pumpUntil([&] { return showsModel(*scan); }, kStepLimit)) << "the model is not shown verbatim";
    // Space unchecks one found photo: the first live JPEG.
    const std::string uncheckedDigest = card.digests.at("IMG_0001.JPG");
    ASSERT_EQ(findByDigest.count(uncheckedDigest), 1u);
    const int uncheckedIndex = findByDigest.at(uncheckedDigest);
    while (strip.getSelection() != uncheckedIndex) {
        const int from = strip.getSelection();
        press(from < uncheckedIndex ? WXK_RIGHT : WXK_LEFT);
        ASSERT_TRUE(pumpUntil([&] { return strip.getSelection() != from; }, kStepLimit));
    }
    EXPECT_TRUE(strip.showsFocusCue());
    press(WXK_SPACE);
    EXPECT_TRUE(pumpUntil([&] { return !strip.item(uncheckedIndex)->isChecked(); }, kStepLimit));
    // The destination will be full at the third file.
    outOfSpaceAtFile(2);
    next();

    // 6. Save: the destination is full at the third file; Escape declines the question and
    // the run stops. Tab to "Save the rest in another folder...", Space: the rest is saved
    // into the second folder.
    ASSERT_TRUE(waitForPage(KVController::pgSave));
    auto* save = current<PageSave>();
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return save->getSaveController() && !controller->isSaving() && nextEnabled(); },
                          kScanLimit));
    EXPECT_EQ(controller->getSavedCount(), 2);
    const std::string firstFolder = controller->getSaveFolderPath();
    const std::string outOfSpaceCaption = WXUtils::toUtf8(
        WXUtils::fromWide(controller->translate("PageSave.CaptionOutOfSpace", Translation::VariableSet())));
    ASSERT_TRUE(save->getOtherFolderButton()->IsShown());
    ASSERT_TRUE(tabTo(save->getOtherFolderButton()));
    press(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return controller->getSaveDirectory() == secondDestinationFolder(); }, kStepLimit));
    ASSERT_TRUE(
        pumpUntil([&] { return !controller->isSaving() && controller->countUnsavedItems() == 0 && nextEnabled(); },
                  kScanLimit));
    EXPECT_EQ(save->getFileList()->GetItemCount(), static_cast<int>(findByDigest.size()) - 1);
    next();

    // 7. Completed: Open by Space reaches the opener; Enter on Finish closes the frame.
    ASSERT_TRUE(waitForPage(KVController::pgCompleted));
    auto* completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    const std::string saveFolder = controller->getSaveFolderPath();
    ASSERT_TRUE(tabTo(completed->getOpenButton()));
    press(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(openedRecord) && fs::file_size(openedRecord) > 0; }, kStepLimit));
    EXPECT_EQ(readFile(openedRecord), fs::path(saveFolder).lexically_normal().string() + "\n");
    EXPECT_EQ(fs::path(saveFolder).parent_path(), fs::path(secondDestinationFolder()));

    // Start again by Space, and a scan of a blank image: it finds nothing and says so; the
    // save saves nothing and makes no folder; Enter on Finish closes the frame.
    ASSERT_TRUE(tabTo(completed->getRestartButton()));
    press(WXK_SPACE);
    ASSERT_TRUE(waitForPage(KVController::pgWelcome));
    next();
    ASSERT_TRUE(waitForPage(KVController::pgTypeBrand));
    next();
    ASSERT_TRUE(waitForPage(KVController::pgDevice));
    const std::string blank = offerBlankImage();
    ASSERT_TRUE(tabTo(current<PageDevice>()->getOpenButton()));
    press(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return setting("SelectedDevice") == fs::canonical(blank).string() && nextEnabled(); },
                          kStepLimit))
        << setting("SelectedDevice");
    next();
    ASSERT_TRUE(waitForPage(KVController::pgReview));
    next();
    ASSERT_TRUE(waitForPage(KVController::pgScan));
    auto* emptyScan = current<PageScan>();
    ASSERT_NE(emptyScan, nullptr);
    ASSERT_TRUE(pumpUntil(
        [&] { return emptyScan->getScanController() && emptyScan->getScanController()->isFinished(); }, kScanLimit));
    settle(50);
    EXPECT_EQ(utf8(emptyScan->getProgressText()->GetLabel()),
              WXUtils::toUtf8(WXUtils::fromWide(
                  controller->translate("PageScan.ProgressScanCompletedNothing", Translation::VariableSet()))));
    // Enter goes on from wherever the scan's end left the keys.
    ASSERT_TRUE(pumpUntil([&] { return nextEnabled(); }, kStepLimit));
    press(WXK_RETURN);
    ASSERT_TRUE(waitForPage(KVController::pgSave));
    auto* emptySave = current<PageSave>();
    ASSERT_NE(emptySave, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return emptySave->getSaveController() && nextEnabled(); }, kScanLimit));
    EXPECT_FALSE(fs::exists(controller->getSaveFolderPath())) << controller->getSaveFolderPath();
    next();
    ASSERT_TRUE(waitForPage(KVController::pgCompleted));
    next();
    ASSERT_TRUE(pumpUntil([&] { return controller->getMainWindow() == nullptr; }, kStepLimit));
    stop();

    for (const std::string& folder : scratchFolders)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    expectSavedPhotos(card, {firstFolder, saveFolder}, uncheckedDigest);
    // Every control Tab stopped on showed that it had the focus.
    EXPECT_TRUE(m_lookless.empty()) << *m_lookless.begin();
    // The full destination was asked about; besides it the disc-burning notice (when burning
    // is unavailable) and the Stop question at most.
    EXPECT_LE(m_messageKeys.asked.size(), 3u);
    EXPECT_EQ(std::count(m_messageKeys.asked.begin(), m_messageKeys.asked.end(), outOfSpaceCaption), 1);
}

} // namespace
