// The program's own message window: buttons by flags in their fixed order and identifiers,
// answers from clicks, Enter, Escape and the window manager's close, the window's size for
// a long message, and the seam through which the controller shows it; the focus mark from
// the start, Tab, Shift+Tab and Enter along the buttons.

#include "GuiTestSupport.h"

#include "app/tests/AppTestSupport.h"
#include "gui/src/BrandStyles.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/WXMessageSeam.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace {

using namespace GuiTest;
using WXUtils::MessageWindow;

class MessageTest : public testing::Test {
protected:
    MessageTest()
    {
        putFont(root, "UI/Styles/Main/Font", kTestFace, 10);
        putInt(root, "UI/Styles/Main/BackgroundColor", 0x00F9ECF4);
        putInt(root, "UI/Styles/Main/TextColor", 0x00282828);
        putFont(root, "UI/Styles/TextButton/Font", kTestFace, 9, true);
        putInt(root, "UI/Styles/TextButton/TextColor", 0x007A2A5A);
    }
    MessageWindow::Translator translator() const
    {
        return [](const std::string& key) { return wxString("<" + key.substr(key.find('.') + 1) + ">"); };
    }
    std::vector<wxButton*> buttonsOf(const MessageWindow& window) const
    {
        std::vector<wxButton*> buttons;
        for (wxSizerItem* item : window.getButtonRow()->GetChildren())
            if (auto* button = dynamic_cast<wxButton*>(item->GetWindow()))
                buttons.push_back(button);
        return buttons;
    }

    OEM::Group root;
    UIResources::FixedScreenMetrics metrics{96, 96};
    WXUtils::BrandStyles styles{root, metrics};
};

struct FlagCase {
    int flags;
    std::vector<int> codes;
    std::vector<const char*> labels;
    int escape;
};
const FlagCase kFlagCases[] = {
    {0x14, {4, 16}, {"<Ok>", "<Cancel>"}, 16},
    {0x8A, {2, 8}, {"<Yes>", "<No>"}, 8},
    {0x04, {4}, {"<Ok>"}, 4},
    {0x1E, {2, 8, 4, 16}, {"<Yes>", "<No>", "<Ok>", "<Cancel>"}, 16},
    {0x00, {4}, {"<Ok>"}, 4},
};

TEST_F(MessageTest, ButtonsInOrderWithIdentifiersFrom30000)
{
    for (const FlagCase& c : kFlagCases) {
        MessageWindow window(nullptr, styles, translator());
        EXPECT_EQ(window.GetId(), 10034);
        EXPECT_FALSE(window.HasFlag(wxCLOSE_BOX));
        window.prepare("Delete the files & folders <b>?", "Kelvane & co", c.flags);
        const std::vector<wxButton*> buttons = buttonsOf(window);
        ASSERT_EQ(buttons.size(), c.codes.size()) << std::hex << c.flags;
        int previousRight = -1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->GetId(), 30000 + static_cast<int>(i)) << std::hex << c.flags;
            EXPECT_EQ(window.getButtonCodes().at(buttons[i]->GetId()), c.codes[i]) << std::hex << c.flags;
            EXPECT_EQ(buttons[i]->GetLabel(), c.labels[i]) << std::hex << c.flags;
            EXPECT_EQ(buttons[i]->GetForegroundColour(), wxColour(0x5A, 0x2A, 0x7A)) << "TextButton style";
            EXPECT_GT(buttons[i]->GetPosition().x, previousRight) << "left to right in order";
            previousRight = buttons[i]->GetRect().GetRight();
        }
        const bool noIsDefault = (c.flags & 0x88) == 0x88;
        wxWindow* defaultItem = window.GetDefaultItem();
        EXPECT_EQ(defaultItem && defaultItem->GetId() == 30001, noIsDefault) << std::hex << c.flags;
        // Texts literally, in the Main style.
        EXPECT_EQ(window.GetTitle(), "Kelvane & co");
        EXPECT_EQ(window.getMessageText()->GetLabelText(), "Delete the files & folders <b>?");
        EXPECT_EQ(window.GetBackgroundColour(), wxColour(0xF4, 0xEC, 0xF9));
        EXPECT_EQ(window.getMessageText()->GetFont().GetPointSize(), 10);
    }
}

TEST_F(MessageTest, AnswerForEveryEnd)
{
    for (const FlagCase& c : kFlagCases) {
        for (const int code : c.codes)
            EXPECT_EQ(MessageWindow::answerFor(code, c.flags ? c.flags & 0x1E : 0x04), code);
        EXPECT_EQ(MessageWindow::answerFor(wxID_CANCEL, c.flags ? c.flags & 0x1E : 0x04), c.escape) << std::hex << c.flags;
    }
    EXPECT_EQ(MessageWindow::answerFor(16, 0x0A), 8) << "a code of a button not shown is no answer";
}

