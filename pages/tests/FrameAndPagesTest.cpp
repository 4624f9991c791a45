// The main frame with the program's window factory over the default branding and English:
// the page header and navigation through the pages, the frame's look, the welcome page.

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "pages/tests/PageTestSupport.h"
#include "pages/tests/MemoryDialog.h"
#include "app/tests/AppTestSupport.h"
#include "app/src/MessageSeam.h"
#include "core/src/TextUtils.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"
#include "gui/src/DesktopOpener.h"
#include "gui/src/GradientPanel.h"
#include "gui/src/MainLoopException.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WindowAbout.h"
#include "gui/src/WindowMain.h"
#include "gui/src/WindowOptions.h"
#include "settings/src/Translation.h"
#include "settings/src/TranslationInfo.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/VariableSet.h"
#include "gui/src/WindowSplash.h"
#include "pages/src/PageCompleted.h"
#include "pages/src/PagePlaceholder.h"
#include "pages/src/PageSave.h"
#include "pages/src/PageWelcome.h"
#include "pages/src/WXBasePage.h"
#include "recognition/src/FileTypes.h"
#include "engine/src/DeviceReference.h"

#include <wx/generic/statbmpg.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace GuiTest;
using WXUtils::WindowMain;

// The global controller with the program's windows on the default branding.
class FrameTest : public testing::Test, protected PageTest::Rig {
protected:
    FrameTest()
    {
        Options options;
        options.waitUntilShown = false;
        start(options);
        if (frame)
            frame->setOpener([this](const std::string& address) { opened.push_back(address); });
        pumpUntil([this] { return frame && isOnScreen(*frame); });
        settle(100);
    }
    ~FrameTest() override { stop(); }
    bool waitForPage(int number)
    {
        return pumpUntil([&] { return controller->getCurrentPageNumber() == number; });
    }
    std::string label(WXUtils::TransparentText* text) const { return text->GetLabel().ToStdString(wxConvUTF8); }

    std::vector<std::string> opened;
};

// Records the questions and the fatal-error box; answers every question with one button.
class RecordingSeam : public Application::MessageSeam {
public:
    int showMessage(const std::u16string& message, const std::u16string& caption, int flags,
                    void* parentWindow) override
    {
        captions.push_back(caption);
        buttons.push_back(flags);
        parents.push_back(parentWindow);
        return answer;
    }
    void showFatalError(const std::u16string& message, const std::u16string&) override { fatal.push_back(message); }
    void endProcess(int code) override { exitCodes.push_back(code); }

    int answer = mbCancel;
    std::vector<std::u16string> captions;
    std::vector<int> buttons;
    std::vector<void*> parents;
    std::vector<std::u16string> fatal;
    std::vector<int> exitCodes;
};

// The RTF that pandoc writes for the GPL of Debian's common licences, its title in bold;
// empty with the reason in `problem` when pandoc or the text is missing.
std::string pandocLicence(std::string& problem)
{
    std::ifstream in("/usr/share/common-licenses/GPL-3");
    if (!KvTest::toolExists("pandoc") || !in) {
        problem = "pandoc or /usr/share/common-licenses/GPL-3 is missing (scripts/setup.sh installs pandoc)";
        return {};
    }
    std::ostringstream markdown;
    std::string line;
    std::getline(in, line);
    markdown << "**GNU GENERAL PUBLIC LICENSE**\n";
    // Without their indentation, which Markdown would read as code.
    while (std::getline(in, line))
        markdown << line.substr(std::min(line.find_first_not_of(" \t"), line.size())) << '\n';
    const KvTest::ToolResult rtf = KvTest::runTool("pandoc", {"-s", "-f", "markdown", "-t", "rtf"}, markdown.str());
    if (rtf.exitCode != 0)
        problem = "pandoc failed: " + rtf.err;
    return rtf.exitCode == 0 ? rtf.out : std::string();
}

TEST_F(FrameTest, PageHeaderForEveryPageNumber)
{
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(frame->HasFlag(wxMAXIMIZE_BOX));
    struct Case {
        int page;
        const char* step;
        const char* name;
        const char* next;
        bool previous;
    };
    const Case cases[] = {
        {-1, "", "", "Next", true},
        {0, "", "Welcome", "Next", false},
        {1, "Step 1 of 6", "File types", "Next", true},
        {5, "Step 5 of 6", "Save", "Next", true},
        {6, "Step 6 of 6", "Completed", "Finish", true},
        {7, "Step 7 of 6", "", "Next", true},
    };
    for (const Case& c : cases) {
        controller->showPage(c.page);
        EXPECT_EQ(label(frame->getStepLabel()), c.step) << c.page;
        EXPECT_EQ(label(frame->getPageName()), c.name) << c.page;
        EXPECT_EQ(label(frame->getNextLabel()), c.next) << c.page;
        EXPECT_EQ(frame->getButton(WindowMain::idPrevious)->IsShown(), c.previous) << c.page;
        EXPECT_EQ(frame->getPreviousLabel()->IsShown(), c.previous) << c.page;
    }
}

