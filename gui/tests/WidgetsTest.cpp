// The transparent controls, the gradient panel and the state indicator: painting read back
// from memory bitmaps, and on the X server where the composition with the parent matters.

#include "GuiTestSupport.h"

#include "gui/src/GradientPanel.h"
#include "gui/src/StateIndicator.h"
#include "gui/src/TextWrapper.h"
#include "gui/src/TransparentBackground.h"
#include "gui/src/TransparentBitmap.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

namespace {

using namespace GuiTest;
using WXUtils::GradientPanel;
using WXUtils::TextWrapper;

// Owns the top-level window of one test. The controls a test creates with new are its children, so
// they are deleted together with it and the tests free nothing themselves.
struct Frame {
    explicit Frame(const wxPoint& position = wxPoint(30, 30), const wxSize& size = wxSize(400, 300))
        : frame(new wxFrame(nullptr, wxID_ANY, "Kelvane widget test", position, size))
    {
    }
    ~Frame()
    {
        // For a top-level window Destroy() only queues the deletion, which happens later from the
        // event loop. The wait after it keeps the old window from lingering into the next test.
        frame->Destroy();
        settle(50);
    }
    wxFrame* frame;
    wxFrame* operator->() const { return frame; }
    operator wxWindow*() const { return frame; }
    // Separate from construction, because tests that only measure never need a visible window.
    // Tests that read the screen or move the pointer must call this first.
    void show()
    {
        frame->Show();
        frame->Raise();
        // Show() returns before the X server has mapped the window, so the real state is polled
        // here.
        pumpUntil([this] { return isOnScreen(*frame); });
        settle(150);
    }
};

// The face is fixed so that text measurements don't follow the desktop's default font. The size is
// in points.
wxFont testFont(int size, bool bold = false)
{
    return wxFont(size, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL,
                  false, kTestFace);
}

// Integer mean of the channels: 0 for black, 255 for white. On a black to white ramp the three
// channels are about equal, so this is the level of the ramp.
int grey(const Rgb& c)
{
    return (c.r + c.g + c.b) / 3;
}

// ---- Gradient panel -----------------------------------------------------------------------

wxImage gradient(std::int32_t style, const wxSize& size)
{
    // The ramp runs from black to white, and (10, 200, 30) is the separate plain colour. The
    // backdrop (1, 2, 3) matches none of them, so an unpainted pixel can be told from a painted
    // one.
    return renderToImage(
        size,
        [&](wxDC& dc) { GradientPanel::paintGradient(dc, wxRect(size), style, *wxBLACK, *wxWHITE, wxColour(10, 200, 30)); },
        wxColour(1, 2, 3));
}

TEST(GradientPainting, StylesZeroToFourAndAnUnknownOne)
{
    // Style 0 ignores the start and end colours and fills flat, hence the tolerance of 0 at both
    // corners and in the middle.
    const wxImage plain = gradient(0, wxSize(40, 30));
    for (const auto& [x, y] : {std::pair{0, 0}, {39, 29}, {20, 15}})
        EXPECT_TRUE(near(pixel(plain, x, y), {10, 200, 30}, 0)) << text(pixel(plain, x, y));

    const wxImage across = gradient(1, wxSize(100, 20));
    EXPECT_LE(grey(pixel(across, 0, 10)), 8);
    EXPECT_GE(grey(pixel(across, 99, 10)), 247);
    // Neighbouring columns may be equal but must not get darker, which catches a ramp that is
    // reversed or broken in between.
    for (int x = 1; x < 100; ++x)
        EXPECT_GE(grey(pixel(across, x, 10)), grey(pixel(across, x - 1, 10))) << x;
    EXPECT_EQ(grey(pixel(across, 50, 0)), grey(pixel(across, 50, 19)));

    const wxImage down = gradient(2, wxSize(20, 100));
    EXPECT_LE(grey(pixel(down, 10, 0)), 8);
    EXPECT_GE(grey(pixel(down, 10, 99)), 247);
    EXPECT_EQ(grey(pixel(down, 0, 50)), grey(pixel(down, 19, 50)));

    // Style 3 at height 101: rows 0-49 run start to end, rows 50-100 end to start.
    const wxImage band = gradient(3, wxSize(10, 101));
    // Reads one column only, which is enough because the colour of style 3 depends on the row.
    auto row = [&band](int y) { return grey(pixel(band, 5, y)); };
    // The comparison can be strict here: about 50 rows share 255 levels, so each row differs from
    // the one before by roughly 5.
    for (int y = 1; y <= 49; ++y)
        EXPECT_GT(row(y), row(y - 1)) << y;
    for (int y = 51; y <= 100; ++y)
        EXPECT_LT(row(y), row(y - 1)) << y;
    EXPECT_LE(row(0), 8);
    EXPECT_LE(row(100), 8);
    EXPECT_GE(std::min(row(49), row(50)), 248);
    // With a step of about 5, the darker of rows 49 and 50 must still beat both outer neighbours
    // by more than 2. A peak shifted by one row would fail this.
    EXPECT_GT(std::min(row(49), row(50)), std::max(row(48), row(51)) + 2) << "the two brightest rows are 49 and 50";

    // Style 4 at width 101: columns 0-49 start to end, 49-100 end to start (one column drawn twice).
    const wxImage columns = gradient(4, wxSize(101, 10));
    auto column = [&columns](int x) { return grey(pixel(columns, x, 5)); };
    // Stops at 48 because column 49 belongs to both halves. Its brightness is checked on its own
    // below, and the falling loop compares column 50 with it.
    for (int x = 1; x <= 48; ++x)
        EXPECT_GT(column(x), column(x - 1)) << x;
    for (int x = 50; x <= 100; ++x)
        EXPECT_LT(column(x), column(x - 1)) << x;
    EXPECT_GE(column(49), 248);
    EXPECT_LE(column(0), 8);
    EXPECT_LE(column(100), 8);

    // Any other style paints nothing: what was there stays.
    const wxImage none = gradient(7, wxSize(30, 30));
    EXPECT_TRUE(near(pixel(none, 15, 15), {1, 2, 3}, 0));
}

// ---- Text layout --------------------------------------------------------------------------

TEST(TextWrapping, BreaksLikeTheLabelControls)
{
    // A stand-alone measure of 10 units per character, so the expected breaks can be worked out by
    // hand and depend on no font: "one two" is 70 and fits in 80, while "one two three" is 130 and
    // does not.
    const auto tenPerCharacter = [](const wxString& text) { return static_cast<int>(text.length()) * 10; };
    struct Case {
        wxString text;
        int width;
        bool wrap;
        std::vector<wxString> lines;
    };
    // The width limit is inclusive: "alpha  beta" has 11 characters, exactly 110, and stays whole
    // at 110. Each of \n, \r\n and \r ends one line, two in a row give an empty line, and an empty
    // text gives no line at all.
    const Case cases[] = {
        {"one two three", 80, true, {"one two", "three"}},
        {"one two three", 1000, true, {"one two three"}},
        {"one two three", 20, true, {"one", "two", "three"}},            // words are never broken
        {"one two three", 20, false, {"one two three"}},                 // no wrap: one line
        {"a\nb c\r\nd\re", 1000, false, {"a", "b c", "d", "e"}},
        {"alpha  beta", 110, true, {"alpha  beta"}},                     // inner blanks stay
        {"alpha  beta", 60, true, {"alpha", "beta"}},                    // blanks at a break go
        {"  indented text", 150, true, {"  indented text"}},
        {"&Save && go", 1000, true, {"&Save && go"}},                    // literal
        {"para\n\nnext", 1000, true, {"para", "", "next"}},
        {"", 100, true, {}},
    };
    for (const Case& c : cases) {
        // The last argument is the line height, so three lines give a block 36 high and the empty
        // text gives 0.
        const TextWrapper::Block block = TextWrapper::wrap(c.text, c.width, c.wrap, tenPerCharacter, 12);
        EXPECT_EQ(block.lines, c.lines) << c.text << " in " << c.width;
        EXPECT_EQ(block.height, static_cast<int>(c.lines.size()) * 12) << c.text;
        // The block is as wide as its widest line, not as the width on offer: 70 for "one two"
        // over "three" in 80. It can also exceed the offer, as in the unwrapped case with 130 in
        // 20.
        int widest = 0;
        for (const wxString& line : c.lines)
            widest = std::max(widest, tenPerCharacter(line));
        EXPECT_EQ(block.width, widest) << c.text;
    }
}

TEST(TransparentText, AlignmentAndVerticalCentring)
{
    Frame frame;
    auto* panel = new wxPanel(frame.frame);
    struct Case {
        long style;
        bool centreVertically;
        const char* what;
    };
    const Case cases[] = {
        {0, true, "left"},
        {wxALIGN_RIGHT, true, "right"},
        {wxALIGN_CENTRE_HORIZONTAL, true, "centre"},
        {wxALIGN_CENTRE_VERTICAL, false, "centre bit 0x800, top"},
    };
    for (const Case& c : cases) {
        // wxST_NO_AUTORESIZE keeps the label from shrinking to its text, so the 300 by 100 set
        // below leaves room in which the alignment shows.
        auto* label = new WXUtils::TransparentText(panel, "Ready", c.style | wxST_NO_AUTORESIZE);
        label->SetFont(testFont(12));
        label->SetSize(300, 100);
        label->setCentreVertically(c.centreVertically);
        wxClientDC dc(label);
        const auto layout = label->computeLayout(dc);
        // The later checks take the block height as that of one line, so a wrapped label has to
        // stop the test here.
        ASSERT_EQ(layout.block.lines.size(), 1u) << c.what;
        const int w = layout.block.width, h = layout.block.height;
        ASSERT_GT(w, 10);
        // The vertical centring bit centres horizontally as well; the vertical position follows
        // setCentreVertically alone. For a text 40 wide the results are x = 130 centred, 260 right
        // and 0 left.
        const int expectedX = c.style & (wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL) ? (300 - w) / 2
                              : c.style & wxALIGN_RIGHT                                      ? 300 - w
                                                                                            : 0;
        EXPECT_EQ(layout.rect.x, expectedX) << c.what;
        EXPECT_EQ(layout.rect.y, c.centreVertically ? (100 - h) / 2 : 0) << c.what;
        // The layout asks for one pixel more than the text itself needs.
        EXPECT_EQ(layout.minimumHeight, h + 1) << c.what;
    }
}

TEST(TransparentText, SizeFollowsLabelAndFontUnlessNoAutoResize)
{
    Frame frame;
    auto* panel = new wxPanel(frame.frame);
    auto* growing = new WXUtils::TransparentText(panel, "Short");
    auto* fixed = new WXUtils::TransparentText(panel, "Short", wxST_NO_AUTORESIZE);
    EXPECT_EQ(growing->GetId(), wxID_STATIC);
    EXPECT_FALSE(growing->AcceptsFocus());
    // Deliberately not the size of the text, so that any automatic resize of this label would be
    // noticed.
    fixed->SetSize(50, 20);
    const wxSize before = growing->GetSize();
    EXPECT_EQ(before, growing->GetBestSize());
    growing->SetLabel("A considerably longer label");
    fixed->SetLabel("A considerably longer label");
    EXPECT_GT(growing->GetSize().x, before.x);
    EXPECT_EQ(growing->GetSize(), growing->GetBestSize());
    EXPECT_EQ(fixed->GetSize(), wxSize(50, 20));
    // Taken after the label change, so that the next comparison shows the effect of the font
    // alone.
    const wxSize smallFont = growing->GetSize();
    growing->SetFont(testFont(20));
    fixed->SetFont(testFont(20));
    EXPECT_GT(growing->GetSize().y, smallFont.y);
    EXPECT_EQ(fixed->GetSize(), wxSize(50, 20));
}

TEST(TransparentText, BorderPaddingOfTheBestSize)
{
    Frame frame;
    auto* panel = new wxPanel(frame.frame);
    // The reference carries no border style, and the first table entry expects wxBORDER_NONE to
    // give the same size.
    const wxSize plain = (new WXUtils::TransparentText(panel, "Border"))->GetBestSize();
    const std::pair<long, int> borders[] = {
        {wxBORDER_NONE, 0}, {wxBORDER_SIMPLE, 1}, {wxBORDER_STATIC, 1},
        {wxBORDER_SUNKEN, 2}, {wxBORDER_RAISED, 3}, {wxBORDER_THEME, 3},
    };
    for (const auto& [style, width] : borders) {
        auto* label = new WXUtils::TransparentText(panel, "Border", style);
        // The border counts on both sides: a sunken one of width 2 adds 4 to the width and 4 to
        // the height.
        EXPECT_EQ(label->GetBestSize(), plain + wxSize(2 * width, 2 * width)) << std::hex << style;
    }
}

TEST(TransparentText, FirstPaintRaisesTheMinimumHeightOfAWrappedLabel)
{
    Frame frame;
    auto* panel = new wxPanel(frame.frame);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    frame->SetSizer(frameSizer);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(sizer);
    auto* label = new WXUtils::TransparentText(panel, "The files found so far are kept in a scratch folder until "
                                                      "they are saved to the destination you choose");
    label->SetFont(testFont(10));
    // Proportion 0 with wxEXPAND takes the width from the panel but the height from the label's
    // minimum. A raised minimum height therefore shows as a taller label once the sizer has run
    // again.
    sizer->Add(label, 0, wxEXPAND);
    // Narrow enough to wrap the long text. It is set before the window is shown, so the first
    // paint already sees this width.
    frame->SetClientSize(200, 300);
    frame.show();
    wxClientDC dc(label);
    const auto layout = label->computeLayout(dc);
    // With a single line the height checks below would prove nothing about wrapping.
    ASSERT_GE(layout.block.lines.size(), 3u);
    // The paint asks for the wrapped height plus 1, and the window is laid out again.
    EXPECT_TRUE(pumpUntil([&] { return label->GetMinHeight() == layout.block.height + 1; }))
        << "min height " << label->GetMinHeight() << ", lines " << layout.block.lines.size();
    EXPECT_TRUE(pumpUntil([&] { return label->GetSize().y == layout.block.height + 1; }))
        << "height " << label->GetSize().y;
}

// The background around the glyphs is the parent's gradient, also after the parent has
// been resized and repainted.
TEST(TransparentText, ShowsTheParentsGradientBesideItsGlyphs)
{
    // The panel runs from red to blue and the text is white, so glyph pixels can't be mistaken for
    // background.
    Frame frame(wxPoint(40, 40), wxSize(300, 120));
    auto* panel = new GradientPanel(frame.frame);
    panel->setStartColour(wxColour(200, 0, 0));
    panel->setEndColour(wxColour(0, 0, 200));
    panel->setGradientStyle(1);
    auto* label = new WXUtils::TransparentText(panel, "Kelvane", wxST_NO_AUTORESIZE);
    label->SetFont(testFont(16, true));
    label->SetForegroundColour(*wxWHITE);
    label->setCentreVertically(false);
    label->SetSize(20, 10, 200, 60);
    frame.show();

    // The second width exposes a stale background. The sampled point at x = 210 lies about 70%
    // along the gradient at width 300 but 42% along at 500, so the colour left from the first pass
    // falls well outside the tolerance of 4.
    for (const int width : {300, 500}) {
        frame->SetClientSize(width, 120);
        // Sizes the panel directly, so the new gradient doesn't wait for the frame to pass its own
        // resize on.
        panel->SetSize(width, 120);
        panel->Refresh();
        label->Refresh();
        // The expected picture comes from the same paintGradient call in memory, so the test
        // checks the composition on screen and not the gradient formula.
        const wxImage expected = renderToImage(wxSize(width, 120), [&](wxDC& dc) {
            GradientPanel::paintGradient(dc, wxRect(0, 0, width, 120), 1, wxColour(200, 0, 0), wxColour(0, 0, 200),
                                         *wxWHITE);
        });
        // A point inside the label control, away from the text drawn at its top left.
        const wxPoint beside(20 + 190, 10 + 50);
        // The width is compared first, so a shot taken before the resize reached the screen is
        // rejected and not judged by its colour.
        const wxImage shot = screenshotWhen(*panel, [&](const wxImage& image) {
            return image.GetWidth() == width && near(pixel(image, beside.x, beside.y), pixel(expected, beside.x, beside.y), 4);
        });
        ASSERT_TRUE(shot.IsOk()) << "import could not read the screen";
        EXPECT_TRUE(near(pixel(shot, beside.x, beside.y), pixel(expected, beside.x, beside.y), 4))
            << "width " << width << ": " << text(pixel(shot, beside.x, beside.y)) << " expected "
            << text(pixel(expected, beside.x, beside.y));
        // The glyphs are there: white pixels inside the text's block.
        int white = 0;
        // Covers the top left of the label, where the text starts. The tolerance of 30 also admits
        // glyph edges that are slightly mixed with the background.
        for (int y = 10; y < 40; ++y)
            for (int x = 20; x < 120; ++x)
                white += near(pixel(shot, x, y), {255, 255, 255}, 30) ? 1 : 0;
        EXPECT_GT(white, 20) << "width " << width;
    }
}

TEST(TransparentBackground, FillsWithTheAncestorsColourWhereTheToolkitDoesNotCompose)
{
    Frame frame;
    auto* outer = new wxPanel(frame.frame);
    outer->SetBackgroundColour(wxColour(10, 120, 230));
    // Gets no colour of its own, so the search for a background has to go past the direct parent
    // to the outer panel.
    auto* inner = new wxPanel(outer);
    auto* label = new WXUtils::TransparentText(inner, "x", wxST_NO_AUTORESIZE);
    label->SetSize(5, 5, 30, 20);
    WXUtils::TransparentBackground background(label);
    EXPECT_EQ(background.ancestorBackground(), wxColour(10, 120, 230));

    EXPECT_TRUE(WXUtils::TransparentBackground::toolkitComposes());
    const auto draw = [&] {
        // Draws over black, so a black result means that nothing was painted.
        return renderToImage(wxSize(30, 20), [&](wxDC& dc) { background.draw(dc, true); }, *wxBLACK);
    };
    EXPECT_TRUE(near(pixel(draw(), 10, 10), {0, 0, 0}, 0)) << "composing: nothing to paint";
    // The setting is static and shared by all controls in the process, which is why the end of the
    // test sets it back to true.
    WXUtils::TransparentBackground::setToolkitComposes(false);
    EXPECT_TRUE(near(pixel(draw(), 10, 10), {10, 120, 230}, 0));
    // Without wxSIZE_ALLOW_MINUS_ONE wxWidgets reads -1 as "keep the current x", and the label
    // would stay at 5. The assertion after it confirms that the move took place.
    label->SetSize(-1, 5, 30, 20, wxSIZE_ALLOW_MINUS_ONE);
    ASSERT_EQ(label->GetPosition().x, -1);
    EXPECT_TRUE(near(pixel(draw(), 10, 10), {0, 0, 0}, 0)) << "moved off to the left: no background";
    WXUtils::TransparentBackground::setToolkitComposes(true);
}

// ---- Transparent bitmap ---------------------------------------------------------------------

// A picture whose every pixel tells its own position: red = x, green = y.
wxBitmap positionPicture(int width, int height)
{
    // The coordinates are stored in single bytes, so positions are unique only up to 256 pixels
    // each way; the largest picture here is 201 wide. The constant blue of 77 marks a pixel as
    // coming from the picture.
    wxImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, y, static_cast<unsigned char>(x), static_cast<unsigned char>(y), 77);
    return wxBitmap(image);
}

