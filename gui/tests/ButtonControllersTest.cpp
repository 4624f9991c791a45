// The push and toggle button controllers on the program's own button: state machines from
// mouse sequences and a real Space key, labels drawn into the state pictures, and fonts.

#include "GuiTestSupport.h"

#include "gui/src/LabelPainter.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXPushButtonController.h"
#include "gui/src/WXToggleButtonController.h"

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

namespace {

using namespace GuiTest;
using WXUtils::TransparentButton;
using WXUtils::WXPushButtonController;
using WXUtils::WXToggleButtonController;

// A solid picture of the colour as PNG bytes.
std::string solidPng(const wxColour& colour, const wxSize& size = wxSize(80, 30))
{
    // One colour over the whole picture lets a single sampled pixel tell which picture a button
    // shows.
    wxImage image(size);
    image.SetRGB(wxRect(size), colour.Red(), colour.Green(), colour.Blue());
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    // The encoded length is known only once the image is saved, so the buffer is sized after that
    // and then filled.
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// Samples one pixel near the corner, away from a label centred in the picture. A missing bitmap
// gives -1 in each channel, which no real pixel has, so it cannot pass for an expected colour.
Rgb colourOf(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
        return {-1, -1, -1};
    return pixel(bitmap.ConvertToImage(), 2, 2);
}

const wxColour kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kGrey(90, 90, 90), kYellow(255, 255, 0),
    kCyan(0, 255, 255), kMagenta(255, 0, 255);

// Hands the event straight to the button's handlers, which have run by the time this returns, so a
// test can check the state on the next line without pumping the event loop. It also reaches a
// disabled button, which real input would not.
void sendMouse(TransparentButton& button, wxEventType type, const wxPoint& position)
{
    wxMouseEvent event(type);
    event.SetPosition(position);
    event.SetEventObject(&button);
    event.SetId(button.GetId());
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION)
        event.SetLeftDown(true);
    button.GetEventHandler()->ProcessEvent(event);
}

// Puts one button on a shown frame, counts its clicks and offers an empty group that each test
// fills with its own pictures, colours and fonts. Controllers are created by the tests, after the
// button exists.
class ButtonTest : public testing::Test {
protected:
    ButtonTest()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "Kelvane button test", wxPoint(50, 50), wxSize(300, 200));
        panel = new wxPanel(frame);
        button = new TransparentButton(panel, 10200);
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
            ++clicks;
            // Skipping lets other handlers of the click run too; the counter only watches.
            event.Skip();
        });
        frame->Show();
        pumpUntil([this] { return isOnScreen(*frame); });
    }
    ~ButtonTest() override
    {
        // The panel and the button go with the frame. A top-level window is deleted later, from
        // the event loop, so the loop gets time to do it before the next test.
        frame->Destroy();
        settle(30);
    }
    // Called after a controller has been attached, so that the best size is asked for once the
    // button has its pictures.
    void fitButton()
    {
        button->SetSize(10, 10, button->GetBestSize().x, button->GetBestSize().y);
    }

    wxFrame* frame;
    wxPanel* panel;
    TransparentButton* button;
    int clicks = 0;
    OEM::Group root;
};

