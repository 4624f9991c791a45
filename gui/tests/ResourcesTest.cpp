// Branding values into toolkit objects: colours, fonts through the screen-resolution seam,
// bitmaps decoded from ImageMagick-made pictures, image lists, button state bitmaps,
// animations, the styles, and text into the toolkit.

#include "GuiTestSupport.h"

#include "gui/src/BrandStyles.h"
#include "gui/src/GradientPanel.h"
#include "gui/src/GuiThread.h"
#include "gui/src/ScreenMetrics.h"
#include "gui/src/StateIndicator.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "settings/src/OEMError.h"

#include <wx/animate.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/statbmp.h>

#include <thread>

namespace {

using namespace GuiTest;
using UIResources::FixedScreenMetrics;

// A frame for the controls of one test, destroyed at its end.
struct Frame {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Kelvane widget test", wxPoint(20, 20), wxSize(400, 300));
    // A toolkit window is ended with Destroy(), not delete. Its children go with it, so the tests
    // create controls with new under this frame and never free them.
    ~Frame() { frame->Destroy(); }
    wxFrame* operator->() const { return frame; }
    // Lets the struct itself be passed where a control's constructor wants its parent window.
    operator wxWindow*() const { return frame; }
};

TEST(BrandColour, BytesFromTheLowestUpAreRedGreenBlueAndTheTopByteIsIgnored)
{
    struct Case {
        std::uint32_t bits;
        Rgb expected;
    };
    // Take 0x7F123456: the lowest byte 0x56 is red, 0x34 green, 0x12 blue, and 0x7F is dropped.
    // The plain 0x00FF8000 gives red 0, green 128, blue 255 in the same way.
    const Case cases[] = {
        {0x00FF8000, {0, 128, 255}},
        {0xFF0000FF, {255, 0, 0}},
        {0x7F123456, {0x56, 0x34, 0x12}},
        {0xFFFFFFFF, {255, 255, 255}},
        {0x00000000, {0, 0, 0}},
    };
    OEM::Group root;
    for (const Case& c : cases) {
        // The stored type is a signed 32-bit integer, so 0xFF0000FF goes in as a negative number;
        // the cast keeps its bits.
        putInt(root, "C" + std::to_string(c.bits), static_cast<std::int32_t>(c.bits));
        const wxColour colour = UIResources::loadColour(root.getValue("C" + std::to_string(c.bits)));
        EXPECT_TRUE(near({colour.Red(), colour.Green(), colour.Blue()}, c.expected, 0)) << std::hex << c.bits;
        // The top byte must not end up as transparency: it is 0x00, 0x7F and 0xFF among the cases,
        // and the colour stays opaque for all of them.
        EXPECT_EQ(colour.Alpha(), wxALPHA_OPAQUE);
    }
    // Another type reads -1: white.
    putString(root, "Text", "0x000000FF");
    putBool(root, "Flag", true);
    // As a 32-bit value 0xFF would be pure red. White shows that a 64-bit integer counts as
    // another type and is not narrowed; the text above is likewise not parsed as a number.
    put(root, "Wide", Utils::Variant(std::int64_t{0xFF}));
    for (const char* name : {"Text", "Flag", "Wide"}) {
        const wxColour colour = UIResources::loadColour(root.getValue(name));
        EXPECT_EQ(colour, *wxWHITE) << name;
    }
}

TEST(BrandFont, PointSizesThroughTheResolutionSeam)
{
    struct Case {
        std::int32_t size;
        double x, y;
        int expected;
    };
    // The results are not plain scaling by 96/dpi: 10 at 120 would be 8 but 7 is expected, and 10
    // at 192 gives 4, not 5. At 96 the size stays as stored. 10 at 96x120 gives the same 7 as at
    // 120x120, so a higher vertical resolution alone is enough to shrink the font.
    const Case cases[] = {
        {10, 96, 96, 10}, {10, 120, 120, 7}, {10, 144, 144, 6}, {10, 192, 192, 4}, {10, 96, 120, 7},
        {12, 120, 120, 9}, {12, 144, 144, 7}, {9, 72, 72, 11},  {-1, 96, 96, -1},  {-1, 120, 120, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UIResources::fontPointSize(c.size, c.x, c.y), c.expected) << c.size << " at " << c.x << "x" << c.y;
        // Sizes of -1 and 0 are checked as numbers only, since a font need not report such a value
        // back as its point size.
        if (c.expected <= 0)
            continue;
        OEM::Group root;
        putFont(root, "F", kTestFace, c.size);
        // The same numbers again through the whole loader, with the resolution handed in instead
        // of asked from the screen.
        const wxFont font = UIResources::loadFont(root.getGroup("F"), FixedScreenMetrics(c.x, c.y));
        EXPECT_EQ(font.GetPointSize(), c.expected) << c.size << " at " << c.x << "x" << c.y;
    }
}

TEST(BrandFont, ResolutionIsXftDpiOverTheContentScale)
{
    using UIResources::DisplayScreenMetrics;
    // The entry is found after another resource line, with a tab or a space before the number, and
    // a fraction is kept. Without a usable number the result is 0.0, which fromXftDpi below turns
    // into 96.
    EXPECT_EQ(DisplayScreenMetrics::xftDpiFromResources("Xft.antialias:\t1\nXft.dpi:\t120\n"), 120.0);
    EXPECT_EQ(DisplayScreenMetrics::xftDpiFromResources("Xft.dpi: 144.5"), 144.5);
    EXPECT_EQ(DisplayScreenMetrics::xftDpiFromResources("Xft.dpi:\tlarge\n"), 0.0);
    // Another resource with a number of its own must not be taken for the resolution.
    EXPECT_EQ(DisplayScreenMetrics::xftDpiFromResources("Xcursor.size: 24\n"), 0.0);
    EXPECT_EQ(DisplayScreenMetrics::xftDpiFromResources(nullptr), 0.0);
    // GDK_SCALE=2 with Xft.dpi 192: the designed 96; no Xft.dpi: 96.
    EXPECT_EQ(DisplayScreenMetrics::fromXftDpi(192, 2).y, 96.0);
    // With a scale of 1 the resolution passes through unchanged.
    EXPECT_EQ(DisplayScreenMetrics::fromXftDpi(120, 1).x, 120.0);
    EXPECT_EQ(DisplayScreenMetrics::fromXftDpi(0, 1).y, 96.0);
    // GDK_SCALE=2 without Xft.dpi: GTK already doubles the pixels of the designed sizes.
    EXPECT_EQ(DisplayScreenMetrics::fromXftDpi(0, 2).x, 96.0);
    EXPECT_EQ(DisplayScreenMetrics::fromXftDpi(0, 2).y, 96.0);
    // The virtual server sets no Xft.dpi and no scale: branding sizes stand as stored.
    const auto resolution = UIResources::ScreenMetrics::display().getTextResolution();
    // This reads the real display, so it holds only on a server set up as described above; a
    // desktop with its own Xft.dpi or scale can fail here.
    EXPECT_EQ(resolution.x, 96.0);
    EXPECT_EQ(resolution.y, 96.0);
}

TEST(BrandFont, ValuesAndWrongTypes)
{
    OEM::Group root;
    putFont(root, "Bold", kTestFace, 11, true, true, true);
    // At 96x96 the point size comes back as stored, so the sizes 11 and 9 can be compared
    // directly.
    const wxFont bold = UIResources::loadFont(root.getGroup("Bold"), FixedScreenMetrics(96, 96));
    EXPECT_EQ(bold.GetFaceName(), wxString(kTestFace));
    EXPECT_EQ(bold.GetPointSize(), 11);
    EXPECT_EQ(bold.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(bold.GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_TRUE(bold.GetUnderlined());

    // Wrong types: name empty (the default face), flags false.
    putInt(root, "Odd/Name", 5);
    // The one value of the right type in this group: it has to come through although its four
    // neighbours fall back.
    putInt(root, "Odd/Size", 9);
    putString(root, "Odd/Bold", "true");
    // An integer 1 does not count as true, nor do the strings "true" and "yes".
    putInt(root, "Odd/Italics", 1);
    putString(root, "Odd/Underline", "yes");
    const wxFont odd = UIResources::loadFont(root.getGroup("Odd"), FixedScreenMetrics(96, 96));
    EXPECT_TRUE(odd.IsOk());
    EXPECT_EQ(odd.GetPointSize(), 9);
    EXPECT_EQ(odd.GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(odd.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_FALSE(odd.GetUnderlined());

    // Every one of the five values must exist.
    putFont(root, "NoUnderline", kTestFace, 9, false, false, false, false);
    // A missing value throws, while one of a wrong type is replaced by a default as in the Odd
    // group. Code that fills a font group has to write all five.
    EXPECT_THROW(UIResources::loadFont(root.getGroup("NoUnderline"), FixedScreenMetrics(96, 96)), OEM::OEMError);
}

TEST(BrandBitmap, DecodesImageMagickPicturesOfEachFormat)
{
    GUI_PICTURES(folder);
    OEM::Group root;
    for (const char* type : {"png", "jpg", "gif", "xpm"}) {
        // The string is both the file's extension and the value's name in the group.
        putBlob(root, type, readFile(folder + "/red." + type));
        const wxBitmap bitmap = UIResources::loadBitmap(root.getValue(type));
        ASSERT_TRUE(bitmap.IsOk()) << type;
        EXPECT_EQ(bitmap.GetWidth(), 40) << type;
        EXPECT_EQ(bitmap.GetHeight(), 20) << type;
        const wxImage image = bitmap.ConvertToImage();
        // The tolerance of 8 leaves room for JPEG, which is lossy and need not give exactly 255,
        // 0, 0.
        EXPECT_TRUE(near(pixel(image, 20, 10), {255, 0, 0}, 8)) << type << " " << text(pixel(image, 20, 10));
    }
}

// Records whether the decoders were asked at all.
class SpyHandler : public wxImageHandler {
public:
    SpyHandler()
    {
        // RemoveHandler finds the spy by this name.
        SetName("spy");
        SetExtension("spy");
        // The toolkit refuses a handler whose type is already registered, so the spy needs a type
        // that the real decoders don't use.
        SetType(wxBITMAP_TYPE_ANY);
    }
    bool LoadFile(wxImage*, wxInputStream&, bool, int) override { return false; }
    int asked = 0;

protected:
    bool DoCanRead(wxInputStream&) override
    {
        // Counts the probe and declines it, so the toolkit goes on to the next handler and the spy
        // changes no result.
        ++asked;
        return false;
    }
};

TEST(BrandBitmap, UndecodableDataGivesAnInvalidBitmap)
{
    GUI_PICTURES(folder);
    const std::string png = readFile(folder + "/red.png");
    const std::string jpeg = readFile(folder + "/red.jpg");
    OEM::Group root;
    // The start of the file is intact here and in the JPEG below, so a decoder can recognise the
    // format and still has to fail on the missing rest. The garbage has no known signature at all.
    putBlob(root, "HalfPng", png.substr(0, png.size() / 2));
    putBlob(root, "JpegHeaderOnly", jpeg.substr(0, 20));
    putBlob(root, "Garbage", std::string(200, '\x5A'));
    putBlob(root, "Empty", "");
    // These are the bytes of a valid PNG stored as a string: the value's type alone must rule it
    // out.
    putString(root, "Text", png);
    putInt(root, "Number", 7);

    auto* spy = new SpyHandler;
    // Inserted at the front, the spy is asked before a real decoder can claim the data. From here
    // on the toolkit owns it.
    wxImage::InsertHandler(spy);
    for (const char* name : {"HalfPng", "JpegHeaderOnly", "Garbage", "Empty", "Text", "Number"})
        EXPECT_FALSE(UIResources::loadBitmap(root.getValue(name)).IsOk()) << name;
    const int askedForUndecodable = spy->asked;
    spy->asked = 0;
    // Neither an empty blob nor a value of another type reaches a decoder.
    for (const char* name : {"Empty", "Text", "Number"})
        UIResources::loadBitmap(root.getValue(name));
    // Copied out before RemoveHandler, which deletes the spy; reading spy->asked after that would
    // touch freed memory.
    const int askedForNothing = spy->asked;
    wxImage::RemoveHandler("spy");
    // One probe at least for each of HalfPng, JpegHeaderOnly and Garbage. It is a lower bound
    // because a load may probe more than once.
    EXPECT_GE(askedForUndecodable, 3);
    EXPECT_EQ(askedForNothing, 0);
}

TEST(BrandBitmap, ImageListWithOneBadName)
{
    GUI_PICTURES(folder);
    OEM::Group root;
    putBlob(root, "Icons/Red", readFile(folder + "/red.png"));
    putBlob(root, "Icons/Also", readFile(folder + "/red.gif"));
    putBlob(root, "Icons/Broken", "not a picture");
    wxImageList list(40, 20, true, 4);
    // The 7 is a filler that no result below equals, so an entry the loader failed to write would
    // show.
    std::map<std::string, int> indices = {{"Also", 7}, {"Broken", 7}, {"Missing", 7}, {"Red", 7}};
    // One bad name makes the result false but does not stop the loading: Red comes after Broken
    // and Missing and is still added.
    EXPECT_FALSE(UIResources::loadImageList(list, indices, root.getGroup("Icons")));
    EXPECT_EQ(indices["Also"], 0); // the map's order: Also, Broken, Missing, Red
    // Failed pictures take no place in the list, so Red follows Also directly at 1.
    EXPECT_EQ(indices["Red"], 1);
    EXPECT_EQ(indices["Broken"], -1);
    EXPECT_EQ(indices["Missing"], -1);
    EXPECT_EQ(list.GetImageCount(), 2);

    std::map<std::string, int> good = {{"Red", -5}};
    EXPECT_TRUE(UIResources::loadImageList(list, good, root.getGroup("Icons")));
    // A second call appends to the list: it held two pictures, so Red gets index 2 and the old -5
    // is overwritten.
    EXPECT_EQ(good["Red"], 2);
}

TEST(BrandBitmap, ButtonStateBitmapCounts)
{
    GUI_PICTURES(folder);
    const std::string red = readFile(folder + "/red.png");
    const std::string round = readFile(folder + "/round.png");
    Frame frame;

    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        // The number of values that decoded, not of states that got a picture: Default alone
        // counts 1 although it also serves hover, pressed and focus.
        int count;
        // hoverIsDefault holds where Default decodes and no usable Hover stands beside it, also
        // when Hover is there but broken. Hover without Default fills in nothing for the normal
        // state.
        bool normal, disabled, hoverIsDefault;
    };
    const Case cases[] = {
        {{{"Default", red}}, 1, true, false, true},
        {{{"Default", red}, {"Disabled", round}, {"Hover", round}, {"Selected", round}, {"Focus", round}},
         5, true, true, false},
        {{{"Default", red}, {"Hover", "broken"}}, 1, true, false, true},
        {{{"Hover", round}}, 1, false, false, false},
        {{}, 0, false, false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        OEM::Group root;
        // Creates the group even for the last case, which has no values, so that case tests an
        // empty group and not a missing one.
        groupAt(root, "B");
        for (const auto& [name, bytes] : c.values)
            putBlob(root, "B/" + name, bytes);
        auto* button = new WXUtils::TransparentButton(frame, wxID_ANY);
        EXPECT_EQ(UIResources::setButtonStateBitmaps(*button, root.getGroup("B")), c.count) << i;
        EXPECT_EQ(button->GetBitmapLabel().IsOk(), c.normal) << i;
        EXPECT_EQ(button->GetBitmapDisabled().IsOk(), c.disabled) << i;
        if (c.hoverIsDefault) {
            // The same picture: the default one, for hover, pressed and focus.
            for (const wxBitmap* state :
                 {&button->GetBitmapCurrent(), &button->GetBitmapPressed(), &button->GetBitmapFocus()}) {
                // Stops the test here if the bitmap is invalid, before its size is asked for.
                ASSERT_TRUE(state->IsOk()) << i;
                EXPECT_EQ(state->GetSize(), wxSize(40, 20)) << i;
            }
        }
        // The toolkit's own bitmap button takes the same values.
        auto* native = new wxBitmapButton(frame, wxID_ANY, wxBitmapBundle());
        EXPECT_EQ(UIResources::setButtonStateBitmaps(*native, root.getGroup("B")), c.count) << i;
    }
}

TEST(BrandBitmap, StaticBitmapsAndAnimations)
{
    GUI_PICTURES(folder);
    Frame frame;
    OEM::Group root;
    putBlob(root, "Logo/Image", readFile(folder + "/red.png"));
    putBlob(root, "Spinner/Animation", readFile(folder + "/anim.gif"));
    putBlob(root, "Spinner/Idle", readFile(folder + "/red.png"));
    // Starts with a GIF signature but has no valid content after it; the 0 expected below shows
    // that the signature is not enough.
    putBlob(root, "Broken/Animation", "GIF89a but not really");
    putBlob(root, "Broken/Idle", "");

    auto* logo = new wxStaticBitmap(frame, wxID_ANY, wxBitmapBundle());
    EXPECT_TRUE(UIResources::setStaticBitmapFromGroup(*logo, root.getGroup("Logo")));
    EXPECT_EQ(logo->GetBitmap().GetSize(), wxSize(40, 20));
    // The Spinner group has pictures but none under the name Image, so the result is false.
    EXPECT_FALSE(UIResources::setStaticBitmapFromGroup(*logo, root.getGroup("Spinner")));

    const wxAnimation animation = UIResources::loadAnimation(root.getValue("Spinner/Animation"));
    ASSERT_TRUE(animation.IsOk());
    EXPECT_EQ(animation.GetSize(), wxSize(16, 16));
    EXPECT_FALSE(UIResources::loadAnimation(root.getValue("Broken/Idle")).IsOk());

    auto* control = new wxAnimationCtrl(frame, wxID_ANY);
    // The result counts the parts that loaded: 2 for Animation and Idle together, 0 when both are
    // unusable.
    EXPECT_EQ(UIResources::setAnimationFromGroup(*control, root.getGroup("Spinner")), 2);
    EXPECT_EQ(UIResources::setAnimationFromGroup(*control, root.getGroup("Broken")), 0);
}

// ---- Styles -------------------------------------------------------------------------------

class StyleTest : public testing::Test {
protected:
    StyleTest() { groupAt(root, "UI/Styles"); }
    // Built anew on each call, so values put into root just before are seen whatever an earlier
    // object had read.
    WXUtils::BrandStyles styles() const { return WXUtils::BrandStyles(root, metrics); }

    OEM::Group root;
    FixedScreenMetrics metrics{96, 96};
    Frame frame;
};

TEST_F(StyleTest, OnlyFixedWidthFixesTheWidth)
{
    // The window starts at 120x80 and ends at 200x80. Minimum and maximum width both become 200,
    // while -1 leaves the height free.
    putInt(root, "UI/Styles/Narrow/FixedWidth", 200);
    auto* window = new wxWindow(frame, wxID_ANY, wxDefaultPosition, wxSize(120, 80));
    const wxFont font = window->GetFont();
    styles().applyStyle("Narrow", *window);
    EXPECT_EQ(window->GetSize(), wxSize(200, 80));
    EXPECT_EQ(window->GetMinSize(), wxSize(200, -1));
    EXPECT_EQ(window->GetMaxSize(), wxSize(200, -1));
    EXPECT_EQ(window->GetFont(), font);
}

TEST_F(StyleTest, FontColoursAndHeight)
{
    putFont(root, "UI/Styles/Title/Font", kTestFace, 14, true);
    // Lowest byte first, as for all branding colours: 0x00F9ECF4 is red F4, green EC, blue F9, and
    // 0x007A2A5A is red 5A, green 2A, blue 7A.
    putInt(root, "UI/Styles/Title/BackgroundColor", 0x00F9ECF4);
    putInt(root, "UI/Styles/Title/TextColor", 0x007A2A5A);
    putInt(root, "UI/Styles/Title/FixedHeight", 33);
    auto* window = new wxWindow(frame, wxID_ANY, wxDefaultPosition, wxSize(120, 80));
    styles().applyStyle("Title", *window);
    EXPECT_EQ(window->GetFont().GetPointSize(), 14);
    EXPECT_EQ(window->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(window->GetBackgroundColour(), wxColour(0xF4, 0xEC, 0xF9));
    EXPECT_EQ(window->GetForegroundColour(), wxColour(0x5A, 0x2A, 0x7A));
    EXPECT_EQ(window->GetSize(), wxSize(120, 33));
    EXPECT_EQ(window->GetMaxSize(), wxSize(-1, 33));

    // The getters read the same style values without a window to apply them to.
    EXPECT_EQ(styles().getStyleFont("Title").GetPointSize(), 14);
    EXPECT_EQ(styles().getStyleTextColor("Title"), wxColour(0x5A, 0x2A, 0x7A));
    EXPECT_EQ(styles().getStyleBackgroundColor("Title"), wxColour(0xF4, 0xEC, 0xF9));
}

TEST_F(StyleTest, GradientPanelStyle)
{
    putInt(root, "UI/Styles/Plain/GradientStartColor", 0x000000FF);
    putInt(root, "UI/Styles/Plain/GradientEndColor", 0x00FF0000);
    putInt(root, "UI/Styles/Banded/GradientStartColor", 0x000000FF);
    putInt(root, "UI/Styles/Banded/GradientEndColor", 0x00FF0000);
    putInt(root, "UI/Styles/Banded/GradientStyle", 3);
    putInt(root, "UI/Styles/Odd/GradientStartColor", 0);
    putInt(root, "UI/Styles/Odd/GradientEndColor", 0);
    putString(root, "UI/Styles/Odd/GradientStyle", "3");
    // Half has no end colour. Its font of 20 points is there to betray a style that was applied in
    // part before the error.
    putInt(root, "UI/Styles/Half/GradientStartColor", 0);
    putFont(root, "UI/Styles/Half/Font", kTestFace, 20);

    auto* panel = new WXUtils::GradientPanel(frame);
    EXPECT_EQ(panel->GetId(), 10007);
    // A new panel has style 0. After applyStyle it is 1 if the style names none, the stored number
    // if it does, and -1 if the value has the wrong type.
    EXPECT_EQ(panel->getGradientStyle(), 0);
    styles().applyStyle("Plain", *panel);
    EXPECT_EQ(panel->getGradientStyle(), 1);
    EXPECT_EQ(panel->getStartColour(), *wxRED);
    EXPECT_EQ(panel->getEndColour(), *wxBLUE);
    styles().applyStyle("Banded", *panel);
    EXPECT_EQ(panel->getGradientStyle(), 3);
    styles().applyStyle("Odd", *panel);
    EXPECT_EQ(panel->getGradientStyle(), -1);

    // A panel needs both colours; the style raises before the window changes.
    const wxFont font = panel->GetFont();
    EXPECT_THROW(styles().applyStyle("Half", *panel), OEM::OEMError);
    EXPECT_EQ(panel->GetFont(), font);
    // Still the -1 left by Odd: the failed call changed neither the font nor the gradient.
    EXPECT_EQ(panel->getGradientStyle(), -1);
    // Another window ignores the gradient values.
    auto* window = new wxWindow(frame, wxID_ANY);
    EXPECT_NO_THROW(styles().applyStyle("Half", *window));
}

TEST_F(StyleTest, StateIndicatorImages)
{
    GUI_PICTURES(folder);
    putBlob(root, "UI/Styles/Lamp/OnImage", readFile(folder + "/red.png"));
    // Present but undecodable: the style still applies and just this image is invalid. HalfLamp
    // has no OffImage value at all, and that throws.
    putBlob(root, "UI/Styles/Lamp/OffImage", "not a picture");
    putBlob(root, "UI/Styles/HalfLamp/OnImage", readFile(folder + "/red.png"));
    auto* indicator = new WXUtils::StateIndicator(frame, wxID_ANY, "Lamp");
    styles().applyStyle("Lamp", *indicator);
    EXPECT_TRUE(indicator->getOnImage().IsOk());
    EXPECT_FALSE(indicator->getOffImage().IsOk());
    EXPECT_THROW(styles().applyStyle("HalfLamp", *indicator), OEM::OEMError);
}

TEST_F(StyleTest, MissingStylesAndValuesRaise)
{
    // Bare holds a single value, so the getters for font, border and background each have to throw
    // for the one they miss.
    putInt(root, "UI/Styles/Bare/TextColor", 0);
    auto* window = new wxWindow(frame, wxID_ANY);
    EXPECT_THROW(styles().applyStyle("Nowhere", *window), OEM::OEMError);
    EXPECT_THROW(styles().getStyleFont("Nowhere"), OEM::OEMError);
    EXPECT_THROW(styles().getStyleFont("Bare"), OEM::OEMError);
    EXPECT_THROW(styles().getStyleBorderColor("Bare"), OEM::OEMError);
    EXPECT_THROW(styles().getStyleBackgroundColor("Bare"), OEM::OEMError);
    // A stored 0 is a real colour, black, and is not mistaken for a missing value.
    EXPECT_EQ(styles().getStyleTextColor("Bare"), *wxBLACK);
}

// ---- Text into the toolkit and the GUI thread ------------------------------------------------

TEST(ToolkitText, IllFormedTextKeepsItsRest)
{
    // The bytes FF and FE never occur in UTF-8. Each becomes one U+FFFD and the text around them
    // stays.
    const wxString bad = WXUtils::fromUtf8(std::string("Foto\xFF\xFE_01.jpg"));
    EXPECT_EQ(bad, wxString(L"Foto\uFFFD\uFFFD_01.jpg"));
    EXPECT_TRUE(wxString::FromUTF8("Foto\xFF_01.jpg").empty()) << "the toolkit's own conversion blanks it";
    // The literal is split before the e because a hex escape takes every hex digit that follows,
    // and \x9Fe would be one oversized character.
    EXPECT_EQ(WXUtils::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\xB7"), wxString(L"Gr\u00FC\u00DFe \U0001F4F7"));
    // D800 is the first half of a UTF-16 pair; with no second half after it, it becomes U+FFFD.
    EXPECT_EQ(WXUtils::fromWide(u"a\xD800z"), wxString(L"a\uFFFDz"));
    EXPECT_EQ(WXUtils::toUtf8(wxString(L"\u00E9t\u00E9")), "\xC3\xA9t\xC3\xA9");
}

// Googletest runs suites whose names end in DeathTest before the others, so keep the ending when
// renaming.
TEST(GuiThreadDeathTest, EntryPointsAbortOffTheGuiThread)
{
    // The fast style forks and runs the statement at once in the child, without starting the test
    // program again.
    GTEST_FLAG_SET(death_test_style, "fast");
    OEM::Group root;
    putBlob(root, "Picture", "x");
    // The worker thread runs in the child process. If loadBitmap returned normally there, the
    // child would survive and the test would fail; the last argument is matched as a pattern
    // against its error output.
    EXPECT_DEATH(
        {
            std::thread worker([&] { UIResources::loadBitmap(root.getValue("Picture")); });
            worker.join();
        },
        "UIResources::loadBitmap called outside the GUI thread");
}

} // namespace