TEST(TransparentBitmap, CentredAndClipped)
{
    const wxBitmap small = positionPicture(40, 20);
    // The offsets are (100 - 40) / 2 = 30 and (50 - 20) / 2 = 15. Pixel (30, 15) therefore shows
    // the picture's first pixel, (69, 34) its last, and (29, 15) is just outside.
    const wxImage centred = renderToImage(wxSize(100, 50), [&](wxDC& dc) {
        WXUtils::TransparentBitmap::drawCentred(dc, wxSize(100, 50), small);
    });
    EXPECT_TRUE(near(pixel(centred, 30, 15), {0, 0, 77}, 0)) << text(pixel(centred, 30, 15));
    EXPECT_TRUE(near(pixel(centred, 69, 34), {39, 19, 77}, 0));
    EXPECT_TRUE(near(pixel(centred, 29, 15), {255, 255, 255}, 0));

    // Larger than the control: its centre shows (odd differences truncate toward zero).
    const wxBitmap large = positionPicture(201, 101);
    // The offsets are -101 / 2 = -50 and -51 / 2 = -25, so the control's corner shows picture
    // pixel (50, 25). Rounding down would give -51 and -26, and thus (51, 26).
    const wxImage clipped = renderToImage(wxSize(100, 50), [&](wxDC& dc) {
        WXUtils::TransparentBitmap::drawCentred(dc, wxSize(100, 50), large);
    });
    EXPECT_TRUE(near(pixel(clipped, 0, 0), {50, 25, 77}, 0)) << text(pixel(clipped, 0, 0));
    EXPECT_TRUE(near(pixel(clipped, 99, 49), {149, 74, 77}, 0)) << text(pixel(clipped, 99, 49));

    Frame frame;
    auto* control = new WXUtils::TransparentBitmap(frame.frame);
    EXPECT_EQ(control->GetId(), wxID_STATIC);
    control->SetBitmap(small);
    EXPECT_EQ(control->GetBestSize(), wxSize(40, 20));
}

