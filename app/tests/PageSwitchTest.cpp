// The global controller against stand-in windows and pages: construction, the page
// switch and its call order, the deferred actions of the next idle event, the commands,
// the tick, the change notifications and the modal message.

#include "AppTestSupport.h"

#include "app/src/FatalError.h"
#include "app/src/KVControllerEventHandler.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

namespace {

using namespace AppTest;

// Runs the global controller without a real display: start() gets the seams of a StandInFactory,
// whose windows and pages write each call they receive into one shared log. A test brings the
// controller into a state, clears the log, makes one call and compares the joined log with an
// expected string, so both the calls and their order are fixed. Construction already shows page 0
// and fills the log, which is why most tests clear it first. Page switches only mark slow work as
// pending, and onIdle() carries it out, so tests of that work call the two in turn.
struct Wizard {
    Machine machine;
    StandInFactory factory;
    RecordingMessages messages;
    // Declared last, so it is destroyed first, while the machine, the factory and the message
    // recorder it was started with still exist.
    std::unique_ptr<KVController> controller;

    explicit Wizard(const BrandingRecipe& recipe = {})
    {
        machine.standard(recipe);
        std::string failure;
        controller = start(machine, failure, factory.seams(&messages));
        // ASSERT_TRUE cannot be used in a constructor because it returns from the function. A
        // failed start is only recorded here, and each test asserts the controller again before
        // using it.
        EXPECT_TRUE(controller) << failure;
    }
};

// The second half of a page switch, from the freeze on. Construction has no old page, so no
// removePage or destroy comes before it. The page gets its controls and texts before the window
// adds it, and its states and contents before the thaw.
const std::string kShowPage0 = "Window.freeze Page0.create Page0.CreateControls Page0.UpdateTexts Window.addPage(0) "
                               "Window.updateNavigationButtons Page0.UpdateControlStates Page0.UpdateContents "
                               "Window.thaw Window.updatePageHeader";

TEST(PageSwitch, ConstructionShowsTheMainWindowWithTheWelcomePage)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    EXPECT_EQ(wizard.factory.log.joined(), "createMainWindow(WindowMain,800x600) Window.loadResources Window.updateTexts " +
                                               kShowPage0 + " Window.show");
    EXPECT_EQ(wizard.controller->getCurrentPageNumber(), 0);
    EXPECT_EQ(KVController::getInstance(), wizard.controller.get());
    // Destroyed by hand rather than at the end of the test, so that the cleared instance pointer
    // can still be checked.
    wizard.controller.reset();
    EXPECT_EQ(KVController::getInstance(), nullptr);
}

TEST(PageSwitch, CallOrderOfASwitchAndOfTheSamePage)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    wizard.factory.log.clear();
    wizard.controller->showPage(1);
    // The old page is taken out of the window before it is destroyed, and both happen before the
    // freeze and the creation of the new page, so two pages never exist side by side.
    EXPECT_EQ(wizard.factory.log.joined(),
              "Window.removePage(0) Page0.destroy Window.freeze Page1.create Page1.CreateControls Page1.UpdateTexts "
              "Window.addPage(1) Window.updateNavigationButtons Page1.UpdateControlStates Page1.UpdateContents "
              "Window.thaw Window.updatePageHeader");
    wizard.factory.log.clear();
    wizard.controller->showPage(1);
    EXPECT_EQ(wizard.factory.log.joined(), "") << "the current page again changes nothing";
}

TEST(PageSwitch, CreationSizesAndNames)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    // Page 0 stands last because it is already current after construction: shown first, it would
    // be no switch at all, while after page 6 it is really created again.
    const struct {
        int number;
        int width, height;
        const char* name;
    } pages[] = {{1, 400, 300, "TypeBrand"}, {2, 400, 300, "Device"}, {3, 760, 400, "Review"}, {4, 400, 300, "Scan"},
                 {5, 400, 400, "Save"},      {6, 400, 300, "Completed"}, {0, 400, 300, "Welcome"}};
    for (const auto& page : pages) {
        wizard.controller->showPage(page.number);
        // Ends the test on null, since the next lines read through the pointer.
        ASSERT_NE(wizard.factory.lastPage, nullptr);
        EXPECT_EQ(wizard.factory.lastPage->number, page.number);
        EXPECT_EQ(wizard.factory.lastPage->width, page.width) << page.name;
        EXPECT_EQ(wizard.factory.lastPage->height, page.height) << page.name;
        EXPECT_EQ(KVController::getPageName(page.number), page.name);
    }
    // The numbers 0 to 6 have names; -1 and 7 are the nearest values outside on either side.
    EXPECT_EQ(KVController::getPageName(-1), "None");
    EXPECT_EQ(KVController::getPageName(7), "None");
}