TEST_F(FrameTest, LookFromTheBranding)
{
    // The step panel takes its picture's size; the three button boxes one width.
    ASSERT_TRUE(frame->getStepBitmap().IsOk());
    EXPECT_EQ(frame->getStepPanel()->GetSize(), frame->getStepBitmap().GetSize());
    const int width = frame->getButtonBox(WindowMain::idOptionsBox)->GetSize().x;
    EXPECT_EQ(frame->getButtonBox(WindowMain::idAboutBox)->GetSize().x, width);
    EXPECT_EQ(frame->getButtonBox(WindowMain::idHelpBox)->GetSize().x, width);
    EXPECT_EQ(frame->getButtonBox(WindowMain::idOptionsBox)->GetMinSize().x,
              UIResources::intOf(controller->getOEMValue("UI/Config/ButtonBar/ButtonLabelWidth")));

    // The footer runs top to bottom from the style's start colour to its end colour.
    WXUtils::GradientPanel* footer = frame->getFooter();
    EXPECT_EQ(footer->getGradientStyle(), 2);
    const wxImage shot = screenshotWhen(*footer, [&](const wxImage& image) {
        return image.GetHeight() > 4 && near(pixel(image, 2, 0), {0xB5, 0x72, 0xDC}, 12);
    });
    ASSERT_TRUE(shot.IsOk());
    EXPECT_TRUE(near(pixel(shot, 2, 0), {0xB5, 0x72, 0xDC}, 12)) << text(pixel(shot, 2, 0));
    EXPECT_TRUE(near(pixel(shot, 2, shot.GetHeight() - 1), {0x5A, 0x2A, 0x7A}, 12))
        << text(pixel(shot, 2, shot.GetHeight() - 1));
}

TEST_F(FrameTest, NextAndPreviousWalkThePagesAndFinishCloses)
{
    ASSERT_EQ(controller->getCurrentPageNumber(), 0);
    auto* welcome = dynamic_cast<PageWelcome*>(controller->getCurrentPage());
    ASSERT_NE(welcome, nullptr);

    // Previous on page 0 does nothing, even when its event arrives.
    wxCommandEvent previous(wxEVT_BUTTON, WindowMain::idPrevious);
    frame->GetEventHandler()->ProcessEvent(previous);
    settle(50);
    EXPECT_EQ(controller->getCurrentPageNumber(), 0);

    wxUIActionSimulator mouse;
    const auto click = [&](int id) {
        WXUtils::TransparentButton* button = frame->getButton(id);
        mouse.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
        mouse.MouseClick();
    };
    // The choices that pages 1 and 2 wait for: a category and a brand, and a device (an
    // image file).
    const std::string image = machine.path("card.img");
    AppTest::writeText(image, std::string(64 * 1024, '\0'));
    for (int page = 1; page <= 4; ++page) {
        click(WindowMain::idNext);
        ASSERT_TRUE(waitForPage(page)) << "page " << page;
        if (page == 1) {
            controller->setCategoryEnabled(0, true);
            controller->setSelectedBrand("Canon");
        }
        if (page == 2) {
            const KV::DeviceReference* device = controller->addImageFileDevice(image);
            ASSERT_NE(device, nullptr);
            controller->setSelectedDevice(device->getIdentifier());
        }
        EXPECT_TRUE(frame->getButton(WindowMain::idNext)->IsEnabled()) << "page " << page;
        if (page == 3) {
            // Previous goes back and keeps the choices; Next returns.
            click(WindowMain::idPrevious);
            ASSERT_TRUE(waitForPage(2));
            click(WindowMain::idNext);
            ASSERT_TRUE(waitForPage(3));
        }
    }
    // The scan page has no way back.
    EXPECT_FALSE(frame->getButton(WindowMain::idPrevious)->IsEnabled());
    // The save page: a save of nothing ends at once; there is no way back.
    click(WindowMain::idNext);
    ASSERT_TRUE(waitForPage(5));
    EXPECT_NE(dynamic_cast<PageSave*>(controller->getCurrentPage()), nullptr);
    controller->onIdle(); // the application object's idle handler, which the test program lacks
    ASSERT_TRUE(pumpUntil([&] { return frame->getButton(WindowMain::idNext)->IsEnabled(); }));
    EXPECT_FALSE(frame->getButton(WindowMain::idPrevious)->IsEnabled());
    click(WindowMain::idNext);
    ASSERT_TRUE(waitForPage(6));
    EXPECT_NE(dynamic_cast<PageCompleted*>(controller->getCurrentPage()), nullptr);
    EXPECT_FALSE(frame->getButton(WindowMain::idPrevious)->IsEnabled());
    // The whole frame: its client area's 800 and the window manager's borders around it.
    const int width = frame->GetSize().x;
    EXPECT_GE(width, 800);
    click(WindowMain::idNext);
    EXPECT_TRUE(pumpUntil([&] { return controller->getMainWindow() == nullptr; })) << "Finish closes the frame";
    EXPECT_EQ(controller->getCurrentPageNumber(), -1);
    // The geometry went to the settings.
    EXPECT_EQ(controller->getInt("Windows/WindowMain/W", -1), width);
}