// ---- Transparent button ---------------------------------------------------------------------

TEST(TransparentButton, ShapeOfTheHoverPicture)
{
    GUI_PICTURES(folder);
    wxImage roundImage(folder + "/round.png", wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(roundImage.IsOk());
    const wxBitmap round(roundImage);
    Frame frame(wxPoint(60, 60), wxSize(200, 160));
    auto* panel = new wxPanel(frame.frame);
    auto* button = new WXUtils::TransparentButton(panel, 10100);
    button->SetBitmapLabel(round);
    // Must come before SetBitmapCurrent, since the hover picture supplies the shape and this
    // checks the state without one.
    EXPECT_TRUE(button->hitTest(wxPoint(2, 2))) << "no hover picture yet: the whole window";
    button->SetBitmapCurrent(round);
    EXPECT_EQ(button->GetBestSize(), wxSize(60, 60));
    button->SetSize(20, 20, 60, 60);
    // All these points lie inside the 60 by 60 window, so only the picture can decide. The two
    // corner points are about 39 from the centre, while (30, 4) is 26 away and belongs to the
    // disc.
    EXPECT_FALSE(button->hitTest(wxPoint(2, 2)));
    EXPECT_FALSE(button->hitTest(wxPoint(57, 57)));
    EXPECT_TRUE(button->hitTest(wxPoint(30, 30)));
    EXPECT_TRUE(button->hitTest(wxPoint(30, 4)));
    // The same shape as a picture made for a screen of scale 2 (twice the pixels each way,
    // as the button controllers draw them there): the same button in logical pixels.
    const wxBitmap sharp(roundImage.Scale(120, 120, wxIMAGE_QUALITY_NEAREST), -1, 2.0);
    button->SetBitmapCurrent(sharp);
    EXPECT_EQ(button->GetBestSize(), wxSize(60, 60));
    // Shows that points are converted to picture pixels: (57, 57) must look at pixel (114, 114).
    // Taken unconverted it would hit (57, 57), close to the middle of the larger picture, and
    // count as inside.
    for (const wxPoint& outside : {wxPoint(2, 2), wxPoint(57, 57), wxPoint(57, 2)})
        EXPECT_FALSE(button->hitTest(outside)) << "at scale 2: " << outside.x << "," << outside.y;
    for (const wxPoint& inside : {wxPoint(30, 30), wxPoint(30, 4), wxPoint(55, 30)})
        EXPECT_TRUE(button->hitTest(inside)) << "at scale 2: " << inside.x << "," << inside.y;
    button->SetBitmapCurrent(round);

    int clicks = 0, parentPresses = 0;
    panel->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
    // Mouse events don't travel up to the parent in wxWidgets as command events do, so a press
    // arrives here only if the button hands it on.
    panel->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent& event) {
        ++parentPresses;
        // The position must be in the panel's coordinates: the button's origin (20, 20) plus the
        // pressed point (2, 2).
        EXPECT_EQ(event.GetPosition(), wxPoint(22, 22));
    });
    frame.show();

    // Real clicks through the X server: the transparent corner, then the disc.
    wxUIActionSimulator mouse;
    const wxPoint corner = button->ClientToScreen(wxPoint(2, 2));
    const wxPoint centre = button->ClientToScreen(wxPoint(30, 30));
    mouse.MouseMove(corner);
    settle(50);
    mouse.MouseClick();
    // That no click arrives can't be polled for, so a fixed time is allowed. The click on the disc
    // below can be waited for directly.
    settle(150);
    EXPECT_EQ(clicks, 0) << "the transparent corner raises no click";
    EXPECT_EQ(parentPresses, 1) << "the press went to the parent";
    mouse.MouseMove(centre);
    settle(50);
    mouse.MouseClick();
    EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
    // Still 1: a press on the disc is kept by the button and not passed to the panel as well.
    EXPECT_EQ(parentPresses, 1);
}

