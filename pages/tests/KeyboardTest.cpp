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
#include "testsupport/TempFolder.h"

#include "gui/src/WindowAbout.h"
#include "gui/src/WindowOptions.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <X11/Xlib.h>

#include <fstream>
#include <set>
#include <type_traits>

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

// Whether a key pressed now reaches the control: its window has the keyboard (the window
// manager activated it) and the control has the window's focus. A key sent before both
// hold goes elsewhere, which on a busy machine happens.
bool keysReach(wxWindow* control)
{
    auto* top = control ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(control)) : nullptr;
    return top && top->IsActive() && stopOf(wxWindow::FindFocus()) == control;
}

// Gives the control the focus and waits until keys reach it (false when they never do).
bool focusForKeys(wxWindow* control)
{
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(control)); top && !top->IsActive())
        top->Raise();
    control->SetFocus();
    return pumpUntil([control] { return keysReach(control); }, 20000);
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
        EXPECT_TRUE(focusForKeys(options));
        std::vector<wxWindow*> stops{options};
        for (int i = 0; i < 20; ++i) {
            wxWindow* before = wxWindow::FindFocus();
            keys.Char(WXK_TAB, backwards ? wxMOD_SHIFT : wxMOD_NONE);
            // Every round has several stops: each Tab moves the focus, at once when the
            // machine is idle, later when it is busy.
            EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() != before; }, 20000)) << "Tab moved nothing";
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
             // Open folder only for a folder that was made.
             std::vector<wxWindow*> stops;
             if (completed->getOpenButton()->IsShown())
                 stops.push_back(completed->getOpenButton());
             stops.push_back(completed->getRestartButton());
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

// Works a modal dialog of type D by keyboard from inside its modal loop: each step runs on
// its own timer tick, once the dialog is on screen, with the pointer on the dialog (without
// a window manager the keyboard follows it), so that the toolkit handles one key before the
// next step looks at the focus. A step may instead wait for a state of the dialog (the focus
// where the next key goes, a key's effect): the script stays on it, tick after tick, until
// the state holds, and after kWaitTicks goes on (the expectations that follow then fail). A
// dialog still open a while after the last step is ended, and that counts as not closed by
// the keys.
template <class D>
class ModalKeys {
public:
    using Action = std::function<void(D& dialog, wxUIActionSimulator& keys)>;
    using State = std::function<bool(D& dialog)>;
    // An action, or a state to wait for.
    struct Step {
        template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Step>>>
        Step(F f)
        {
            if constexpr (std::is_invocable_r_v<bool, F, D&>)
                state = std::move(f);
            else
                action = std::move(f);
        }
        Action action;
        State state;
    };
    // Long enough for a key on a machine whose every core is busy.
    static constexpr int kWaitTicks = 100;

    explicit ModalKeys(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); });
        m_timer.Start(200);
    }
    ~ModalKeys() { m_timer.Stop(); }

    bool sawDialog() const { return m_seen; }
    bool endedByKeys() const { return m_seen && !m_forced; }
    // States waited for in vain.
    int missedStates() const { return m_missed; }

    // Waits until keys reach the control that `control` names in the dialog.
    static Step until(std::function<wxWindow*(D&)> control)
    {
        return State([control](D& dialog) { return keysReach(control(dialog)); });
    }

private:
    void onTick()
    {
        D* dialog = nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* found = dynamic_cast<D*>(window); found && found->IsModal() && isOnScreen(*found))
                dialog = found;
        if (!dialog)
            return;
        if (!m_seen) {
            // Off the dialog first: it may have opened under the pointer, which then would
            // not enter it.
            m_seen = true;
            m_keys.MouseMove(dialog->GetScreenPosition() - wxPoint(20, 20));
            return;
        }
        if (!m_entered) {
            m_entered = true;
            m_keys.MouseMove(dialog->GetScreenPosition() + wxPoint(8, 8));
            // As a window manager gives a new dialog the keyboard: once the frame has been
            // given it explicitly, the keyboard no longer follows the pointer alone.
            dialog->Raise();
            return;
        }
        // Steps that wait go on in the same tick once their state holds.
        while (m_next < m_steps.size() && m_steps[m_next].state) {
            if (!m_steps[m_next].state(*dialog)) {
                if (++m_waitedForState < kWaitTicks)
                    return;
                ++m_missed;
            }
            m_waitedForState = 0;
            ++m_next;
        }
        if (m_next < m_steps.size()) {
            m_steps[m_next++].action(*dialog, m_keys);
            // The keys a step sent reach the program before the next tick: the X server has
            // handled them once it answers a request sent after them, and their events then
            // wait in the program's queue, handled before the timer's next tick. On a loaded
            // machine a tick's interval alone was at times too short for a key to arrive.
            XSync(static_cast<Display*>(wxGetDisplay()), False);
            return;
        }
        if (++m_waited > 25) {
            m_forced = true;
            dialog->EndModal(wxID_CANCEL);
        }
    }

    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    int m_waited = 0;
    int m_waitedForState = 0;
    int m_missed = 0;
    bool m_seen = false;
    bool m_entered = false;
    bool m_forced = false;
    wxTimer m_timer;
    wxUIActionSimulator m_keys;
};

