// The frame's navigation with recording pages: the order in which a shown page is driven,
// the navigation buttons from the page's answers and the scan state, and the close veto.

#include "gui/tests/GuiTestSupport.h"

#include "WXWindowFactory.h"
#include "app/tests/AppTestSupport.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/WindowMain.h"
#include "pages/src/WXBasePage.h"

namespace {

using namespace GuiTest;
using WXUtils::WindowMain;

// The factory owns this struct and each page holds a reference to it, so the answers can be set
// before a page exists and the recorded calls can still be read after the page is gone.
struct Answers {
    bool back = true;
    bool next = true;
    std::vector<std::string> calls;
};

// A page that records the operations the controller and the frame call.
class RecordingPage : public WXBasePage {
public:
    RecordingPage(wxWindow* parent, Answers& answers)
        : WXBasePage(parent, wxID_ANY, wxDefaultPosition, wxSize(400, 300), wxTAB_TRAVERSAL), m_answers(answers)
    {
    }
    void CreateControls() override { m_answers.calls.push_back("CreateControls"); }
    void UpdateTexts() override { m_answers.calls.push_back("UpdateTexts"); }
    void UpdateControlStates() override { m_answers.calls.push_back("UpdateControlStates"); }
    void UpdateContents() override { m_answers.calls.push_back("UpdateContents"); }
    bool CanGoBack() override
    {
        // The suffix records whether the page already sits in a sizer when the question comes. The
        // show order test expects "CanGoBack(added)", so asking before the page is placed in the
        // frame would fail there.
        m_answers.calls.push_back(GetContainingSizer() ? "CanGoBack(added)" : "CanGoBack");
        return m_answers.back;
    }
    bool CanGoNext() override
    {
        m_answers.calls.push_back("CanGoNext");
        return m_answers.next;
    }

private:
    Answers& m_answers;
};

class RecordingFactory : public WXWindowFactory {
public:
    // The number and the size are ignored: whichever page is asked for, the controller gets a
    // recording page that writes into the same answers.
    std::unique_ptr<BasePage> createPage(int number, MainWindowInterface* window, int width, int height) override
    {
        auto* frame = dynamic_cast<WindowMain*>(window);
        return std::make_unique<RecordingPage>(frame->getPageArea(), answers);
    }
    Answers answers;
};

// The controller with a scan thread, its pause and a save thread that the test switches
// on and off; a stop request for the exit ends both runs.
class ScanningController : public KVController {
public:
    using KVController::KVController;
    bool hasScanThread() const override { return scanning; }
    bool hasSaveThread() const override { return saving; }
    // The flag counts only together with a scan. With paused set and scanning off the answer is
    // false, which the last case of the button test uses.
    bool isScanPaused() const override { return scanning && paused; }
    void requestSaveStop() override { ++stopRequests; }
    // The first stop request makes this false while hasSaveThread() still answers true, so a close
    // that waits for the save to end can go on.
    bool isSaveThreadRunning() override { return saving && stopRequests == 0; }
    bool scanning = false;
    bool saving = false;
    bool paused = false;
    int stopRequests = 0;
};

class NavigationTest : public testing::Test {
protected:
    NavigationTest() { start(); }
    ~NavigationTest() override { stop(); }
    // Kept apart from the constructor so that a test which has closed the frame can call stop()
    // and start() and go on with a new controller.
    void start()
    {
        Application::StartupOptions options = machine.options();
        options.brandingFile = std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";
        options.translationFolder = std::string(KV_BINARY_DIR) + "/bin/lng";
        UISeams seams;
        // One factory serves both seams. It overrides only createPage, so the frame is the real
        // one and just the pages are replaced.
        seams.windows = &factory;
        seams.pages = &factory;
        controller = std::make_unique<ScanningController>(options, seams);
        frame = dynamic_cast<WindowMain*>(controller->getMainWindow());
        if (frame)
            frame->setOpener([](const std::string&) {});
    }
    void stop()
    {
        // The runs are switched off first so that the close below meets no run, whatever state the
        // test left behind.
        controller->scanning = false;
        controller->saving = false;
        // A test may have closed the frame already. The controller then has no main window, and
        // the frame pointer must not be used any more.
        if (controller->getMainWindow())
            frame->Close(true);
        // wxWidgets destroys a top-level window some time after Close() returns, so events are
        // processed before the controller goes.
        settle(30);
        controller.reset();
    }