// Follows one controller through a click, a cancelled press, a stray release, a disabled button
// and detaching. The four pictures have different colours, so a sampled colour names the state.
TEST_F(ButtonTest, PushStatesFromMouseSequences)
{
    putBlob(root, "B/Normal", solidPng(kRed));
    putBlob(root, "B/Hover", solidPng(kGreen));
    putBlob(root, "B/Pushing", solidPng(kBlue));
    putBlob(root, "B/Disabled", solidPng(kGrey));
    WXPushButtonController controller;
    controller.loadFromOEM(root.getGroup("B"));
    controller.setButton(button);
    fitButton();
    // Label, pressed and focus bitmaps are expected to be the same picture; only the bitmap for
    // the pointer over the button may differ.
    const auto shows = [this](const Rgb& normal, const Rgb& current) {
        return near(colourOf(button->GetBitmapLabel()), normal, 0) &&
               near(colourOf(button->GetBitmapPressed()), normal, 0) &&
               near(colourOf(button->GetBitmapFocus()), normal, 0) &&
               near(colourOf(button->GetBitmapCurrent()), current, 0);
    };
    EXPECT_TRUE(shows({255, 0, 0}, {0, 255, 0}));
    // The disabled picture is set on attaching, not only when the button becomes disabled.
    EXPECT_TRUE(near(colourOf(button->GetBitmapDisabled()), {90, 90, 90}, 0));

    // Press and release on the button: pushing while held, one click.
    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    EXPECT_TRUE(controller.isPushing());
    EXPECT_TRUE(button->isPressed()) << "the press reached the button too";
    // While the press lasts the pushing picture stands in the hover place as well, so the button
    // looks pushed with the pointer on it.
    EXPECT_TRUE(shows({0, 0, 255}, {0, 0, 255}));
    sendMouse(*button, wxEVT_LEFT_UP, wxPoint(6, 6));
    EXPECT_FALSE(controller.isPushing());
    EXPECT_TRUE(shows({255, 0, 0}, {0, 255, 0}));
    EXPECT_EQ(clicks, 1);

    // Press, drag off, release outside: the press is cancelled and nothing is clicked.
    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    // Leaving the button is what ends the press; the release that follows at x = 200 finds nothing
    // to complete, so the count stays at 1.
    sendMouse(*button, wxEVT_LEAVE_WINDOW, wxPoint(200, 5));
    EXPECT_FALSE(controller.isPushing());
    EXPECT_TRUE(shows({255, 0, 0}, {0, 255, 0}));
    sendMouse(*button, wxEVT_LEFT_UP, wxPoint(200, 5));
    EXPECT_EQ(clicks, 1);
    // A release that did not start on the button changes nothing.
    sendMouse(*button, wxEVT_LEFT_UP, wxPoint(5, 5));
    EXPECT_FALSE(controller.isPushing());
    EXPECT_EQ(clicks, 1);

    // A disabled button does not enter the pushing state.
    button->Disable();
    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    EXPECT_FALSE(controller.isPushing());
    EXPECT_EQ(button->getDisplayedState(), TransparentButton::State_Disabled);
    EXPECT_TRUE(near(colourOf(button->getDisplayedBitmap()), {90, 90, 90}, 0));
    button->Enable();
    // The press sent above may have left the mouse captured, and releasing it without holding the
    // capture is an error in the toolkit, hence the test first.
    if (button->HasCapture())
        button->ReleaseMouse();

    // Detached: the controller no longer follows the button.
    controller.setButton(nullptr);
    // The button still receives this press, but with the controller detached its pushing state
    // must stay false.
    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    EXPECT_FALSE(controller.isPushing());
    sendMouse(*button, wxEVT_LEFT_UP, wxPoint(5, 5));
}

// The state and the pictures are separate: without a "Pushing" picture the press still counts as
// pushing, while the normal and hover bitmaps stay red and green.
TEST_F(ButtonTest, PushWithoutPushingPictureKeepsItsBitmaps)
{
    putBlob(root, "B/Normal", solidPng(kRed));
    putBlob(root, "B/Hover", solidPng(kGreen));
    WXPushButtonController controller;
    controller.setLabel("Before attaching"); // stored only: no button yet
    controller.loadFromOEM(root.getGroup("B"));
    controller.setButton(button);
    fitButton();
    // An empty label removes the one stored before attaching, so the colours below are those of
    // the bare pictures.
    controller.setLabel("");
    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    EXPECT_TRUE(controller.isPushing());
    EXPECT_TRUE(near(colourOf(button->GetBitmapLabel()), {255, 0, 0}, 0));
    EXPECT_TRUE(near(colourOf(button->GetBitmapCurrent()), {0, 255, 0}, 0));
    EXPECT_FALSE(button->GetBitmapDisabled().IsOk()) << "the toolkit's own disabled look";
    sendMouse(*button, wxEVT_LEFT_UP, wxPoint(5, 5));
    button->Disable();
    // Even with no disabled bitmap set, the button must have something to draw when disabled.
    EXPECT_TRUE(button->getDisplayedBitmap().IsOk());
}