// Presses a frame button as a click does; its dialog runs inside.
void press(wxWindow* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

// The About window opens with the focus on Close, Tab goes between Close and the agreement
// text both ways (it does not stay in the text), Escape closes it; Enter on Close too.
TEST_F(KeyboardTest, AboutOpensOnCloseTabLeavesTheTextEscapeAndEnterClose)
{
    using WXUtils::WindowAbout;
    for (const int closingKey : {WXK_ESCAPE, WXK_RETURN}) {
        std::vector<std::string> stops;
        const auto record = [&stops](WindowAbout&, wxUIActionSimulator&) {
            stops.push_back(nameOf(wxWindow::FindFocus()));
        };
        const auto key = [](int code, int modifiers = wxMOD_NONE) {
            return [code, modifiers](WindowAbout&, wxUIActionSimulator& keys) { keys.Char(code, modifiers); };
        };
        // The keys go to the dialog once it has the keyboard and its focus; each Tab moves
        // the focus before the next look at it.
        const auto ready = [](WindowAbout& about) {
            wxWindow* focus = wxWindow::FindFocus();
            return about.IsActive() && focus && wxGetTopLevelParent(focus) == &about;
        };
        const auto moved = [&stops](WindowAbout&) { return nameOf(wxWindow::FindFocus()) != stops.back(); };
        std::vector<ModalKeys<WindowAbout>::Step> steps{ready, record, key(WXK_TAB), moved, record,
                                                        key(WXK_TAB), moved, record, key(WXK_TAB, wxMOD_SHIFT),
                                                        moved, record};
        if (closingKey == WXK_RETURN) // from the agreement text back to Close first
            steps.insert(steps.end(), {key(WXK_TAB), moved});
        steps.push_back(key(closingKey));
        ModalKeys<WindowAbout> script(steps);
        press(frameButton(WindowMain::idAbout));
        EXPECT_TRUE(script.sawDialog());
        EXPECT_TRUE(script.endedByKeys()) << (closingKey == WXK_ESCAPE ? "Escape" : "Enter") << " did not close it";
        EXPECT_EQ(script.missedStates(), 0) << "a key did not reach the dialog or did nothing";
        const std::string close = "TransparentButton#" + std::to_string(WindowAbout::kCloseId);
        const std::string text = "wxTextCtrl#" + std::to_string(WindowAbout::kAgreementId);
        EXPECT_EQ(stops, (std::vector<std::string>{close, text, close, text}));
    }
}

// Options: it opens showing where the keys act (the theme's focus mark, also when opened by
// a click); Tab reaches the language list, the check box, OK and Cancel (the file button only
// while the log is ticked), each showing the mark; Escape cancels; Enter on the check box or
// the list means OK, while Space ticks the box.
TEST_F(KeyboardTest, OptionsTabReachesEveryControlEscapeCancelsEnterConfirms)
{
    using WXUtils::WindowOptions;
    KVController& controller = *wizard->controller;
    KvTest::TempFolder logs("kv-options-keys");
    controller.setDebugLogEnabled(false);
    controller.setDebugLogFile(logs.file("debug.log"));
    // The language list keeps the focus in a part of its own that the toolkit does not name:
    // inside the dialog, a focus on no control of the toolkit's is on the list.
    const auto focusId = [](WindowOptions& options) {
        wxWindow* focus = wxWindow::FindFocus();
        if (!focus)
            return static_cast<int>(WindowOptions::idLanguage);
        return wxGetTopLevelParent(focus) == &options ? focus->GetId() : 0;
    };
    for (const int closingKey : {WXK_ESCAPE, WXK_RETURN}) {
        std::set<int> reached;
        std::set<int> unmarked;
        int focusAtEnter = 0;
        using Keys = ModalKeys<WindowOptions>;
        // The keys go to the dialog once it has the keyboard (before that, no focus would be
        // taken for the list's); each Tab moves the focus before the next look at it.
        std::vector<Keys::Step> steps{[](WindowOptions& options) { return options.IsActive(); }};
        int lastId = 0;
        // Round the dialog with Tab, then to the check box and tick it with Space.
        for (int i = 0; i < 6; ++i) {
            steps.push_back([&](WindowOptions& options, wxUIActionSimulator& keys) {
                const int id = focusId(options);
                reached.insert(id);
                lastId = id;
                // The list's focus is in a part of its own (see above): the window's marks.
                wxWindow* focus = wxWindow::FindFocus();
                if (!showsNativeFocusMarks(options) || (focus && !showsNativeFocusOn(*focus)))
                    unmarked.insert(id);
                keys.Char(WXK_TAB);
            });
            steps.push_back([&](WindowOptions& options) { return focusId(options) != lastId; });
        }
        steps.push_back([](WindowOptions& options, wxUIActionSimulator&) { options.getDebugLogBox()->SetFocus(); });
        steps.push_back(Keys::until([](WindowOptions& options) { return options.getDebugLogBox(); }));
        steps.push_back([](WindowOptions&, wxUIActionSimulator& keys) { keys.Char(WXK_SPACE); });
        steps.push_back([](WindowOptions& options) { return options.getDebugLogBox()->GetValue(); });
        steps.push_back([&](WindowOptions& options, wxUIActionSimulator& keys) {
            EXPECT_TRUE(options.getDebugLogBox()->GetValue()) << "Space ticks the box";
            EXPECT_TRUE(options.getOKButton()->IsEnabled());
            focusAtEnter = focusId(options);
            keys.Char(closingKey);
        });
        ModalKeys<WindowOptions> script(steps);
        press(frameButton(WindowMain::idOptions));
        EXPECT_TRUE(script.sawDialog());
        EXPECT_TRUE(script.endedByKeys()) << (closingKey == WXK_ESCAPE ? "Escape" : "Enter") << " did not end it";
        EXPECT_EQ(script.missedStates(), 0) << "a key did not reach the dialog or did nothing";
        for (const int id : {WindowOptions::idLanguage, WindowOptions::idDebugLog, WindowOptions::idOK,
                             WindowOptions::idCancel})
            EXPECT_EQ(reached.count(id), 1u) << "Tab never reached control " << id;
        EXPECT_TRUE(unmarked.empty()) << "no focus mark on control " << *unmarked.begin();
        EXPECT_EQ(focusAtEnter, WindowOptions::idDebugLog);
        // Escape changed nothing; Enter applied the ticked log.
        EXPECT_EQ(controller.isDebugLogEnabled(), closingKey == WXK_RETURN);
    }
    controller.setDebugLogEnabled(false);
}

// The frame: Next is the default button. The wizard opens with the focus on Next (Enter
// goes on, it never opens Options); Enter on a button (a toggle) presses it and stays;
// Enter elsewhere, a list included, presses Next; after "Start again" a control has the
// focus and Enter goes on.
TEST_F(KeyboardTest, EnterMeansNextWhereNoControlTakesItAndTheFocusSurvivesStartAgain)
{
    KVController& controller = *wizard->controller;
    WindowMain& frame = *wizard->frame;
    ASSERT_FALSE(controller.getBrands().empty());
    controller.setSelectedBrand(controller.getBrands().front()->getDisplayName());
    controller.setCategoryEnabled(0, true);
    wxUIActionSimulator keys;
    keys.MouseMove(frame.getPageName()->GetScreenPosition() + wxPoint(4, 4));
    // A dialog opened by a wrong Enter would hold the test: it is ended and counted.
    int dialogsOpened = 0;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
                ++dialogsOpened;
                dialog->EndModal(wxID_CANCEL);
            }
    });
    guard.Start(300);
    // Enter once keys reach the control, then its effect waited for: the page moved on, or
    // (for a toggle) the effect given; the page it is on then.
    const auto enter = [&](wxWindow* control, std::function<bool()> effect) {
        EXPECT_TRUE(focusForKeys(control)) << "the focus: " << nameOf(wxWindow::FindFocus());
        keys.Char(WXK_RETURN);
        EXPECT_TRUE(pumpUntil(effect, 20000)) << "Enter did nothing";
        settle(50);
        return controller.getCurrentPageNumber();
    };
    const auto pageIs = [&](int page) { return [&controller, page] { return controller.getCurrentPageNumber() == page; }; };

    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == frameButton(WindowMain::idNext); }))
        << "the focus at the start: " << nameOf(wxWindow::FindFocus());
    EXPECT_EQ(enter(frameButton(WindowMain::idNext), pageIs(KVController::pgTypeBrand)), KVController::pgTypeBrand);

    // On the type and brand page: Enter toggles the focused category (the page stays), and
    // goes on from the brand list with the brand chosen.
    auto* typeBrand = dynamic_cast<PageTypeBrand*>(controller.getCurrentPage());
    ASSERT_NE(typeBrand, nullptr);
    const bool videos = controller.isCategoryEnabled(1);
    EXPECT_EQ(enter(typeBrand->getButton(1), [&] { return controller.isCategoryEnabled(1) != videos; }),
              KVController::pgTypeBrand);
    EXPECT_NE(controller.isCategoryEnabled(1), videos) << "Enter presses the focused toggle";
    EXPECT_EQ(enter(typeBrand->getBrandList(), pageIs(KVController::pgDevice)), KVController::pgDevice)
        << "Enter on the brand list goes on";

    // The scan page before its scan: the strip takes no Enter, so Enter presses Next.
    controller.showPage(KVController::pgScan);
    settle(50);
    auto* scan = dynamic_cast<PageScan*>(controller.getCurrentPage());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(enter(scan->getStrip(), pageIs(KVController::pgSave)), KVController::pgSave);

    // Start again: the focus goes to Next, and Enter goes on from the welcome page.
    controller.showPage(KVController::pgCompleted);
    settle(50);
    auto* completed = dynamic_cast<PageCompleted*>(controller.getCurrentPage());
    ASSERT_NE(completed, nullptr);
    ASSERT_TRUE(focusForKeys(completed->getRestartButton()));
    keys.Char(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return controller.getCurrentPageNumber() == KVController::pgWelcome; }, 20000));
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == frameButton(WindowMain::idNext); }))
        << "the focus after Start again: " << nameOf(wxWindow::FindFocus());
    EXPECT_EQ(enter(frameButton(WindowMain::idNext), pageIs(KVController::pgTypeBrand)), KVController::pgTypeBrand);
    guard.Stop();
    EXPECT_EQ(dialogsOpened, 0) << "Enter opened a dialog";
}