// Runs the window modally; `act` runs once the window is on screen, inside the modal loop.
int runModal(MessageWindow& window, int flags, const std::function<void(MessageWindow&)>& act)
{
    wxTimer timer;
    bool acted = false;
    bool hung = false;
    const auto started = std::chrono::steady_clock::now();
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!window.IsModal())
            return;
        // Keys go to the window with the focus: under a window manager, a window mapped is
        // not yet the active one (without one the pointer gives it the keys, and the focus
        // is not waited for long).
        const auto waited = std::chrono::steady_clock::now() - started;
        const wxWindow* focus = wxWindow::FindFocus();
        const bool focused = focus && wxGetTopLevelParent(const_cast<wxWindow*>(focus)) == &window;
        if (!acted && isOnScreen(window) && waited > std::chrono::milliseconds(150) &&
            (focused || waited > std::chrono::milliseconds(2000))) {
            acted = true;
            act(window);
        }
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(15)) {
            hung = true; // never hang the test program
            window.EndModal(-1);
        }
    });
    timer.Start(25);
    const int answer = window.showModal("Keep the files found so far?", "Kelvane", flags);
    timer.Stop();
    EXPECT_FALSE(hung) << "the window did not end by itself";
    return answer;
}

void clickOn(wxWindow& target)
{
    wxUIActionSimulator simulator;
    simulator.MouseMove(target.GetScreenRect().GetPosition() + target.GetSize() / 2);
    simulator.MouseClick();
}

void pressKey(MessageWindow& window, int key)
{
    wxUIActionSimulator simulator;
    // Without a window manager the keyboard follows the pointer.
    simulator.MouseMove(window.GetScreenPosition() + wxPoint(8, 8));
    simulator.Char(key);
}

TEST_F(MessageTest, ClicksEnterEscapeAndClose)
{
    for (const FlagCase& c : kFlagCases) {
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            MessageWindow window(nullptr, styles, translator());
            const int answer = runModal(window, c.flags, [this, i](MessageWindow& shown) {
                clickOn(*buttonsOf(shown)[i]);
            });
            EXPECT_EQ(answer, c.codes[i]) << std::hex << c.flags << " button " << i;
        }
        MessageWindow escaped(nullptr, styles, translator());
        EXPECT_EQ(runModal(escaped, c.flags, [](MessageWindow& shown) { pressKey(shown, WXK_ESCAPE); }), c.escape)
            << "Escape, flags " << std::hex << c.flags;
        MessageWindow closed(nullptr, styles, translator());
        EXPECT_EQ(runModal(closed, c.flags, [](MessageWindow& shown) { shown.Close(); }), c.escape)
            << "close, flags " << std::hex << c.flags;
    }
    MessageWindow entered(nullptr, styles, translator());
    EXPECT_EQ(runModal(entered, 0x8A, [](MessageWindow& shown) { pressKey(shown, WXK_RETURN); }), 8)
        << "Enter chooses the default No";
}

TEST_F(MessageTest, TabAndShiftTabMoveAlongTheButtonsAndEnterAnswersTheFocusedOne)
{
    struct Case {
        int flags;
        int tabs; // negative: Shift+Tab
        int answer;
    };
    const Case cases[] = {
        {0x1E, 0, 2}, {0x1E, 1, 8}, {0x1E, 2, 4}, {0x1E, 3, 16}, {0x1E, 4, 2}, // round to the first again
        {0x1E, -1, 16},                                                     // backwards from the first
        {0x14, 0, 4}, {0x14, 1, 16},
        {0x8A, 0, 8}, {0x8A, -1, 2}, // the default No has the focus first
    };
    for (const Case& c : cases) {
        MessageWindow window(nullptr, styles, translator());
        bool marked = false;
        const int answer = runModal(window, c.flags, [&c, &marked](MessageWindow& shown) {
            // Before any key: the theme's focus mark on the button the keys act on (Enter
            // below answers it), also for a window opened by a click.
            marked = showsNativeFocusMarks(shown);
            wxUIActionSimulator simulator;
            simulator.MouseMove(shown.GetScreenPosition() + wxPoint(8, 8));
            for (int i = 0; i < std::abs(c.tabs); ++i)
                simulator.Char(WXK_TAB, c.tabs < 0 ? wxMOD_SHIFT : wxMOD_NONE);
            simulator.Char(WXK_RETURN);
        });
        EXPECT_EQ(answer, c.answer) << std::hex << c.flags << std::dec << " tabs " << c.tabs;
        EXPECT_TRUE(marked) << "no focus mark before a key, flags " << std::hex << c.flags;
    }
}