// The bounding box of the pixels that differ between two pictures of the same size.
wxRect changedPixels(const wxImage& before, const wxImage& after)
{
    // The box starts inside out, with the left and top edges past the picture and the right and
    // bottom at -1, so the first differing pixel sets all four edges. If right is still -1 at the
    // end, nothing differed.
    int left = before.GetWidth(), top = before.GetHeight(), right = -1, bottom = -1;
    for (int y = 0; y < before.GetHeight(); ++y)
        for (int x = 0; x < before.GetWidth(); ++x)
            if (!near(pixel(before, x, y), pixel(after, x, y), 0)) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    // A rectangle made from two points includes both corners: left 10 and right 14 give a width of
    // 5.
    return right < 0 ? wxRect() : wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

// Uses the same face picture twice, once with a text centre given as (40, 25) and once without,
// where (60, 20) is expected. The ink of the label is found by comparing the button's bitmap with
// the unlabelled picture.
TEST_F(ButtonTest, LabelPixelsAroundTheTextCentre)
{
    GUI_PICTURES(folder);
    const std::string face = readFile(folder + "/face.png");
    putBlob(root, "Placed/Normal", face);
    putBlob(root, "Placed/Hover", face);
    putInt(root, "Placed/NormalTextColor", 0x00FFFFFF);
    putInt(root, "Placed/TextCenterX", 40);
    putInt(root, "Placed/TextCenterY", 25);
    putBlob(root, "Centred/Normal", face);
    putBlob(root, "Centred/Hover", face);
    // These groups name no font, so the button's own is set before a controller draws a label, and
    // it is the one measured below.
    button->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, kTestFace));
    // Loaded through the same function as the controllers' resources, so that only the label
    // should make a difference.
    const wxImage source = UIResources::loadBitmap(root.getValue("Placed/Normal")).ConvertToImage();

    for (const auto& [group, centre] : {std::pair{"Placed", wxPoint(40, 25)}, {"Centred", wxPoint(60, 20)}}) {
        WXPushButtonController controller;
        controller.loadFromOEM(root.getGroup(group));
        controller.setButton(button);
        controller.setLabel("Save");
        EXPECT_EQ(controller.getTextCenter(), centre) << group;
        const wxImage normal = button->GetBitmapLabel().ConvertToImage();
        const wxRect ink = changedPixels(source, normal);
        ASSERT_FALSE(ink.IsEmpty()) << group;
        // The ink fills just part of the measured text box, and "Save" has no descender, so its
        // middle may lie a little off the text centre: 2 pixels across and 3 down are allowed.
        const wxPoint middle(ink.x + ink.width / 2, ink.y + ink.height / 2);
        EXPECT_LE(std::abs(middle.x - centre.x), 2) << group << " ink " << ink.x << "," << ink.y << " " << ink.width << "x" << ink.height;
        EXPECT_LE(std::abs(middle.y - centre.y), 3) << group << " ink " << ink.x << "," << ink.y << " " << ink.width << "x" << ink.height;
        const wxSize extent = WXUtils::LabelPainter::measure("Save", button->GetFont());
        // Ink wider than the measured text would mean a label that was stretched or drawn twice at
        // different places.
        EXPECT_LE(ink.width, extent.x) << group;

        // Hover colour without "HoverTextColor": light grey over the mid grey face.
        const wxImage hover = button->GetBitmapCurrent().ConvertToImage();
        int brightest = 0;
        for (int y = 0; y < hover.GetHeight(); ++y)
            for (int x = 0; x < hover.GetWidth(); ++x) {
                const Rgb c = pixel(hover, x, y);
                // Face and text are both grey, so blending them at the glyph edges must not bring
                // in a colour.
                EXPECT_TRUE(c.r == c.g && c.g == c.b) << text(c);
                brightest = std::max(brightest, c.r);
            }
        // Only this group leaves out the normal text colour too, so its hover label shows the
        // default light grey of 221. Thin strokes may not reach the full value, hence the 3 levels
        // of room below and none above.
        if (std::string(group) == "Centred") {
            EXPECT_GE(brightest, 221 - 3);
            EXPECT_LE(brightest, 221);
        }
    }
}

// Drawing text into a picture with transparency can easily alter its alpha channel. The label here
// is made to cross the border, and each pixel's alpha must still equal that of the source.
TEST_F(ButtonTest, LabelKeepsEveryPixelsAlpha)
{
    GUI_PICTURES(folder);
    putBlob(root, "B/Normal", readFile(folder + "/bordered.png"));
    putBlob(root, "B/Hover", readFile(folder + "/bordered.png"));
    // Red is the lowest byte of a colour value: 0x0000FFFF is red 255, green 255 and blue 0, the
    // yellow looked for below.
    putInt(root, "B/NormalTextColor", 0x0000FFFF);
    button->SetFont(wxFont(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, kTestFace));
    WXPushButtonController controller;
    controller.loadFromOEM(root.getGroup("B"));
    controller.setButton(button);
    controller.setLabel("Recover everything"); // wider than the bar: it crosses the border
    const wxImage source = UIResources::loadBitmap(root.getValue("B/Normal")).ConvertToImage();
    const wxImage drawn = button->GetBitmapLabel().ConvertToImage();
    // These checks stop the test early, because the loop below reads alpha from both images at the
    // same coordinates.
    ASSERT_TRUE(source.HasAlpha());
    ASSERT_TRUE(drawn.HasAlpha());
    ASSERT_EQ(drawn.GetSize(), source.GetSize());
    int differing = 0;
    for (int y = 0; y < source.GetHeight(); ++y)
        for (int x = 0; x < source.GetWidth(); ++x)
            differing += source.GetAlpha(x, y) != drawn.GetAlpha(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    // The label is there, in yellow, inside the bar; no pixel is darker than the bar.
    int yellow = 0;
    // The range stays 10 pixels or more inside the edges, so the border is not counted.
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 110; ++x) {
            const Rgb c = pixel(drawn, x, y);
            yellow += near(c, {255, 255, 0}, 40) ? 1 : 0;
            // Yellow text has green 255 and the bar 0x66 (102), so a blend of the two lies between
            // them; the 1 allows for rounding.
            EXPECT_GE(c.g, 0x66 - 1) << x << "," << y << " " << text(c);
        }
    EXPECT_GT(yellow, 10);
}