TEST_F(FrameTest, WelcomePageLooksAndTexts)
{
    auto* welcome = dynamic_cast<PageWelcome*>(controller->getCurrentPage());
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->GetId(), PageWelcome::kPageId);
    EXPECT_FALSE(welcome->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    EXPECT_TRUE(welcome->getLogo()->GetBitmap().IsOk());
    EXPECT_EQ(welcome->getTitle()->GetLabel(), "Welcome");
    EXPECT_EQ(welcome->getStartText()->GetLabel(), "Press Next to begin.");
    EXPECT_FALSE(welcome->getKeptFindsText()->IsShown()) << "no stopped run left finds to keep";
    EXPECT_EQ(welcome->GetBackgroundColour(), *wxWHITE) << "the Main style's background";
    // Looks and texts again (a branding reload): no control is added.
    const std::size_t children = welcome->GetChildren().size();
    welcome->CreateControls();
    welcome->UpdateTexts();
    EXPECT_EQ(welcome->GetChildren().size(), children);
    EXPECT_TRUE(welcome->CanGoBack());
    EXPECT_TRUE(welcome->CanGoNext());
}

TEST_F(FrameTest, PagesButWelcomeStopButtonEvents)
{
    controller->showPage(2);
    auto* page = dynamic_cast<WXBasePage*>(controller->getCurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    int reachedFrame = 0;
    frame->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
        if (event.GetId() == 4711)
            ++reachedFrame;
        event.Skip();
    });
    auto* inner = new wxWindow(page, 4711);
    wxCommandEvent click(wxEVT_BUTTON, 4711);
    click.SetEventObject(inner);
    inner->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(reachedFrame, 0);
}

TEST(BasePage, GreenUntilAStyleSetsABackground)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "page", wxPoint(10, 10), wxSize(300, 200));
    struct Pure : WXBasePage {
        explicit Pure(wxWindow* parent) : WXBasePage(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 80), 0) {}
        void CreateControls() override {}
        void UpdateTexts() override {}
        void UpdateControlStates() override {}
        void UpdateContents() override {}
    };
    auto* page = new Pure(frame);
    EXPECT_EQ(page->GetBackgroundColour(), wxColour(0, 255, 0));
    EXPECT_EQ(page->GetName(), "panel");
    EXPECT_EQ(page->GetPosition(), wxPoint((frame->GetClientSize().x - 100) / 2, (frame->GetClientSize().y - 80) / 2));
    EXPECT_TRUE(page->CanGoBack());
    EXPECT_TRUE(page->CanGoNext());
    page->OnTick();
    frame->Destroy();
    settle(30);
}

} // namespace

namespace {

TEST_F(FrameTest, SplashIsThePicturesSizeAndCloses)
{
    EXPECT_EQ(WXUtils::WindowSplash::periodMilliseconds(1), 1000);
    EXPECT_EQ(WXUtils::WindowSplash::periodMilliseconds(2000000000), 60000) << "no overflow";
    EXPECT_EQ(WXUtils::WindowSplash::periodMilliseconds(0), 1000);
    const wxBitmap picture = UIResources::loadBitmap(controller->getOEMValue("UI/Graphics/WindowSplash/Splash"));
    ASSERT_TRUE(picture.IsOk());
    const auto started = std::chrono::steady_clock::now();
    factory.showSplash("WindowSplash", 400, 300, 1);
    WXUtils::WindowSplash* splash = nullptr;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<WXUtils::WindowSplash*>(window))
            splash = found;
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->GetClientSize(), picture.GetSize());
    EXPECT_TRUE(splash->IsShown());
    const auto open = [] {
        for (wxWindow* window : wxTopLevelWindows)
            if (dynamic_cast<WXUtils::WindowSplash*>(window) && window->IsShown())
                return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return !open(); }, 5000));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LE(elapsed, std::chrono::milliseconds(3000));
}

} // namespace