TEST(PageSwitch, NoPageRemovesTheOldOneAndKeepsTheDeferredActions)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    wizard.controller->showPage(2);
    // Showing page 2 only marks the refresh as pending. No idle event runs in this test, so the
    // mark must outlast the switch below.
    ASSERT_TRUE(wizard.controller->isRefreshDevicesPending());
    wizard.factory.log.clear();
    wizard.controller->showPage(-1);
    // With no new page, the window's own steps still run, from the freeze to the header, and only
    // the page's steps and addPage drop out.
    EXPECT_EQ(wizard.factory.log.joined(), "Window.removePage(2) Page2.destroy Window.freeze "
                                           "Window.updateNavigationButtons Window.thaw Window.updatePageHeader");
    EXPECT_EQ(wizard.controller->getCurrentPage(), nullptr);
    EXPECT_EQ(wizard.controller->getCurrentPageNumber(), -1);
    EXPECT_TRUE(wizard.controller->isRefreshDevicesPending());
    // A number without a page is kept as the current number, 9 here, while the page is null. Code
    // that needs a page must therefore test getCurrentPage(), not the number.
    wizard.controller->showPage(9);
    EXPECT_EQ(wizard.controller->getCurrentPage(), nullptr);
    EXPECT_EQ(wizard.controller->getCurrentPageNumber(), 9);
}

TEST(PageSwitch, DevicePageRefreshesOnTheNextIdleUnderTheWaitCursor)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    wizard.controller->showPage(2);
    wizard.factory.log.clear();
    wizard.controller->onIdle();
    // The busy and arrow calls enclose the refresh, so the wait cursor is gone again once the list
    // is filled.
    EXPECT_EQ(wizard.factory.log.joined(), "Window.busy Page2.fillDeviceList Window.arrow");
    wizard.factory.log.clear();
    wizard.controller->onIdle();
    EXPECT_EQ(wizard.factory.log.joined(), "") << "each action runs once";
}

TEST(PageSwitch, LeavingTheScanPageBeforeIdleStartsNoScan)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    // Page 2 queues the device refresh and page 4 the scan. Page 3 is current when idle comes, so
    // neither of the pages that queued the work is on screen.
    wizard.controller->showPage(2);
    wizard.controller->showPage(4);
    wizard.controller->showPage(3);
    // Leaving page 4 does not clear the mark. It is onIdle() that sees another page is current and
    // drops the scan.
    ASSERT_TRUE(wizard.controller->isStartScanPending());
    wizard.factory.log.clear();
    wizard.controller->onIdle();
    const std::string calls = wizard.factory.log.joined();
    EXPECT_EQ(calls.find("startScanController"), std::string::npos);
    EXPECT_EQ(calls.find("fillDeviceList"), std::string::npos) << "the device list is not on screen";
    EXPECT_NE(calls.find("Window.busy"), std::string::npos) << "the device refresh itself still runs";
    // Both marks are used up although neither page was called, so returning to idle later does not
    // bring the old requests back.
    EXPECT_FALSE(wizard.controller->isStartScanPending());
    EXPECT_FALSE(wizard.controller->isRefreshDevicesPending());
}

TEST(PageSwitch, ScanAndSavePagesStartTheirControllersOnTheNextIdle)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    for (int page : {4, 5}) {
        wizard.controller->showPage(page);
        // Removes the calls of the switch itself, which for page 5 include taking down page 4.
        wizard.factory.log.clear();
        wizard.controller->onIdle();
        const std::string p = "Page" + std::to_string(page);
        // For page 4 the log reads "Page4.startScanController Window.updateNavigationButtons
        // Page4.UpdateControlStates". The buttons and states are updated after the start, so they
        // can reflect the new controller.
        EXPECT_EQ(wizard.factory.log.joined(), p + (page == 4 ? ".startScanController" : ".startSaveController") +
                                                   " Window.updateNavigationButtons " + p + ".UpdateControlStates");
    }
}