// A state takes its own font first, then the one for its side (up or down), then the general one.
// Point sizes differ within a group, so the size found tells which entry was used.
TEST_F(ButtonTest, ToggleFontFallbacks)
{
    putFont(root, "FontOnly/Font", kTestFace, 9);
    putFont(root, "UpAndFont/Font", kTestFace, 9);
    putFont(root, "UpAndFont/UpFont", kTestFace, 13);
    putFont(root, "Own/Font", kTestFace, 9);
    putFont(root, "Own/DownFont", kTestFace, 11);
    putFont(root, "Own/DownHoverFont", kTestFace, 15);
    // Creates a group with no entries, for the case in which there is no font to fall back to.
    groupAt(root, "None");
    struct Case {
        const char* group;
        std::array<int, 7> sizes; // 0 = invalid font
    };
    // The columns are the three up states, the three down states and disabled. In "Own", down
    // takes 11 from "DownFont", its hover state 15 from "DownHoverFont", and its pushing state
    // falls back to 11; up and disabled have neither and get 9 from "Font".
    const Case cases[] = {
        {"FontOnly", {9, 9, 9, 9, 9, 9, 9}},
        {"UpAndFont", {13, 13, 13, 9, 9, 9, 9}},
        {"Own", {9, 9, 9, 11, 15, 11, 9}},
        {"None", {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        WXToggleButtonController controller;
        controller.loadFromOEM(root.getGroup(c.group));
        for (int state = 0; state < WXToggleButtonController::stCount; ++state) {
            const wxFont& font = controller.getFont(state);
            // An invalid font has no point size to ask for, so 0 stands for it.
            EXPECT_EQ(font.IsOk() ? font.GetPointSize() : 0, c.sizes[state])
                << c.group << " " << WXToggleButtonController::getStateName(state);
        }
    }
    // With seven states numbered from 0, 7 is the first index past the end and -1 the last before
    // the start.
    EXPECT_STREQ(WXToggleButtonController::getStateName(7), "Unknown");
    EXPECT_STREQ(WXToggleButtonController::getStateName(-1), "Unknown");
}

// The window can go before its controller. Each controller must then drop its pointer, accept
// further calls and be destroyed without touching the button.
TEST_F(ButtonTest, ControllersForgetADestroyedButton)
{
    putBlob(root, "B/Normal", solidPng(kRed));
    auto push = std::make_unique<WXPushButtonController>();
    auto toggle = std::make_unique<WXToggleButtonController>();
    auto* other = new TransparentButton(panel, wxID_ANY);
    push->loadFromOEM(root.getGroup("B"));
    push->setButton(button);
    toggle->setButton(other);
    // A child window is deleted at once, unlike a top-level one, so the pointers can be checked
    // without running the event loop.
    button->Destroy();
    other->Destroy();
    // Keeps the fixture's pointer from dangling; its destructor only needs the frame.
    button = nullptr;
    EXPECT_EQ(push->getButton(), nullptr);
    EXPECT_EQ(toggle->getButton(), nullptr);
    push->setLabel("After");  // stored only
    toggle->setDown(true);
    push.reset();             // nothing to detach from
    toggle.reset();
}

// Gives each of the seven toggle states a solid picture of its own colour, so a sampled pixel
// identifies the state.
class ToggleTest : public ButtonTest {
protected:
    ToggleTest()
    {
        const std::pair<const char*, wxColour> pictures[] = {
            {"UpNormal", kRed},    {"UpHover", kGreen},     {"UpPushing", kBlue},   {"DownNormal", kYellow},
            {"DownHover", kCyan},  {"DownPushing", kMagenta}, {"Disabled", kGrey},
        };
        for (const auto& [name, colour] : pictures)
            putBlob(root, std::string("T/") + name, solidPng(colour));
        putFont(root, "T/Font", kTestFace, 9);
        controller.loadFromOEM(root.getGroup("T"));
        // Setting the label before the button checks on the way that a stored label is used on
        // attaching.
        controller.setLabel("Images");
        controller.setButton(button);
        fitButton();
    }
    // What the button shows for normal and for current.
    std::pair<Rgb, Rgb> shown() const
    {
        return {colourOf(button->GetBitmapLabel()), colourOf(button->GetBitmapCurrent())};
    }

    // As a member of the derived fixture it is destroyed before the base destructor runs, so it
    // lets go of the button while that still exists.
    WXToggleButtonController controller;
};

// The state changes on a release over the button, not on the press: red (up) goes to blue while
// held and to yellow (down) after release. A second press shows magenta, and dragging off returns
// to yellow without a toggle.
TEST_F(ToggleTest, StatesFromMouseSequences)
{
    EXPECT_FALSE(controller.isDown());
    EXPECT_TRUE(near(shown().first, {255, 0, 0}, 0));
    EXPECT_TRUE(near(shown().second, {0, 255, 0}, 0));

    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(4, 4));
    EXPECT_TRUE(near(shown().first, {0, 0, 255}, 0)) << "up and pushing";
    sendMouse(*button, wxEVT_LEFT_UP, wxPoint(4, 4));
    EXPECT_TRUE(controller.isDown());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(near(shown().first, {255, 255, 0}, 0));
    EXPECT_TRUE(near(shown().second, {0, 255, 255}, 0));

    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(4, 4));
    EXPECT_TRUE(near(shown().first, {255, 0, 255}, 0)) << "down and pushing";
    sendMouse(*button, wxEVT_LEAVE_WINDOW, wxPoint(250, 4));
    sendMouse(*button, wxEVT_LEFT_UP, wxPoint(250, 4));
    EXPECT_TRUE(controller.isDown()) << "dragged off: no toggle";
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(near(shown().first, {255, 255, 0}, 0));

    // Setting the state from code must change the pictures as a click does.
    controller.setDown(false);
    EXPECT_TRUE(near(shown().first, {255, 0, 0}, 0));
    EXPECT_TRUE(near(colourOf(button->GetBitmapDisabled()), {90, 90, 90}, 0));
    button->Disable();
    sendMouse(*button, wxEVT_LEFT_DOWN, wxPoint(4, 4));
    EXPECT_FALSE(controller.isPushing());
    button->Enable();
    if (button->HasCapture())
        button->ReleaseMouse();
}