namespace {

// The start-up picture's subtitle is a text of the language, drawn over the picture where
// the branding places it: on the screen in the subtitle's colour, where the picture itself
// has none of it.
TEST_F(FrameTest, SplashDrawsItsSubtitleInTheLanguage)
{
    if (!KvTest::toolExists("import"))
        KV_SKIP_OR_FAIL() << "import is missing (scripts/setup.sh installs imagemagick)";
    using WXUtils::WindowSplash;
    const wxColour colour = controller->getStyleTextColor(WindowSplash::kSubtitleStyle);
    const Rgb ink{colour.Red(), colour.Green(), colour.Blue()};
    const wxImage plain =
        UIResources::loadBitmap(controller->getOEMValue("UI/Graphics/WindowSplash/Splash")).ConvertToImage();
    ASSERT_TRUE(plain.IsOk());
    const auto inkIn = [&ink](const wxImage& image, const wxRect& rect) {
        int count = 0;
        for (int y = rect.GetTop(); y <= rect.GetBottom(); ++y)
            for (int x = rect.GetLeft(); x <= rect.GetRight(); ++x)
                count += near(pixel(image, x, y), ink, 60) ? 1 : 0;
        return count;
    };
    std::vector<wxString> subtitles;
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        controller->setLanguage(language);
        factory.showSplash("WindowSplash", 400, 300, 10);
        WindowSplash* splash = nullptr;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* found = dynamic_cast<WindowSplash*>(window); found && found->IsShown())
                splash = found;
        ASSERT_NE(splash, nullptr);
        const wxString subtitle = splash->getSubtitle();
        EXPECT_EQ(subtitle, WXUtils::fromWide(
                                controller->translate(WindowSplash::kSubtitleKey, Translation::VariableSet::empty())));
        EXPECT_FALSE(subtitle.empty());
        subtitles.push_back(subtitle);
        const wxRect place = splash->getSubtitleRect();
        ASSERT_TRUE(wxRect(plain.GetSize()).Contains(place)) << place.x << "," << place.y << " " << place.width;
        EXPECT_LT(inkIn(plain, place), 5) << "the picture holds words of its own there";
        // Read from the screen once, as that is slow: in German.
        if (std::string(language) == "de") {
            ASSERT_TRUE(pumpUntil([&] { return splash->IsShownOnScreen(); }));
            settle(200);
            int drawn = 0;
            pumpUntil(
                [&] {
                    // Where the window manager has put it by now; the server counts device
                    // pixels, scale times the window's.
                    const wxRect at(splash->getPicture()->GetScreenPosition() + place.GetPosition(), place.GetSize());
                    const double scale = splash->GetContentScaleFactor();
                    const wxImage shot =
                        screenPixels(wxRect(std::lround(at.x * scale), std::lround(at.y * scale),
                                            std::lround(at.width * scale), std::lround(at.height * scale)));
                    drawn = shot.IsOk() ? inkIn(shot, wxRect(shot.GetSize())) : 0;
                    return drawn >= 30;
                },
                5000);
            EXPECT_GE(drawn, 30) << "pixels of the subtitle's colour where '" << subtitle << "' is drawn";
        }
        WindowSplash::closeAll();
        settle(50);
    }
    ASSERT_EQ(subtitles.size(), 2u);
    EXPECT_NE(subtitles[0], subtitles[1]);
}

TEST_F(FrameTest, AboutWindowTextsLinksAndClose)
{
    std::vector<std::string> opened;
    WXUtils::WindowAbout about(frame, "WindowAbout", wxSize(450, 400),
                               [&](const std::string& address) { opened.push_back(address); });
    EXPECT_EQ(about.GetTitle(), "About Kelvane");
    EXPECT_EQ(about.getHeader()->GetLabel(), "Kelvane");
    // The link leads to the help page shipped with the program, not to a placeholder address.
    EXPECT_EQ(about.getWebLine()->GetLabel(), "Help page (help/index.html)");
    // The language's plain agreement text unchanged, its paragraphs on lines of their own.
    const std::string licence =
        controller->translateUtf8(WXUtils::WindowAbout::kAgreementKey, Translation::VariableSet::empty());
    ASSERT_EQ(licence.rfind("Kelvane licence agreement\n\nKelvane recovers", 0), 0u) << licence;
    EXPECT_EQ(about.getAgreement()->GetValue(), wxString::FromUTF8(licence));
    EXPECT_FALSE(about.getAgreement()->IsEditable());

    // Hovering underlines only the two link lines.
    const auto send = [](wxWindow* line, wxEventType type) {
        wxMouseEvent event(type);
        event.SetEventObject(line);
        line->GetEventHandler()->ProcessEvent(event);
    };
    send(about.getWebLine(), wxEVT_ENTER_WINDOW);
    EXPECT_TRUE(about.getWebLine()->GetFont().GetUnderlined());
    send(about.getWebLine(), wxEVT_LEAVE_WINDOW);
    EXPECT_FALSE(about.getWebLine()->GetFont().GetUnderlined());
    send(about.getHeader(), wxEVT_ENTER_WINDOW);
    EXPECT_FALSE(about.getHeader()->GetFont().GetUnderlined());
    send(about.getEmailLine(), wxEVT_LEFT_DOWN);
    send(about.getHeader(), wxEVT_LEFT_DOWN);
    EXPECT_EQ(opened, std::vector<std::string>{}) << "no address behind the empty e-mail line";
    send(about.getWebLine(), wxEVT_LEFT_DOWN);
    EXPECT_EQ(opened, std::vector<std::string>{"help/index.html"});

    // Close ends the modal loop with 4.
    wxTimer timer;
    bool clicked = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (clicked || !about.IsModal() || !isOnScreen(about))
            return;
        clicked = true;
        WXUtils::TransparentButton* close = about.getCloseButton();
        wxUIActionSimulator mouse;
        mouse.MouseMove(close->GetScreenRect().GetPosition() + close->GetSize() / 2);
        mouse.MouseClick();
    });
    timer.Start(100);
    EXPECT_EQ(about.ShowModal(), 4);
    timer.Stop();
}

} // namespace