// A click that opens a modal dialog: the pointer goes to the dialog without the button
// hearing it leave, so the button must drop its hover picture when it clicks, not show it
// behind the dialog and after it. Moving over it again lights it again.
TEST(TransparentButton, ClickOpeningADialogClearsTheHoverPicture)
{
    wxBitmap normal(40, 30), hover(40, 30);
    {
        // The inner scope ends the memory DC and so releases the bitmap, which should not be used
        // elsewhere while it is selected into a DC.
        wxMemoryDC dc(normal);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    {
        wxMemoryDC dc(hover);
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
    }
    Frame frame(wxPoint(60, 60), wxSize(300, 200));
    auto* panel = new wxPanel(frame.frame);
    auto* button = new WXUtils::TransparentButton(panel, 10101);
    button->SetBitmapLabel(normal);
    button->SetBitmapCurrent(hover);
    button->SetSize(20, 20, 40, 30);
    // State_Max serves as the mark for "handler not run yet", which the wait after the click
    // relies on.
    WXUtils::TransparentButton::State duringDialog = WXUtils::TransparentButton::State_Max;
    panel->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        wxDialog dialog(frame.frame, wxID_ANY, "Dialog", wxPoint(400, 400), wxSize(120, 80));
        // Queued before ShowModal() and run by the dialog's own event loop, so the dialog closes
        // by itself. Without it ShowModal() would block the test.
        dialog.CallAfter([&dialog] { dialog.EndModal(wxID_OK); });
        // Read before the dialog is shown, so the button must have dropped the hover picture
        // before it sent the click event.
        duringDialog = button->getDisplayedState();
        dialog.ShowModal();
    });
    frame.show();

    wxUIActionSimulator mouse;
    mouse.MouseMove(button->ClientToScreen(wxPoint(20, 15)));
    // Hover has to be reached first, otherwise the checks that it is gone would pass without
    // meaning anything.
    ASSERT_TRUE(pumpUntil([&] { return button->getDisplayedState() == WXUtils::TransparentButton::State_Current; }))
        << "the pointer over the button shows its hover picture";
    mouse.MouseClick();
    ASSERT_TRUE(pumpUntil([&] { return duringDialog != WXUtils::TransparentButton::State_Max; }));
    EXPECT_NE(duringDialog, WXUtils::TransparentButton::State_Current) << "hover shown while the dialog opens";
    settle(100);
    EXPECT_NE(button->getDisplayedState(), WXUtils::TransparentButton::State_Current) << "hover shown after it";
    // A few pixels away but still on the button, so that a real movement is reported; the pointer
    // has not moved since the click.
    mouse.MouseMove(button->ClientToScreen(wxPoint(24, 17)));
    EXPECT_TRUE(pumpUntil([&] { return button->getDisplayedState() == WXUtils::TransparentButton::State_Current; }))
        << "moving over the button again lights it";
}