// Sends real key presses, so the path from the X server through focus and the toolkit to the
// controller is covered, unlike with the events made by sendMouse.
TEST_F(ToggleTest, SpaceKeyTogglesThroughTheXServer)
{
    frame->Raise();
    wxUIActionSimulator simulator;
    // Parks the pointer on the panel, well away from the button near the top left corner, so that
    // hovering does not interfere.
    simulator.MouseMove(frame->ClientToScreen(wxPoint(150, 150)));
    button->SetFocus();
    // Keys go to the focused window, so nothing is typed until the button has the focus.
    ASSERT_TRUE(pumpUntil([&] { return button->HasFocus(); })) << "the button took no focus";
    simulator.Char(WXK_SPACE);
    // The key arrives later through the event loop, so the test waits for the click instead of
    // checking at once.
    ASSERT_TRUE(pumpUntil([&] { return clicks == 1; }));
    EXPECT_TRUE(controller.isDown());
    EXPECT_TRUE(near(shown().first, {255, 255, 0}, 0));
    // Return must click the button too, which toggles it back up.
    simulator.Char(WXK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return clicks == 2; }));
    EXPECT_FALSE(controller.isDown());
}

// The state names double as the entry names under "T/", so each state's unlabelled picture can be
// loaded and compared with the drawn one.
TEST_F(ToggleTest, LabelIsDrawnCentredInEveryState)
{
    for (int state = 0; state < WXToggleButtonController::stCount; ++state) {
        const wxImage image = controller.getDisplayedImage(state).ConvertToImage();
        const wxImage plain = UIResources::loadBitmap(root.getValue(std::string("T/") +
                                                                    WXToggleButtonController::getStateName(state)))
                                  .ConvertToImage();
        const wxRect ink = changedPixels(plain, image);
        ASSERT_FALSE(ink.IsEmpty()) << state;
        // The pictures are 80 by 30, so their middle is (40, 15); the tolerances are those of the
        // push button's label test.
        EXPECT_LE(std::abs(ink.x + ink.width / 2 - 40), 2) << state;
        EXPECT_LE(std::abs(ink.y + ink.height / 2 - 15), 3) << state;
    }
}

} // namespace