namespace {

// Help, the About window's link and Open folder with no program to open them (xdg-open
// missing): a message over the window says where the help page or the folder is.
class OpenerMissingTest : public testing::Test, protected PageTest::Rig {
protected:
    OpenerMissingTest()
    {
        Options options = withMessages(&messages);
        options.waitUntilShown = false;
        start(options);
        WXUtils::DesktopOpener::setProgram("/nonexistent/xdg-open");
    }
    ~OpenerMissingTest() override
    {
        WXUtils::DesktopOpener::setProgram({});
        stop();
    }
    // The help pages as the build puts them beside the program, copied into the test's
    // program folder; the page's path.
    std::string installHelp()
    {
        const std::string built = std::string(KV_BINARY_DIR) + "/bin/help";
        EXPECT_TRUE(std::filesystem::is_regular_file(built + "/index.html")) << "the build ships the help page";
        std::filesystem::copy(built, controller->getProgramFolder() + "/help",
                              std::filesystem::copy_options::recursive);
        return (std::filesystem::path(controller->getProgramFolder()) / "help/index.html").lexically_normal().string();
    }
    void clickHelp()
    {
        wxCommandEvent click(wxEVT_BUTTON, WindowMain::idHelp);
        frame->GetEventHandler()->ProcessEvent(click);
    }
    void clickLink(WXUtils::WindowAbout& about)
    {
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetEventObject(about.getWebLine());
        about.getWebLine()->GetEventHandler()->ProcessEvent(down);
    }
    // Open folder on the completed page, once a save of one find has made its folder (without
    // a scan's folder name, the save directory itself); the folder's path.
    std::string clickOpenFolder()
    {
        const std::string folder = machine.path("saved");
        controller->setSaveDirectory(folder);
        AppTest::addCompletedItem(controller->getScanResult(), machine.path("KV1"), "bytes", FileInf::ftPNG)
            ->setSelected(true);
        controller->showPage(KVController::pgSave);
        idle();
        EXPECT_TRUE(pumpUntil([&] { return !controller->isSaving() && nextEnabled(); }));
        controller->showPage(KVController::pgCompleted);
        auto* completed = dynamic_cast<PageCompleted*>(controller->getCurrentPage());
        EXPECT_NE(completed, nullptr);
        if (completed) {
            wxCommandEvent open(wxEVT_BUTTON, PageCompleted::kOpenId);
            open.SetEventObject(completed->getOpenButton());
            completed->getOpenButton()->GetEventHandler()->ProcessEvent(open);
        }
        return std::filesystem::path(folder).lexically_normal().string();
    }
    // The one message shown since the last call, checked to name the path over the parent.
    void expectMessageNaming(const std::string& path, wxWindow* parent)
    {
        ASSERT_EQ(messages.messages.size(), 1u) << path;
        const std::string text = PageTest::utf8(messages.messages[0]);
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_EQ(messages.parents[0], static_cast<void*>(parent));
        messages.messages.clear();
        messages.parents.clear();
    }