// ---- State indicator -----------------------------------------------------------------------

TEST(StateIndicator, BestSizeAndLabelPosition)
{
    Frame frame;
    // Asks for a sunken border on purpose: the control is expected to drop it and to add full
    // repaint on resize by itself.
    auto* bare = new WXUtils::StateIndicator(frame.frame, wxID_ANY, "Scan finished", wxDefaultPosition,
                                             wxDefaultSize, wxBORDER_SUNKEN);
    bare->SetFont(testFont(10));
    EXPECT_TRUE(bare->HasFlag(wxFULL_REPAINT_ON_RESIZE));
    EXPECT_EQ(bare->GetBorder(), wxBORDER_NONE);
    wxClientDC measure(bare);
    // A DC measures with its own font, so it is given the control's font explicitly to make the
    // extents comparable.
    measure.SetFont(bare->GetFont());
    const wxSize label = measure.GetTextExtent("Scan finished");
    // wxWidgets caches the best size, so it is discarded to have the next call calculate it with
    // the current font.
    bare->InvalidateBestSize();
    // Without pictures 16 pixels are added to the label's width, and 16 is also the least height,
    // which is why an empty label gives 16 by 16.
    EXPECT_EQ(bare->GetBestSize(), wxSize(16 + label.x, std::max(16, label.y)));

    auto* empty = new WXUtils::StateIndicator(frame.frame, wxID_ANY, "");
    EXPECT_EQ(empty->GetBestSize(), wxSize(16, 16));

    auto* lamp = new WXUtils::StateIndicator(frame.frame, wxID_ANY, "Scan finished");
    lamp->SetFont(testFont(10));
    lamp->setOnImage(positionPicture(20, 10));
    lamp->setOffImage(positionPicture(24, 30));
    // Room is kept for the larger picture whatever the state: the wider one, 24, plus 4 gives 28,
    // and the taller one gives 30.
    EXPECT_EQ(lamp->GetBestSize(), wxSize(28 + label.x, std::max(30, label.y)));

    // Painted: the label starts at x = 2 without a picture, after the picture with one.
    bare->SetSize(200, 40);
    bare->SetForegroundColour(*wxBLACK);
    // Scans column by column from the left and returns the x of the first dark pixel. An image
    // without any gives -1, which fails the lower bound of 2.
    const auto firstInk = [](const wxImage& image) {
        for (int x = 0; x < image.GetWidth(); ++x)
            for (int y = 0; y < image.GetHeight(); ++y)
                if (grey(pixel(image, x, y)) < 128)
                    return x;
        return -1;
    };
    const wxImage plain = renderToImage(wxSize(200, 40), [&](wxDC& dc) { bare->render(dc); });
    EXPECT_GE(firstInk(plain), 2);
    // Glyphs usually start slightly right of their origin, so up to two pixels beyond x = 2 are
    // accepted.
    EXPECT_LE(firstInk(plain), 4);
    EXPECT_EQ(bare->labelPosition(measure), wxPoint(2, (40 - label.y) / 2));

    lamp->SetSize(200, 40);
    lamp->setState(true);
    EXPECT_TRUE(lamp->getState());
    // The label follows the picture now shown, not the wider one: 2 before it, 20 for the on
    // picture and 2 after it make 24.
    EXPECT_EQ(lamp->labelPosition(measure).x, 24);
    const wxImage on = renderToImage(wxSize(200, 40), [&](wxDC& dc) { lamp->render(dc); });
    // (0, 0, 77) is the first pixel of the position picture, so this one read proves both the
    // choice of picture and its exact place.
    EXPECT_TRUE(near(pixel(on, 2, 15), {0, 0, 77}, 0)) << "the on picture at (2, (40 - 10) / 2)";
}

} // namespace