TEST(Commands, MountOnlyOnTheDevicePage)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    wizard.factory.log.clear();
    // Page 0 is current here, and the command is dropped without a call or an exception. The same
    // command on page 2 reaches the page.
    wizard.controller->executeCommand("Mount");
    EXPECT_EQ(wizard.factory.log.joined(), "");
    wizard.controller->showPage(2);
    wizard.factory.log.clear();
    wizard.controller->executeCommand("Mount");
    EXPECT_EQ(wizard.factory.log.joined(), "Page2.requestOpenImage");
    wizard.factory.log.clear();
    wizard.controller->executeCommand("Unknown");
    EXPECT_EQ(wizard.factory.log.joined(), "");
}

TEST(Commands, ReloadOEMReloadsBrandingAndTranslationsAndRebuildsThePage)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    wizard.controller->showPage(3);
    BrandingRecipe changed;
    changed.marker = "reloaded";
    // Changes only the file on disk. The running controller keeps its old values until the command
    // makes it read the branding again.
    wizard.machine.putBranding("prog", changed);
    wizard.factory.log.clear();
    wizard.controller->executeCommand("ReloadOEM");
    // The page object stays: there is no destroy, create or addPage, only new controls and texts
    // on page 3. Contents come before the control states here, the reverse of their order in
    // showPage().
    EXPECT_EQ(wizard.factory.log.joined(), "Window.loadResources Window.updateTexts Window.updateNavigationButtons "
                                           "Page3.CreateControls Page3.UpdateTexts Page3.UpdateContents "
                                           "Page3.UpdateControlStates");
    EXPECT_EQ(wizard.controller->getOEMValue("Settings/Marker").getData().getString(), "reloaded");
    EXPECT_NE(wizard.controller->getTranslations(), nullptr);
}

TEST(Commands, ReloadOEMWithACorruptBrandingReachesTheFatalBox)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    const std::string branding = wizard.machine.path("prog/KV5.OEM");
    const std::string bytes = readText(branding);
    // Keeps the first third of the file, so the branding exists but is incomplete when the command
    // reads it.
    writeText(branding, bytes.substr(0, bytes.size() / 3));
    // Catches what the fatal path prints, so that an expected failure does not clutter the test's
    // output. The text itself is not checked.
    testing::internal::CaptureStderr();
    EXPECT_THROW(wizard.controller->executeCommand("ReloadOEM"), Application::FatalError);
    testing::internal::GetCapturedStderr();
    // The message recorder holds the text, caption and exit code by the time the exception is
    // caught, so the box comes before the throw leaves the controller.
    EXPECT_EQ(wizard.messages.fatalMessage, u"Could not load OEM");
    EXPECT_EQ(wizard.messages.fatalCaption, u"Fatal Error");
    EXPECT_EQ(wizard.messages.exitCode, 1);
}

TEST(FatalBox, TextOfTheCodeWhenTranslatedElseTheMessage)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    testing::internal::CaptureStderr();
    // An empty code and a code without a translation both lead to the message itself. Its "${x}"
    // comes out unchanged, so the fallback text is not expanded as a template.
    for (const char* code : {"", "NoSuchCode"}) {
        SCOPED_TRACE(code);
        EXPECT_THROW(wizard.controller->fatalError(std::string("Disk gone ${x}"), code, Translation::VariableSet::empty()),
                     Application::FatalError);
        EXPECT_EQ(wizard.messages.fatalMessage, u"Disk gone ${x}");
        EXPECT_EQ(wizard.messages.fatalCaption, u"Fatal Error");
    }
    testing::internal::GetCapturedStderr();
}

