// The frame and its pages by keyboard: Tab and Shift+Tab go round every enabled control of
// each page, frame buttons included, in the order they are seen (top to bottom, left to
// right), never stopping on a text, a picture or an empty area, and every stop shows its
// focus look.

#include "PageTestSupport.h"

#include "gui/src/GridCellRenderer.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXThumbnails.h"
#include "pages/src/PageCompleted.h"
#include "pages/src/PageDevice.h"
#include "pages/src/PageReview.h"
#include "pages/src/PageSave.h"
#include "pages/src/PageScan.h"
#include "pages/src/PageTypeBrand.h"
#include "settings/src/BrandDefinition.h"

#include <wx/grid.h>
#include <wx/listctrl.h>

namespace {

using namespace PageTest;
using WXUtils::WindowMain;

std::string nameOf(wxWindow* window)
{
    if (!window)
        return "(no focus)";
    return WXUtils::toUtf8(window->GetClassInfo()->GetClassName()) + "#" + std::to_string(window->GetId());
}

// The window a stop stands for: the toolkit may report a grid's cell area as focused.
wxWindow* stopOf(wxWindow* focus)
{
    if (focus && focus->GetParent() && dynamic_cast<wxGrid*>(focus->GetParent()))
        return focus->GetParent();
    return focus;
}

bool showsFocusLook(wxWindow* stop)
{
    if (auto* button = dynamic_cast<WXUtils::TransparentButton*>(stop))
        return button->showsFocusCue();
    if (auto* strip = dynamic_cast<WXUtils::WXThumbnails*>(stop))
        return strip->showsFocusCue();
    if (auto* grid = dynamic_cast<wxGrid*>(stop))
        return GridCellRenderer::showsFocusCue(*grid, grid->GetGridCursorRow());
    return dynamic_cast<wxListCtrl*>(stop) != nullptr; // native: the theme's focus
}

class KeyboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        wizard = std::make_unique<Wizard>();
        ASSERT_NE(wizard->frame, nullptr);
    }
    void TearDown() override { wizard.reset(); }

    // Presses Tab (Shift+Tab) from the Options button until the focus is back on it; the
    // stops on the way, Options first. Each stop is checked for its focus look.
    std::vector<wxWindow*> round(bool backwards)
    {
        wxUIActionSimulator keys;
        // Without a window manager the keyboard follows the pointer: it rests on the header.
        keys.MouseMove(wizard->frame->getPageName()->GetScreenPosition() + wxPoint(4, 4));
        settle(30);
        wxWindow* options = wizard->frame->getButton(WindowMain::idOptions);
        options->SetFocus();
        EXPECT_TRUE(pumpUntil([&] { return options->HasFocus(); }));
        std::vector<wxWindow*> stops{options};
        for (int i = 0; i < 20; ++i) {
            wxWindow* before = wxWindow::FindFocus();
            keys.Char(WXK_TAB, backwards ? wxMOD_SHIFT : wxMOD_NONE);
            pumpUntil([&] { return wxWindow::FindFocus() != before; }, 1500);
            settle(10);
            wxWindow* stop = stopOf(wxWindow::FindFocus());
            if (stop == options)
                break;
            stops.push_back(stop);
            EXPECT_TRUE(showsFocusLook(stop)) << nameOf(stop);
        }
        return stops;
    }
    std::vector<std::string> names(const std::vector<wxWindow*>& windows)
    {
        std::vector<std::string> result;
        for (wxWindow* window : windows)
            result.push_back(nameOf(window));
        return result;
    }
    wxWindow* frameButton(int id) { return wizard->frame->getButton(id); }

    std::unique_ptr<Wizard> wizard;
};

TEST_F(KeyboardTest, TabGoesRoundEveryEnabledControlInTheOrderSeenAndShiftTabBack)
{
    KVController& controller = *wizard->controller;
    // Next enabled on the type and brand page: a brand and a category.
    ASSERT_FALSE(controller.getBrands().empty());
    controller.setSelectedBrand(controller.getBrands().front()->getDisplayName());
    controller.setCategoryEnabled(0, true);

    struct Case {
        int page;
        std::function<std::vector<wxWindow*>(wxWindow* page)> pageStops;
        std::vector<int> frameAfter; // the footer's stops after the page's
    };
    const Case cases[] = {
        {KVController::pgWelcome, [](wxWindow*) { return std::vector<wxWindow*>{}; }, {WindowMain::idNext}},
        {KVController::pgTypeBrand,
         [](wxWindow* page) {
             auto* typeBrand = dynamic_cast<PageTypeBrand*>(page);
             return std::vector<wxWindow*>{typeBrand->getButton(0), typeBrand->getButton(1), typeBrand->getButton(2),
                                           typeBrand->getButton(3), typeBrand->getBrandList()};
         },
         {WindowMain::idPrevious, WindowMain::idNext}},
        // No device selected: the save-image button and Next are disabled.
        {KVController::pgDevice,
         [](wxWindow* page) {
             auto* device = dynamic_cast<PageDevice*>(page);
             return std::vector<wxWindow*>{device->getDeviceList(), device->getOpenButton()};
         },
         {WindowMain::idPrevious}},
        {KVController::pgReview,
         [](wxWindow* page) { return std::vector<wxWindow*>{page->FindWindow(PageReview::kDestinationButtonId)}; },
         {WindowMain::idPrevious, WindowMain::idNext}},
        // No scan yet: pause, resume and stop are disabled; no way back.
        {KVController::pgScan,
         [](wxWindow* page) { return std::vector<wxWindow*>{dynamic_cast<PageScan*>(page)->getStrip()}; },
         {WindowMain::idNext}},
        // No save yet: stop, Previous and Next are disabled.
        {KVController::pgSave,
         [](wxWindow* page) { return std::vector<wxWindow*>{dynamic_cast<PageSave*>(page)->getFileList()}; }, {}},
        {KVController::pgCompleted,
         [](wxWindow* page) {
             auto* completed = dynamic_cast<PageCompleted*>(page);
             std::vector<wxWindow*> stops{completed->getOpenButton(), completed->getRestartButton()};
             if (completed->getBurnButton()->IsEnabled())
                 stops.push_back(completed->getBurnButton());
             return stops;
         },
         {WindowMain::idNext}},
    };
    for (const Case& c : cases) {
        controller.showPage(c.page);
        // The device refresh; the scan and save pages would start their runs.
        if (c.page != KVController::pgScan && c.page != KVController::pgSave)
            wizard->idle();
        settle(50);
        ASSERT_EQ(controller.getCurrentPageNumber(), c.page);
        std::vector<wxWindow*> expected{frameButton(WindowMain::idOptions), frameButton(WindowMain::idAbout),
                                        frameButton(WindowMain::idHelp)};
        for (wxWindow* stop : c.pageStops(dynamic_cast<wxWindow*>(controller.getCurrentPage())))
            expected.push_back(stop);
        for (const int id : c.frameAfter)
            expected.push_back(frameButton(id));
        EXPECT_EQ(names(round(false)), names(expected)) << "Tab, page " << c.page;
        std::vector<wxWindow*> backwards{expected.front()};
        backwards.insert(backwards.end(), expected.rbegin(), expected.rend() - 1);
        EXPECT_EQ(names(round(true)), names(backwards)) << "Shift+Tab, page " << c.page;
    }
}

} // namespace
