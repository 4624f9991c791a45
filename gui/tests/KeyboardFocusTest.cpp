// The keyboard on the owner-drawn widgets: the focus mark and where it is drawn, the
// buttons' mark following Tab and Shift+Tab through the X server, and the thumbnail strip
// chosen with the arrows and unchecked with Space while it shows the mark on its selection.

#include "GuiTestSupport.h"

#include "gui/src/FocusCue.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/WXThumbnails.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

namespace {

using namespace GuiTest;
using WXUtils::FocusCue;

// How many pixels of the rectangle's outline are near black and near white.
std::pair<int, int> outlineShades(const wxImage& image, const wxRect& rect)
{
    int black = 0, white = 0;
    const auto count = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight())
            return;
        const Rgb c = pixel(image, x, y);
        black += near(c, {0, 0, 0}, 40) ? 1 : 0;
        white += near(c, {255, 255, 255}, 40) ? 1 : 0;
    };
    for (int x = rect.x; x <= rect.GetRight(); ++x) {
        count(x, rect.y);
        count(x, rect.GetBottom());
    }
    for (int y = rect.y + 1; y < rect.GetBottom(); ++y) {
        count(rect.x, y);
        count(rect.GetRight(), y);
    }
    return {black, white};
}

int perimeter(const wxRect& rect)
{
    return 2 * (rect.width + rect.height) - 4;
}

TEST(FocusCue, DotsOfBothShadesOnAnyBackgroundAndNothingInside)
{
    const wxRect rect(4, 3, 30, 12);
    for (const wxColour& background : {*wxBLACK, *wxWHITE, wxColour(90, 42, 122)}) {
        const wxImage image = renderToImage(wxSize(40, 20), [&](wxDC& dc) { FocusCue::draw(dc, rect); }, background);
        const auto [black, white] = outlineShades(image, rect);
        // Every other pixel of the outline is black, the rest white.
        EXPECT_GE(black, perimeter(rect) / 3) << background.GetAsString().ToStdString();
        EXPECT_GE(white, perimeter(rect) / 3) << background.GetAsString().ToStdString();
        EXPECT_EQ(black + white, perimeter(rect)) << background.GetAsString().ToStdString();
        EXPECT_TRUE(near(pixel(image, 15, 8), {background.Red(), background.Green(), background.Blue()}, 0));
        EXPECT_TRUE(near(pixel(image, 2, 1), {background.Red(), background.Green(), background.Blue()}, 0));
    }
}

// Two buttons with an opaque grey face in a frame of their own.
class ButtonFocusTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        const std::string folder = pictures(problem);
        if (folder.empty())
            KV_SKIP_OR_FAIL() << "pictures could not be made (ImageMagick's convert, scripts/setup.sh): " << problem;
        const wxBitmap face(wxImage(folder + "/face.png", wxBITMAP_TYPE_PNG));
        frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxPoint(40, 40), wxSize(400, 200));
        auto* panel = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        for (int i = 0; i < 2; ++i) {
            buttons[i] = new WXUtils::TransparentButton(panel, 10200 + i);
            buttons[i]->SetBitmapLabel(face);
            buttons[i]->SetBitmapFocus(face);
            buttons[i]->SetSize(20 + 180 * i, 40, 120, 40);
        }
        frame->Show();
        frame->Raise();
        pumpUntil([this] { return isOnScreen(*buttons[1]); });
        // Without a window manager the keyboard follows the pointer.
        wxUIActionSimulator().MouseMove(frame->ClientToScreen(wxPoint(200, 150)));
        settle(100);
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        settle(20);
    }
    // Whether the screen shows the mark on the button.
    bool markShown(int index)
    {
        const wxRect cue = buttons[index]->getFocusCueRect();
        const wxImage shot = screenshotWhen(*buttons[index], [&](const wxImage& image) {
            const auto [black, white] = outlineShades(image, cue);
            return (black > 10 && white > 10) == buttons[index]->showsFocusCue();
        });
        const auto [black, white] = outlineShades(shot, cue);
        return black > 10 && white > 10;
    }

    wxFrame* frame = nullptr;
    WXUtils::TransparentButton* buttons[2] = {};
};