    AppTest::Machine machine;
    RecordingFactory factory;
    std::unique_ptr<ScanningController> controller;
    WindowMain* frame = nullptr;
};

TEST_F(NavigationTest, ShowOrderOfAPage)
{
    ASSERT_NE(frame, nullptr);
    // Drops what was recorded during start-up, so that the comparison below covers this one
    // showPage call.
    factory.answers.calls.clear();
    controller->showPage(3);
    const std::vector<std::string> expected = {"CreateControls", "UpdateTexts", "CanGoBack(added)", "CanGoNext",
                                               "UpdateControlStates", "UpdateContents"};
    EXPECT_EQ(factory.answers.calls, expected);
}

TEST_F(NavigationTest, ButtonsFromThePageAndTheRuns)
{
    // Options waits for a save, and for a scan unless it is paused.
    struct Case {
        // The expected value of options is "no save, and no scan unless paused". A paused scan
        // alone gives true; the same paused scan with a save gives false.
        bool back, next, saving, scanning, paused, options;
    };
    const Case cases[] = {
        {true, true, false, false, false, true},  {false, true, false, false, false, true},
        {true, false, false, false, false, true}, {false, false, false, true, false, false},
        {true, true, false, true, true, true},    {true, true, true, false, false, false},
        {true, true, true, true, true, false},    {true, true, true, true, false, false},
        {true, true, false, false, true, true},
    };
    controller->showPage(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "back " << c.back << " next " << c.next << " save " << c.saving
                                        << " scan " << c.scanning << " paused " << c.paused);
        factory.answers.back = c.back;
        factory.answers.next = c.next;
        controller->saving = c.saving;
        controller->scanning = c.scanning;
        controller->paused = c.paused;
        // The page stays the same through the loop. This call asks it again, which is how the
        // changed answers and run flags reach the buttons.
        frame->updateNavigationButtons();
        EXPECT_EQ(frame->getButton(WindowMain::idPrevious)->IsEnabled(), c.back);
        EXPECT_EQ(frame->getButton(WindowMain::idNext)->IsEnabled(), c.next);
        EXPECT_EQ(frame->getButton(WindowMain::idOptions)->IsEnabled(), c.options);
    }
    // Without a page both navigation buttons are off.
    controller->showPage(-1);
    // The last case left both answers at true, so the buttons can be off only because there is no
    // page.
    EXPECT_FALSE(frame->getButton(WindowMain::idPrevious)->IsEnabled());
    EXPECT_FALSE(frame->getButton(WindowMain::idNext)->IsEnabled());
}

TEST_F(NavigationTest, CloseDuringAScanIsVetoedWhenItCanBe)
{
    controller->showPage(4);
    controller->scanning = true;
    // Close(false) sends a close event that may be vetoed, and returns false when it was.
    EXPECT_FALSE(frame->Close(false));
    // A close wrongly accepted would take effect only later, so events are processed before the
    // window is checked.
    settle(50);
    EXPECT_NE(controller->getMainWindow(), nullptr);
    EXPECT_EQ(controller->getCurrentPageNumber(), 4);
    EXPECT_NE(controller->getCurrentPage(), nullptr);
    controller->scanning = false;
    EXPECT_TRUE(frame->Close(false));
    EXPECT_TRUE(pumpUntil([&] { return controller->getMainWindow() == nullptr; }));
    EXPECT_EQ(controller->getCurrentPageNumber(), -1);
}

// Closing during a run: refused when the close may be refused; otherwise (session end,
// a signal) the runs are asked to stop and the frame closes through the normal path.
TEST_F(NavigationTest, CloseDuringARunForEveryVetoCase)
{
    struct Case {
        bool scanning, saving, canVeto;
    };
    // All eight combinations of the three flags.
    const Case cases[] = {
        {false, false, true}, {false, false, false}, {true, false, true}, {false, true, true},
        {true, true, true},   {true, false, false},  {false, true, false}, {true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scan " << c.scanning << " save " << c.saving << " veto " << c.canVeto);
        controller->showPage(4);
        controller->scanning = c.scanning;
        controller->saving = c.saving;
        const bool run = c.scanning || c.saving;
        // For example, a scan with a veto allowed gives false, and the same scan without a veto
        // gives true.
        const bool closes = !run || !c.canVeto;
        // Close() takes "force", the opposite of canVeto, hence the negation.
        EXPECT_EQ(frame->Close(!c.canVeto), closes);
        if (closes) {
            EXPECT_TRUE(pumpUntil([&] { return controller->getMainWindow() == nullptr; }));
            EXPECT_EQ(controller->getCurrentPageNumber(), -1);
            EXPECT_EQ(controller->stopRequests, run ? 1 : 0) << "the runs are asked to stop only when a run exists";
            // The closed frame cannot be reused. The new controller also starts with stopRequests
            // at 0, which the later cases count from.
            stop();
            start();
        } else {
            settle(30);
            EXPECT_NE(controller->getMainWindow(), nullptr);
            EXPECT_EQ(controller->getCurrentPageNumber(), 4);
            EXPECT_NE(controller->getCurrentPage(), nullptr);
            EXPECT_EQ(controller->stopRequests, 0);
        }
    }
}

} // namespace