TEST_F(MessageTest, LongMessageGrowsTheWindow)
{
    MessageWindow shortOne(nullptr, styles, translator());
    shortOne.prepare("Done.", "Kelvane", 0x04);
    std::string longText;
    for (int i = 0; i < 12; ++i)
        longText += "The device could not be read at this position. ";
    MessageWindow longOne(nullptr, styles, translator());
    longOne.prepare(longText, "Kelvane", 0x04);
    EXPECT_GT(longOne.GetSize().x, shortOne.GetSize().x);
    EXPECT_GT(longOne.GetSize().x, 400) << "wider than the placeholder size";
    EXPECT_GE(longOne.getMessageText()->GetSize().x, longOne.getMessageText()->GetBestSize().x);
}

// Named buttons keep their codes and order; a long message wraps so that the window is no
// wider than the widest window above it (the frame, also under a narrower dialog) and
// opens centred over its parent.
TEST_F(MessageTest, NamedButtonsAndAMessageWrappedToTheFrame)
{
    wxFrame frame(nullptr, wxID_ANY, "frame", wxPoint(150, 60), wxSize(800, 600));
    wxDialog dialog(&frame, wxID_ANY, "dialog", wxPoint(350, 200), wxSize(300, 200));
    std::string longText;
    for (int i = 0; i < 8; ++i)
        longText += "There is no space left in the folder the files are saved to. ";
    struct Case {
        wxWindow* parent;
        int parentWidth;
    };
    for (const Case& c : {Case{&frame, 800}, Case{&dialog, 800}}) {
        MessageWindow window(c.parent, styles, translator());
        window.prepare(longText, "Out of space", 0x14,
                       {{MessageWindow::mbOk, "Try again"}, {MessageWindow::mbCancel, ""}});
        const std::vector<wxButton*> buttons = buttonsOf(window);
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0]->GetLabel(), "Try again");
        EXPECT_EQ(buttons[1]->GetLabel(), "<Cancel>") << "an empty name keeps the generic word";
        EXPECT_EQ(window.getButtonCodes().at(buttons[0]->GetId()), 4);
        EXPECT_EQ(window.getButtonCodes().at(buttons[1]->GetId()), 16);
        EXPECT_EQ(window.widthLimit(), c.parentWidth);
        EXPECT_LE(window.GetSize().x, c.parentWidth);
        EXPECT_GT(window.GetSize().x, c.parentWidth / 2) << "wrapped near the limit, not to a narrow column";
        EXPECT_GT(window.getMessageText()->GetLabel().Freq('\n'), 0u);
        const wxRect parent = c.parent->GetRect();
        const wxRect shown = window.GetRect();
        EXPECT_LE(std::abs((shown.x + shown.width / 2) - (parent.x + parent.width / 2)), 1);
        EXPECT_LE(std::abs((shown.y + shown.height / 2) - (parent.y + parent.height / 2)), 1);
    }
}

// The controller's showMessage through the GUI's seam: the default branding's styles and
// the English button texts.
TEST(MessageSeam, ControllerShowsTheProgramsWindow)
{
    AppTest::Machine machine;
    Application::StartupOptions options = machine.options();
    options.brandingFile = std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";
    options.translationFolder = std::string(KV_BINARY_DIR) + "/bin/lng";
    WXUtils::WXMessageSeam seam;
    UISeams seams;
    seams.messages = &seam;
    KVController controller(options, seams);

    // The window takes a click only once it is mapped; a click sent before, or lost on a
    // loaded server, is sent again while the window is still there, so that the test waits
    // for the window's end and never hangs on a click the server dropped.
    std::vector<wxString> labels;
    std::chrono::steady_clock::time_point clicked;
    bool hung = false;
    const auto started = std::chrono::steady_clock::now();
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const auto now = std::chrono::steady_clock::now();
        for (wxWindow* window : wxTopLevelWindows) {
            auto* message = dynamic_cast<MessageWindow*>(window);
            if (!message || !message->IsModal())
                continue;
            if (now - started > std::chrono::seconds(60)) {
                hung = true;
                message->EndModal(-1);
                continue;
            }
            if (!isOnScreen(*message) || now - clicked < std::chrono::seconds(1))
                continue;
            if (labels.empty())
                for (const auto& [id, code] : message->getButtonCodes())
                    labels.push_back(message->FindWindow(id)->GetLabel());
            clicked = now;
            clickOn(*message->FindWindow(30001));
        }
    });
    timer.Start(50);
    const int answer = controller.showMessage(u"Stop the scan of \xFFFD card?", u"Kelvane", 0x8A);
    timer.Stop();
    EXPECT_FALSE(hung) << "the window took no click";
    EXPECT_EQ(answer, 8);
    EXPECT_EQ(labels, (std::vector<wxString>{"Yes", "No"}));
}

} // namespace