// The device page by keyboard. Arriving with no device chosen, the keys start in the list,
// where Enter chooses nothing: the keyboard's cursor starts on the first row, which may be
// the machine's own system disk, and only the arrows or Space choose a row. After an image
// file is opened, the keys go on from its row, and Enter goes on to the review, instead of
// opening the file dialog again from the button that opened it.
TEST_F(KeyboardTest, DevicePageEnterChoosesNoDiskAndGoesOnFromTheOpenedImage)
{
    KVController& controller = *wizard->controller;
    KvTest::TempFolder folder("kv-device-keys");
    const std::string image = folder / "card.img";
    std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0');
    // Listed but not chosen: the list has a row whatever disks the machine has.
    ASSERT_NE(controller.addImageFileDevice(image), nullptr);
    ASSERT_EQ(controller.getSelectedDevice(), "");
    ASSERT_FALSE(controller.getBrands().empty());
    controller.setSelectedBrand(controller.getBrands().front()->getDisplayName());
    controller.setCategoryEnabled(0, true);
    controller.showPage(KVController::pgTypeBrand);
    settle(50);
    wxUIActionSimulator keys;
    keys.MouseMove(wizard->frame->getPageName()->GetScreenPosition() + wxPoint(4, 4));
    ASSERT_TRUE(focusForKeys(frameButton(WindowMain::idNext)));
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return controller.getCurrentPageNumber() == KVController::pgDevice; }, 20000));
    wizard->idle(); // the device refresh
    auto* page = dynamic_cast<PageDevice*>(controller.getCurrentPage());
    ASSERT_NE(page, nullptr);
    wxGrid* list = page->getDeviceList();
    ASSERT_GE(list->GetNumberRows(), 1);
    ASSERT_TRUE(pumpUntil([&] { return keysReach(list); }, 20000))
        << "the focus on arriving: " << nameOf(wxWindow::FindFocus());

    keys.Char(WXK_RETURN);
    settle(300);
    EXPECT_EQ(controller.getCurrentPageNumber(), KVController::pgDevice);
    EXPECT_EQ(controller.getSelectedDevice(), "") << "Enter chose a device";
    EXPECT_FALSE(page->getSaveButton()->IsEnabled());

    int asked = 0;
    PageDevice::setFileChooser([&](const PageDevice::FileRequest&) {
        ++asked;
        return std::optional<PageDevice::FileChoice>(
            PageDevice::FileChoice{wxString::FromUTF8(folder.path()), wxString("card.img")});
    });
    ASSERT_TRUE(focusForKeys(page->getOpenButton()));
    keys.Char(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return asked == 1 && !controller.getSelectedDevice().empty(); }, 20000));
    EXPECT_TRUE(pumpUntil([&] { return keysReach(list); }, 20000))
        << "the focus after the image was opened: " << nameOf(wxWindow::FindFocus());
    EXPECT_EQ(WXUtils::toUtf8(list->GetCellValue(list->GetGridCursorRow(), 0)), controller.getSelectedDevice());
    keys.Char(WXK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return controller.getCurrentPageNumber() == KVController::pgReview; }, 30000))
        << "Enter after the image was opened";
    EXPECT_EQ(asked, 1) << "Enter opened the file dialog again";
    PageDevice::setFileChooser({});
}

} // namespace