TEST_F(ButtonFocusTest, TheMarkFollowsTabAndShiftTabAndIsNotDrawnWhenDisabled)
{
    EXPECT_EQ(buttons[0]->getFocusCueRect(), wxRect(2, 2, 116, 36));
    buttons[0]->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return buttons[0]->HasFocus(); }));
    EXPECT_TRUE(buttons[0]->showsFocusCue());
    EXPECT_TRUE(markShown(0));
    EXPECT_FALSE(markShown(1));

    wxUIActionSimulator keys;
    keys.Char(WXK_TAB);
    ASSERT_TRUE(pumpUntil([&] { return buttons[1]->HasFocus(); })) << "Tab";
    EXPECT_FALSE(markShown(0));
    EXPECT_TRUE(markShown(1));
    keys.Char(WXK_TAB, wxMOD_SHIFT);
    ASSERT_TRUE(pumpUntil([&] { return buttons[0]->HasFocus(); })) << "Shift+Tab";
    EXPECT_TRUE(markShown(0));
    EXPECT_FALSE(markShown(1));

    // A disabled button is passed over and shows no mark.
    buttons[1]->Disable();
    EXPECT_FALSE(buttons[1]->showsFocusCue());
    keys.Char(WXK_TAB);
    settle(100);
    EXPECT_FALSE(buttons[1]->HasFocus());
    EXPECT_FALSE(markShown(1));
}

// A strip of five items in a frame of its own.
class StripKeysTest : public testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "strip", wxPoint(30, 30), wxSize(1000, 400));
        auto* holder = new wxPanel(frame);
        strip = new WXUtils::WXThumbnails(holder);
        strip->SetSize(0, 0, 900, 300);
        // Another control, which has the focus first.
        other = new wxButton(holder, wxID_ANY, "other", wxPoint(910, 320));
        for (int i = 0; i < 5; ++i)
            strip->insertItem(i, "IMG_" + std::to_string(1000 + i) + ".JPG");
        // A grey background: black or white outline pixels are the mark's alone.
        WXUtils::WXThumbnailsAppearance appearance = strip->getAppearance();
        appearance.backgroundLeft = appearance.backgroundRight = wxColour(128, 128, 128);
        strip->setAppearance(appearance);
        frame->Show();
        frame->Raise();
        pumpUntil([this] { return isOnScreen(*strip) && strip->GetClientSize().GetWidth() == 900; });
        wxUIActionSimulator().MouseMove(frame->ClientToScreen(wxPoint(950, 300)));
        other->SetFocus();
        pumpUntil([this] { return other->HasFocus(); });
        settle(50);
    }
    void TearDown() override
    {
        frame->Destroy();
        settle(20);
    }
    std::pair<int, int> markInBuffer()
    {
        const wxImage image = strip->render().ConvertToImage();
        return outlineShades(image, strip->getFocusCueRect());
    }

    wxFrame* frame = nullptr;
    WXUtils::WXThumbnails* strip = nullptr;
    wxButton* other = nullptr;
};

TEST_F(StripKeysTest, ArrowsChooseSpaceUnchecksAndTheMarkIsOnTheSelection)
{
    // Unfocused: no mark anywhere.
    EXPECT_FALSE(strip->showsFocusCue());
    EXPECT_LT(markInBuffer().first, 10);

    strip->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return strip->HasFocus(); }));
    // Nothing selected: the whole strip is marked.
    EXPECT_EQ(strip->getFocusCueRect().GetSize(), strip->getItemAreaSize() - wxSize(2, 2));
    EXPECT_GT(markInBuffer().first, 10);

    wxUIActionSimulator keys;
    struct Case {
        int key;
        int selected;
    };
    const Case cases[] = {{WXK_HOME, 0}, {WXK_RIGHT, 1}, {WXK_RIGHT, 2}, {WXK_LEFT, 1}, {WXK_END, 4}, {WXK_RIGHT, 4}};
    for (const Case& c : cases) {
        keys.Char(c.key);
        ASSERT_TRUE(pumpUntil([&] { return strip->getSelection() == c.selected; }))
            << "key " << c.key << ": " << strip->getSelection();
        const wxRect frameRect =
            wxRect(strip->getGeometry().getFrameRect(c.selected, strip->getScrollPosition()).x,
                   strip->getGeometry().getFrameRect(c.selected, strip->getScrollPosition()).y,
                   strip->getGeometry().getFrameSize().width, strip->getGeometry().getFrameSize().height);
        EXPECT_TRUE(frameRect.Contains(strip->getFocusCueRect())) << c.selected;
        EXPECT_GT(markInBuffer().first, 10) << c.selected;
    }
    keys.Char(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return !strip->item(4)->isChecked(); })) << "Space unchecks";
    keys.Char(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return strip->item(4)->isChecked(); })) << "and checks again";

    // The mark goes with the focus.
    other->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return !strip->HasFocus(); }));
    EXPECT_LT(markInBuffer().first, 10);
}

} // namespace