    AppTest::RecordingMessages messages;
};

TEST_F(OpenerMissingTest, HelpAboutAndOpenFolderSayWhereToLook)
{
    const std::string help = installHelp();
    clickHelp();
    expectMessageNaming(help, frame);

    {
        WXUtils::WindowAbout about(frame, "WindowAbout", wxSize(450, 400));
        clickLink(about);
        expectMessageNaming(help, &about);
    }

    const std::string folder = clickOpenFolder();
    expectMessageNaming(folder, frame);
}

// An opener that starts but finds no program for the target (xdg-open ends with 3, "no
// method available") is told as one that cannot start, once it has ended, over the window
// that asked (over the frame when that window has gone by then); one that opens says
// nothing.
TEST_F(OpenerMissingTest, AnOpenerThatFindsNoProgramIsToldAsOneThatCannotStart)
{
    const std::string help = installHelp();
    const std::string tools = machine.path("openers");
    std::filesystem::create_directories(tools);
    const auto makeOpener = [&](const std::string& name, const std::string& body) {
        const std::string path = tools + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string noMethod =
        makeOpener("no-method", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3");
    // Ends only once told to: the window that asked can go first.
    const std::string released = tools + "/released";
    const std::string noMethodLater =
        makeOpener("no-method-later", "while [ ! -e '" + released + "' ]; do sleep 0.05; done\nexit 3");
    const std::string opens = makeOpener("opens", "exit 0");
    const auto told = [&] { return pumpUntil([&] { return !messages.messages.empty(); }, 60000); };

    WXUtils::DesktopOpener::setProgram(noMethod);
    clickHelp();
    ASSERT_TRUE(told()) << "Help said nothing";
    expectMessageNaming(help, frame);

    const std::string folder = clickOpenFolder();
    ASSERT_TRUE(told()) << "Open folder said nothing";
    expectMessageNaming(folder, frame);

    WXUtils::DesktopOpener::setProgram(noMethodLater);
    {
        WXUtils::WindowAbout about(frame, "WindowAbout", wxSize(450, 400));
        clickLink(about);
    }
    std::ofstream(released) << "go";
    ASSERT_TRUE(told()) << "the link of a closed About window said nothing";
    expectMessageNaming(help, frame);

    // An opener that opens: once its end is taken, nothing was said.
    WXUtils::DesktopOpener::setProgram(opens);
    clickHelp();
    ASSERT_TRUE(pumpUntil([&] { return controller->getWatchedChildCount() == 0; }, 60000));
    EXPECT_TRUE(messages.messages.empty()) << PageTest::utf8(messages.messages[0]);
}

TEST_F(FrameTest, AboutShowsRichTextWithItsStyles)
{
    std::string problem;
    const std::string rtf = pandocLicence(problem);
    if (rtf.empty())
        KV_SKIP_OR_FAIL() << problem;
    // A branding's own agreement, for language files that give none.
    Translation::Translation& language = *controller->getTranslations()->getCurrentTranslation();
    ASSERT_TRUE(language.setString(WXUtils::WindowAbout::kAgreementKey, std::string()));
    const Utils::Variant licence(reinterpret_cast<const std::uint8_t*>(rtf.data()),
                                 static_cast<std::uint32_t>(rtf.size()));
    ASSERT_NE(controller->getOEM().getRoot().getGroup("Settings").addValue("License", "", licence), nullptr);
    WXUtils::WindowAbout about(frame, "WindowAbout", wxSize(450, 400), [](const std::string&) {});
    wxTextCtrl* text = about.getAgreement();
    const wxString shown = text->GetValue();
    EXPECT_TRUE(shown.StartsWith("GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007\n")) << shown.Left(80);
    for (const char* words : {"Everyone is permitted to copy and distribute verbatim copies of this license document",
                              "TERMS AND CONDITIONS", "END OF TERMS AND CONDITIONS"})
        EXPECT_NE(shown.Find(words), wxNOT_FOUND) << words;
    EXPECT_EQ(shown.Find("\\"), wxNOT_FOUND) << "no control word reaches the text";
    EXPECT_EQ(shown.Find("Helvetica"), wxNOT_FOUND);

    // The title is a bold run; the text after it is not bold.
    wxTextAttr title, after;
    ASSERT_TRUE(text->GetStyle(3, title));
    ASSERT_TRUE(text->GetStyle(shown.Find("Version") + 2, after));
    EXPECT_EQ(title.GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_NE(after.GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(text->GetInsertionPoint(), 0);
    EXPECT_FALSE(text->IsEditable());

    // Plain UTF-8 stays as it is, a start like "{\rt" included.
    const std::string plain = "Line one \xC3\xA9\n{\\rt not rich\n";
    WXUtils::WindowAbout::fillAgreement(*text, plain);
    EXPECT_EQ(text->GetValue(), wxString::FromUTF8(plain));
}

// What the X server shows inside a caption's rectangle: pixels near the colour its text is
// drawn in, and pixels near the colour of the window behind it. A caption drawn nowhere, or
// in the window's own colour, leaves no ink.
struct CaptionPixels {
    int ink = 0;
    int background = 0;
    std::string problem;
};

CaptionPixels captionPixels(WXUtils::TransparentText& caption, const wxColour& behind)
{
    CaptionPixels counted;
    const wxColour drawn = caption.getDrawnTextColour();
    const Rgb ink{drawn.Red(), drawn.Green(), drawn.Blue()};
    const Rgb back{behind.Red(), behind.Green(), behind.Blue()};
    if (near(ink, back, 100)) {
        counted.problem = "the caption colour " + text(ink) + " is the window's colour " + text(back);
        return counted;
    }
    const wxImage shot = screenPixels(caption.GetScreenRect());
    if (!shot.IsOk()) {
        counted.problem = "import could not read the screen";
        return counted;
    }
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x) {
            counted.ink += near(pixel(shot, x, y), ink, 60) ? 1 : 0;
            counted.background += near(pixel(shot, x, y), back, 30) ? 1 : 0;
        }
    return counted;
}

// The Close button of the About window and the Cancel button of the device image dialog are
// symbol pictures with their words in the caption below: on the screen each caption shows
// its text in a colour that reads on the window, wholly below the picture, and the picture
// carries no text of its own that the caption would repeat.
TEST(WindowButtonLabels, CaptionsReadBelowTheirButtonPicturesOnTheScreen)
{
    if (!KvTest::toolExists("import"))
        KV_SKIP_OR_FAIL() << "import is missing (scripts/setup.sh installs imagemagick)";
    PageTest::Wizard wizard;
    ASSERT_NE(wizard.frame, nullptr);
    KVController& c = *wizard.controller;
    // The window as shown.
    const auto look = [&](wxDialog& window, WXUtils::TransparentButton& button, WXUtils::TransparentText& caption,
                          const std::string& where) {
        SCOPED_TRACE(where);
        EXPECT_FALSE(caption.GetLabel().empty());
        EXPECT_TRUE(button.getPictureText().empty()) << "the picture repeats the caption";
        ASSERT_TRUE(pumpUntil([&] { return isOnScreen(window); }));
        wxUIActionSimulator().MouseMove(1, 1);
        const wxRect picture = button.GetScreenRect();
        const wxRect words = caption.GetScreenRect();
        EXPECT_GE(words.GetTop(), picture.GetBottom()) << "the caption lies below the picture";
        // Each look starts a program (import), which takes a second or more on a loaded
        // machine: the limit leaves room for many.
        CaptionPixels counted;
        pumpUntil(
            [&] {
                counted = captionPixels(caption, window.GetBackgroundColour());
                return !counted.problem.empty() || counted.ink >= 15;
            },
            30000);
        ASSERT_TRUE(counted.problem.empty()) << counted.problem;
        EXPECT_GE(counted.ink, 15) << "pixels of the caption colour where '" << caption.GetLabel() << "' is drawn";
        EXPECT_GE(counted.background, counted.ink) << "the caption is drawn on the window's own colour";
    };
    {
        WXUtils::WindowAbout about(wizard.frame, "WindowAbout", wxSize(450, 400), [](const std::string&) {});
        about.Show();
        look(about, *about.getCloseButton(), *about.getCloseLabel(), "About");
        about.Hide();
    }
    {
        // While it copies a small image file device, as its copy shows it.
        const std::string source = wizard.machine.path("source card.img");
        AppTest::writeText(source, std::string(256 * 1024, '\x5A'));
        const KV::DeviceReference* device = c.addImageFileDevice(source);
        ASSERT_NE(device, nullptr);
        c.setSelectedDevice(device->getIdentifier());
        EXPECT_TRUE(PageTest::MemoryDialog::lookDuringCopy(
            wizard.frame, wizard.machine.path("held card.img"), wizard.machine.path("Backup.IMG"),
            [&](PageTest::MemoryDialog& dialog) {
                look(dialog, *dialog.getCancelButton(), *dialog.getCancelLabel(), "device image dialog");
            }))
            << "the device image dialog was not looked at during its copy, or the copy failed";
    }
}

TEST_F(FrameTest, DiscQuestionOnlyWhenBurningIsUnavailableAndOnce)
{
    EXPECT_TRUE(frame->isDiscCheckDone()) << "the frame's first idle event ran the check";
    RecordingSeam seam;
    controller->setMessageSeam(&seam);
    struct Case {
        bool available;
        int answer;
        std::size_t questions;
        std::size_t opened;
    };
    const Case cases[] = {{true, RecordingSeam::mbOk, 0, 0},
                          {false, RecordingSeam::mbCancel, 1, 0},
                          {false, RecordingSeam::mbOk, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "available " << c.available << " answer " << c.answer);
        seam.captions.clear();
        seam.parents.clear();
        seam.answer = c.answer;
        auto* other = new WindowMain("WindowMain", wxSize(400, 300));
        int probes = 0;
        std::vector<std::string> addresses;
        other->setBurningProbe([&] {
            ++probes;
            return c.available;
        });
        other->setOpener([&](const std::string& address) { addresses.push_back(address); });
        other->Show();
        ASSERT_TRUE(pumpUntil([&] { return other->isDiscCheckDone(); }));
        settle(100);
        EXPECT_EQ(probes, 1) << "asked once, on the first idle event only";
        ASSERT_EQ(seam.captions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(seam.captions[0], u"Disc writing not available");
            EXPECT_EQ(seam.buttons.back(), RecordingSeam::mbOk | RecordingSeam::mbCancel);
            EXPECT_EQ(seam.parents[0], static_cast<wxWindow*>(other)) << "the frame is the question's parent";
        }
        ASSERT_EQ(addresses.size(), c.opened);
        if (c.opened) {
            EXPECT_EQ(addresses[0], "help/index.html");
        }
        other->Destroy();
        settle(30);
    }
    controller->setMessageSeam(nullptr);
    EXPECT_TRUE(opened.empty());
}

// A branding value missing while a window builds its look, raised in an event handler,
// reaches the fatal-error report naming its path instead of leaving the main loop.
TEST_F(FrameTest, AMissingBrandingValueInAHandlerIsTheFatalReport)
{
    RecordingSeam seam;
    controller->setMessageSeam(&seam);
    OEM::Value& logo = controller->getOEM().getRoot().getValue("UI/Graphics/WindowAbout/Logo");
    logo.setName("LogoMoved");
    wxCommandEvent click(wxEVT_BUTTON, WindowMain::idAbout);
    click.SetEventObject(frame->getButton(WindowMain::idAbout));
    frame->GetEventHandler()->SafelyProcessEvent(click);
    logo.setName("Logo");
    // Work the toolkit calls without a guard of its own (a deferred page switch, the idle
    // actions) takes the same path.
    WXUtils::runReported([&] { controller->getOEMGroup("UI/Graphics/PageNowhere"); });
    controller->setMessageSeam(nullptr);
    ASSERT_EQ(seam.fatal.size(), 2u);
    const std::string report = Utils::wideToUtf8(seam.fatal[0]);
    EXPECT_NE(report.find("/UI/Graphics/WindowAbout/Logo"), std::string::npos) << report;
    EXPECT_NE(Utils::wideToUtf8(seam.fatal[1]).find("/UI/Graphics/PageNowhere"), std::string::npos);
    EXPECT_EQ(seam.exitCodes, std::vector<int>({1, 1}));
}

} // namespace

namespace {

using WXUtils::WindowOptions;

TEST(OptionsDialog, LanguageEntries)
{
    Translation::TranslationInfo info;
    info.id = "de/AT";
    info.englishLanguageName = "German";
    info.englishCountryName = "Austria";
    info.localLanguageName = "Deutsch";
    info.localCountryName = "\xC3\x96sterreich";
    EXPECT_EQ(WindowOptions::formatLanguageEntry(info), wxString(L"[de/AT] German (Austria) / Deutsch (\u00D6sterreich)"));
    info.id = "de";
    info.englishCountryName.clear();
    info.localCountryName.clear();
    EXPECT_EQ(WindowOptions::formatLanguageEntry(info), "[de] German / Deutsch");
}

TEST_F(FrameTest, OptionsControlStatesCancelAndOK)
{
    KvTest::TempFolder logs("kv-options");
    std::vector<std::pair<wxString, wxString>> asked;
    const std::string chosen = logs.file("chosen.log");
    WindowOptions options(frame, "WindowOptions", wxSize(600, 200),
                          [&](const wxString&, const wxString& folder, const wxString& file, const wxString&, wxWindow*) {
                              asked.emplace_back(folder, file);
                              return wxString::FromUTF8(chosen);
                          });
    controller->setDebugLogEnabled(false);
    controller->setDebugLogFile("");
    options.fill();
    EXPECT_EQ(options.GetTitle(), "Options");
    ASSERT_GE(options.getLanguageChoice()->GetCount(), 1u);
    EXPECT_EQ(options.getLanguageChoice()->GetString(options.getLanguageChoice()->GetSelection()).Left(5), "[en] ");

    const auto click = [&](wxWindow* control, wxEventType type) {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        if (type == wxEVT_CHECKBOX)
            event.SetInt(static_cast<wxCheckBox*>(control)->GetValue() ? 1 : 0);
        options.GetEventHandler()->ProcessEvent(event);
    };
    // Control states: (log ticked, path) with a language selected, then none selected.
    EXPECT_TRUE(options.getOKButton()->IsEnabled());
    EXPECT_FALSE(options.getBrowseButton()->IsEnabled());
    // Disabled controls look disabled: not in the style's text colour, which GTK would keep.
    const wxColour text = controller->getStyleTextColor("GenericText");
    EXPECT_NE(options.getLogFileLabel()->GetForegroundColour(), text);
    EXPECT_NE(options.getBrowseButton()->GetForegroundColour(), controller->getStyleTextColor("TextButton"));
    options.getDebugLogBox()->SetValue(true);
    click(options.getDebugLogBox(), wxEVT_CHECKBOX);
    EXPECT_FALSE(options.getOKButton()->IsEnabled()) << "ticked without a path";
    EXPECT_TRUE(options.getBrowseButton()->IsEnabled());
    EXPECT_TRUE(options.getLogFileLabel()->IsEnabled());
    EXPECT_EQ(options.getLogFileLabel()->GetForegroundColour(), text);
    click(options.getBrowseButton(), wxEVT_BUTTON);
    EXPECT_EQ(options.getLogFilePath()->GetLabelText(), wxString::FromUTF8(chosen));
    EXPECT_TRUE(options.getOKButton()->IsEnabled());
    click(options.getBrowseButton(), wxEVT_BUTTON);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(wxString(), wxString()));
    EXPECT_EQ(asked[1], std::make_pair(wxString::FromUTF8(logs.path()), wxString("chosen.log")))
        << "the path splits at its last /";
    options.getLanguageChoice()->SetSelection(wxNOT_FOUND);
    options.updateControlStates();
    EXPECT_FALSE(options.getOKButton()->IsEnabled()) << "no language selected";
    // English again: the entries are sorted, so another language may come first.
    int english = wxNOT_FOUND;
    for (unsigned int i = 0; i < options.getLanguageChoice()->GetCount(); ++i)
        if (options.getLanguageChoice()->GetString(i).StartsWith("[en] "))
            english = static_cast<int>(i);
    ASSERT_NE(english, wxNOT_FOUND);
    options.getLanguageChoice()->SetSelection(english);
    options.updateControlStates();

    // Cancel after these edits changes nothing.
    const auto endWith = [&](wxButton* button) {
        wxTimer timer;
        bool done = false;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!done && options.IsModal()) {
                done = true;
                wxCommandEvent event(wxEVT_BUTTON, button->GetId());
                event.SetEventObject(button);
                button->GetEventHandler()->ProcessEvent(event);
            }
        });
        timer.Start(50);
        const int result = options.ShowModal();
        timer.Stop();
        return result;
    };
    EXPECT_EQ(endWith(options.getCancelButton()), WindowOptions::kCancel);
    EXPECT_FALSE(controller->isDebugLogEnabled());
    EXPECT_NE(controller->getDebugLogFile(), chosen);

    // OK applies the log file, the log and the language.
    EXPECT_EQ(endWith(options.getOKButton()), WindowOptions::kOK);
    options.apply();
    EXPECT_TRUE(controller->isDebugLogEnabled());
    EXPECT_EQ(controller->getDebugLogFile(), chosen);
    EXPECT_EQ(controller->getAttachedDebugLogFile(), chosen);
    EXPECT_EQ(controller->getTranslations()->getCurrentLanguageID(), "en");
    controller->setDebugLogEnabled(false);
}

} // namespace