TEST(Tick, PageTickThenListeners)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    // Nothing here hands the listener to the controller; creating an object of the derived type is
    // enough for it to be called. It is declared after the wizard and so is destroyed before the
    // controller.
    struct Listener : KVControllerEventHandler {
        explicit Listener(CallLog& log) : log(log) {}
        void onBrandingChanged() override {}
        void onTranslationsChanged() override {}
        void onSettingsChanged() override {}
        void onMessage(const std::string&) override {}
        void onTick() override { log.add("Listener.onTick"); }
        void onPageChanging(int from, int to) override
        {
            log.add("Listener.changing(" + std::to_string(from) + "," + std::to_string(to) + ")");
        }
        // The arguments are swapped against onPageChanging: the new page comes first. A switch
        // from 0 to 1 gives changing(0,1) and then changed(1,0).
        void onPageChanged(int to, int from) override
        {
            log.add("Listener.changed(" + std::to_string(to) + "," + std::to_string(from) + ")");
        }
        void onIdle() override { log.add("Listener.onIdle"); }
        // The factory's own log, so that page calls and listener calls stand in one sequence and
        // their order can be compared.
        CallLog& log;
    } listener(wizard.factory.log);
    wizard.factory.log.clear();
    EXPECT_TRUE(wizard.controller->runTick());
    EXPECT_EQ(wizard.factory.log.joined(), "Page0.OnTick Listener.onTick");
    wizard.factory.log.clear();
    wizard.controller->showPage(1);
    // The two notifications enclose the whole switch, so the window and page calls lie between the
    // first and the last entry.
    EXPECT_EQ(wizard.factory.log.calls.front(), "Listener.changing(0,1)");
    EXPECT_EQ(wizard.factory.log.calls.back(), "Listener.changed(1,0)");
    wizard.factory.log.clear();
    wizard.controller->onIdle();
    // Page 1 queues no deferred action, which leaves the listener's call alone in the log.
    EXPECT_EQ(wizard.factory.log.joined(), "Listener.onIdle");
}

TEST(ChangeNotifications, ButtonsThenPageStatesThenContents)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    wizard.factory.log.clear();
    wizard.controller->setCategoryEnabled(KVApp::dtcImage, true);
    // Enabling a category leaves the page's contents alone, unlike the three setters below, which
    // refresh them as the last step.
    EXPECT_EQ(wizard.factory.log.joined(), "Window.updateNavigationButtons Page0.UpdateControlStates");
    const std::string withContents = "Window.updateNavigationButtons Page0.UpdateControlStates Page0.UpdateContents";
    wizard.factory.log.clear();
    wizard.controller->setSelectedBrand("All");
    EXPECT_EQ(wizard.factory.log.joined(), withContents);
    wizard.factory.log.clear();
    wizard.controller->setSaveDirectory("/srv/x");
    EXPECT_EQ(wizard.factory.log.joined(), withContents);
    wizard.factory.log.clear();
    wizard.controller->setSelectedDevice("/dev/sdq");
    EXPECT_EQ(wizard.factory.log.joined(), withContents);
}

TEST(Messages, ShowMessageGoesThroughTheSeam)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.controller);
    // The recorder returns this preset answer, and showMessage() must hand it back unchanged.
    wizard.messages.answer = Application::MessageSeam::mbNo;
    EXPECT_EQ(wizard.controller->showMessage(u"Stop the scan?", u"Kelvane",
                                             Application::MessageSeam::mbYes | Application::MessageSeam::mbNo),
              Application::MessageSeam::mbNo);
    ASSERT_EQ(wizard.messages.messages.size(), 1u);
    EXPECT_EQ(wizard.messages.messages[0], u"Stop the scan?");
}

TEST(Splash, ShownOnlyWithAPictureAndAPositiveDisplayTime)
{
    const struct {
        const char* name;
        std::string settings;
        std::string graphics;
        bool shown;
    } cases[] = {
        {"picture and time", "  int SplashDisplayTime 3\n", "  group Graphics\n    group WindowSplash\n      blob Splash splash.bin\n", true},
        {"time 0", "  int SplashDisplayTime 0\n", "  group Graphics\n    group WindowSplash\n      blob Splash splash.bin\n", false},
        {"time as text", "  string SplashDisplayTime 3\n", "  group Graphics\n    group WindowSplash\n      blob Splash splash.bin\n", false},
        {"no picture", "  int SplashDisplayTime 3\n", "", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        BrandingRecipe recipe;
        recipe.settingsExtra = test.settings;
        recipe.extra = test.graphics;
        Machine machine;
        // The recipe's blob line names this file, so it is written before standard() works with
        // the recipe.
        writeText(machine.path("prog/splash.bin"), "picture bytes");
        machine.standard(recipe);
        StandInFactory factory;
        std::string failure;
        std::unique_ptr<KVController> controller = start(machine, failure, factory.seams());
        ASSERT_TRUE(controller) << failure;
        // Compares two truth values, so it also fails when a splash appears that should not. The
        // splash must be the very first call, ahead of the main window. A time of 3 stored as a
        // string does not count as a time.
        EXPECT_EQ(factory.log.calls.front() == "showSplash(3)", test.shown) << factory.log.joined();
    }
}

} // namespace
