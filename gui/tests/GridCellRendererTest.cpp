// The list renderers: where the text lines go, the icon in its column, the styles of
// selected and disabled rows, rows whose object is gone, untranslatable keys, and copies;
// the keyboard on a configured list (Tab leaves it, Space and Enter choose, the focus mark).

#include "GuiTestSupport.h"

#include "app/tests/AppTestSupport.h"
#include "gui/src/GridCellRenderer.h"
#include "gui/src/GridCellRendererBrand.h"
#include "gui/src/GridCellRendererDevice.h"
#include "gui/src/GridCellRendererRecorder.h"
#include "gui/src/WXText.h"
#include "settings/src/VariableSet.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

namespace {

using namespace GuiTest;

// The shared drawing with a row the test describes.
class ProbeRenderer : public GridCellRenderer {
public:
    // The name is also the base of the style names: the fixture registers its plain style as
    // "ProbeList" and the one for a selected row as "ProbeListSelection".
    ProbeRenderer() : GridCellRenderer("ProbeList") {}
    // The copy carries a reference of its own, which whoever asked for it must release or hand to
    // a grid.
    wxGridCellRenderer* Clone() const override { return new ProbeRenderer(*this); }

    bool found = true;
    // A default bitmap is not valid and draws nothing, so a test that sets no icon sees only
    // background and text.
    wxBitmap icon;

protected:
    bool describeRow(const std::string&, RowContent& row) override
    {
        row.icon = icon;
        return found;
    }
    // The line number follows the prefix directly, and the first line is 1: with the prefix
    // "Nowhere." the key is "Nowhere.Line1".
    std::string lineKey(const std::string&, int line) const override
    {
        return getKeyPrefix() + "Line" + std::to_string(line);
    }

private:
    ProbeRenderer(const ProbeRenderer&) = default;
};

// The colours lie far apart so that the tolerant comparisons cannot mix them up: the two
// backgrounds differ by 160 in red and in blue, while the tests allow 4 or 8.
const wxColour kBackground(200, 40, 40);
const wxColour kSelected(40, 40, 200);
const wxColour kText(20, 20, 20);
const wxColour kSelectedText(250, 250, 250);

// Gives each test a controller on the built branding and translations, a three-row grid in a frame
// that is not shown yet, and a probe renderer set up with known colours. Most checks call the
// renderer directly on a memory bitmap through draw(); only those about selection on screen and
// the keyboard need a shown window.
class RendererTest : public testing::Test {
protected:
    RendererTest()
    {
        Application::StartupOptions options = machine.options();
        options.brandingFile = std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";
        options.translationFolder = std::string(KV_BINARY_DIR) + "/bin/lng";
        controller = std::make_unique<KVController>(options, UISeams{});
        frame = new wxFrame(nullptr, wxID_ANY, "lists", wxPoint(20, 20), wxSize(320, 240));
        // The grid is a child of the frame and is destroyed with it, so the fixture keeps only a
        // plain pointer.
        grid = new wxGrid(frame, wxID_ANY);
        grid->CreateGrid(3, 1);
        for (int row = 0; row < 3; ++row)
            grid->SetCellValue(row, 0, "row " + std::to_string(row));
        font = wxFont(wxFontInfo(9).FaceName(kTestFace));
        // In order: item height 48, icon column 40, one line, vertical text border 4, horizontal
        // text border 6. The text therefore starts at x = 40 + 6 = 46 and y = 4, the numbers the
        // pixel checks below rely on.
        probe.setMetrics({48, 40, 1, 4, 6});
        probe.setKeyPrefix("PageTypeBrand.Brands.Canon");
        probe.setStyle("ProbeList", {kBackground, kText, font});
        probe.setStyle("ProbeListSelection", {kSelected, kSelectedText, font});
    }
    ~RendererTest() override
    {
        // Destroy() only queues a top-level window for deletion, so events are pumped for a moment
        // afterwards. The probe's last line gives up the test's own reference; a grid that was
        // given the probe holds another.
        frame->Destroy();
        settle(20);
        probe.DecRef();
    }

    // Draws one cell as the grid would, without showing anything. The bitmap starts out white, so
    // a check that finds only the style's background also proves that the renderer painted the
    // whole cell. The default height of 48 equals the probe's item height.
    wxImage draw(GridCellRenderer& renderer, int row = 0, bool selected = false, wxSize size = wxSize(200, 48))
    {
        return renderToImage(size, [&](wxDC& dc) {
            // The grid hands out a counted reference to the attributes, which has to be released
            // after the drawing.
            wxGridCellAttr* attributes = grid->GetOrCreateCellAttr(row, 0);
            renderer.Draw(*grid, *attributes, dc, wxRect(wxPoint(0, 0), size), row, 0, selected);
            attributes->DecRef();
        });
    }
    static Rgb rgb(const wxColour& colour) { return {colour.Red(), colour.Green(), colour.Blue()}; }
    // Counts the pixels in the area that differ from the colour by more than 8 in some channel.
    // GetBottom() and GetRight() are the last row and column inside the rectangle, hence the + 1:
    // a width of 150 from x = 46 covers 46 to 195.
    static int pixelsNotOf(const wxImage& image, const wxColour& colour, const wxRect& area)
    {
        int count = 0;
        for (int y = area.y; y < area.GetBottom() + 1; ++y)
            for (int x = area.x; x < area.GetRight() + 1; ++x)
                count += near(pixel(image, x, y), rgb(colour), 8) ? 0 : 1;
        return count;
    }

    // Declared before the controller because members are destroyed in reverse order: the
    // controller, started with this machine's options, goes first.
    AppTest::Machine machine;
    std::unique_ptr<KVController> controller;
    wxFrame* frame = nullptr;
    wxGrid* grid = nullptr;
    wxFont font;
    // Reference counted: the test holds the one reference.
    ProbeRenderer& probe = *new ProbeRenderer;
};

TEST(GridCellRendererLines, OffsetsSpreadTheLinesBetweenTheBorders)
{
    struct Case {
        int n, height, border, tallest;
        std::vector<int> offsets;
    };
    // One line sits at the border. Several lines share what is left of the height as equal gaps:
    // for two lines in 48 pixels, 48 - 8 - 28 = 12, so the second starts at 4 + 14 + 12 = 30. For
    // four lines of 10 in 60 pixels the gap is (60 - 8 - 40) / 3 = 4, which puts them 14 apart.
    const Case cases[] = {
        {1, 60, 4, 14, {4}},
        {1, 48, 7, 40, {7}},
        {2, 48, 4, 14, {4, 30}},
        {3, 60, 4, 14, {4, 23, 42}},
        // (61 - 8 - 42) / 2 = 5.5 is not rounded before the sum: 19.5 + 4 truncates to 23.
        {3, 61, 4, 14, {4, 23, 43}},
        {4, 60, 4, 10, {4, 18, 32, 46}},
    };
    for (const Case& c : cases) {
        std::vector<int> offsets;
        for (int k = 0; k < c.n; ++k)
            offsets.push_back(GridCellRenderer::lineOffset(k, c.n, c.height, c.border, c.tallest));
        EXPECT_EQ(offsets, c.offsets) << c.n << " lines, height " << c.height;
    }
}

TEST_F(RendererTest, NoLineWithoutAPositiveLineCount)
{
    for (const int lines : {0, -1}) {
        probe.setMetrics({48, 40, lines, 4, 6});
        const wxImage image = draw(probe);
        EXPECT_EQ(pixelsNotOf(image, kBackground, wxRect(0, 0, 200, 48)), 0) << lines;
    }
    // The counter-check: with the line count back at 1 the same cell shows text, so the blank
    // cells above come from the count and not from a missing text or font.
    probe.setMetrics({48, 40, 1, 4, 6});
    EXPECT_GT(pixelsNotOf(draw(probe), kBackground, wxRect(46, 0, 150, 48)), 20) << "one line is drawn";
}

TEST_F(RendererTest, IconCentredInItsColumnOnlyWhenItFits)
{
    // The origin is half of the space left over in the 40 by 48 column: a 10 by 10 icon lands at
    // (40 - 10) / 2 = 15 and (48 - 10) / 2 = 19.
    struct Case {
        wxSize icon;
        bool drawn;
        wxPoint origin; // where it lands when drawn
    };
    const Case cases[] = {
        {{40, 20}, true, {0, 14}},   // exactly the column's width: at its left edge
        {{41, 20}, false, {}},       // one pixel wider
        {{20, 48}, true, {10, 0}},   // exactly the row's height
        {{20, 49}, false, {}},
        {{10, 10}, true, {15, 19}},
    };
    // With no text lines, only the icon can leave pixels that are not background, so the count
    // below measures the icon alone.
    probe.setMetrics({48, 40, 0, 4, 6});
    for (const Case& c : cases) {
        wxImage green(c.icon.x, c.icon.y);
        // A new image is black, so it is filled with green, which neither the background nor the
        // text colour comes near.
        green.SetRGB(wxRect(0, 0, c.icon.x, c.icon.y), 0, 255, 0);
        probe.icon = wxBitmap(green);
        const wxImage image = draw(probe);
        const int painted = pixelsNotOf(image, kBackground, wxRect(0, 0, 200, 48));
        if (!c.drawn) {
            EXPECT_EQ(painted, 0) << c.icon.x << "x" << c.icon.y;
            continue;
        }
        // The exact area shows that the icon was neither clipped nor scaled; the two opposite
        // corners then fix where it lies.
        EXPECT_EQ(painted, c.icon.x * c.icon.y) << c.icon.x << "x" << c.icon.y;
        EXPECT_TRUE(near(pixel(image, c.origin.x, c.origin.y), {0, 255, 0}, 4)) << c.icon.x << "x" << c.icon.y;
        EXPECT_TRUE(near(pixel(image, c.origin.x + c.icon.x - 1, c.origin.y + c.icon.y - 1), {0, 255, 0}, 4));
    }
}

TEST_F(RendererTest, SelectionStyleOnlyOnTheSelectedRow)
{
    for (const bool selected : {false, true}) {
        const wxImage image = draw(probe, 0, selected);
        const wxColour& background = selected ? kSelected : kBackground;
        const wxColour& text = selected ? kSelectedText : kText;
        // The bottom right corner lies away from the icon column and the start of the text, so it
        // shows the plain background.
        EXPECT_TRUE(near(pixel(image, 199, 47), rgb(background), 4)) << selected;
        // The line is written in the style's text colour.
        int inText = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 46; x < 200; ++x)
                inText += near(pixel(image, x, y), rgb(text), 40) ? 1 : 0;
        // The tolerance of 40 also admits glyph pixels blended slightly with the background. The
        // background itself stays out: it is 180 away from the text in red on a plain row, and 210
        // on a selected one.
        EXPECT_GT(inText, 5) << selected;
    }

    // On screen: the grid tells the renderer which row is selected.
    probe.IncRef();
    // The grid takes over the reference added just above, which leaves the fixture's own for its
    // destructor.
    GridCellRenderer::configureGrid(*grid, &probe);
    grid->SetColSize(0, 300);
    frame->Show();
    grid->SelectRow(1);
    // Samples near the right end of the 300-pixel column, past the text, two pixels below the top
    // of the row. Rows are 48 high, so row 2 is read at y = 98.
    const auto rowColour = [](const wxImage& image, int row) { return pixel(image, 290, row * 48 + 2); };
    // The server may paint the selection late, so screenshots repeat until row 1 has its colour.
    // When the time runs out the last picture comes back all the same, which is why row 1 is
    // checked again below.
    const wxImage shot = screenshotWhen(*grid, [&](const wxImage& image) {
        return image.GetHeight() >= 3 * 48 && near(rowColour(image, 1), rgb(kSelected), 8);
    });
    ASSERT_TRUE(shot.IsOk());
    EXPECT_TRUE(near(rowColour(shot, 0), rgb(kBackground), 8)) << text(rowColour(shot, 0));
    EXPECT_TRUE(near(rowColour(shot, 1), rgb(kSelected), 8)) << text(rowColour(shot, 1));
    EXPECT_TRUE(near(rowColour(shot, 2), rgb(kBackground), 8)) << text(rowColour(shot, 2));
}

TEST_F(RendererTest, RecorderRowsOfADisabledGridUseTheDisabledStyles)
{
    auto* recorder = new GridCellRendererRecorder;
    recorder->loadMetrics(*controller);
    recorder->loadResources(*controller);
    EXPECT_TRUE(recorder->getIcon().IsOk()) << "UI/Config/RecorderList/CDIcon";
    struct Case {
        bool selected, disabled;
        const char* style;
    };
    const Case cases[] = {
        {false, false, "RecorderList"},
        {true, false, "RecorderListSelection"},
        {false, true, "RecorderListDisabled"},
        {true, true, "RecorderListSelectionDisabled"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recorder->styleName(c.selected, c.disabled), c.style);
        // The disabled state is taken from the grid itself, while the selection is passed to the
        // drawing.
        grid->Enable(!c.disabled);
        // The controller knows no recorders, so the row has no text or icon and the whole cell can
        // be compared with the style's background.
        const wxImage image = draw(*recorder, 0, c.selected);
        const wxColour expected = controller->getStyleBackgroundColor(c.style);
        EXPECT_EQ(pixelsNotOf(image, expected, wxRect(0, 0, 200, 48)), 0) << c.style;
    }
    // The four backgrounds differ, so the probes above tell the styles apart.
    EXPECT_NE(controller->getStyleBackgroundColor("RecorderList"),
              controller->getStyleBackgroundColor("RecorderListDisabled"));
    EXPECT_NE(controller->getStyleBackgroundColor("RecorderListSelection"),
              controller->getStyleBackgroundColor("RecorderListSelectionDisabled"));
    recorder->DecRef();
}

TEST_F(RendererTest, UnknownIdentifierDrawsTheBackgroundOnly)
{
    // Nothing is listed in a controller whose devices were never refreshed, and it knows
    // no recorders: the rows name objects that are gone.
    std::vector<GridCellRenderer*> renderers = {new GridCellRendererDevice, new GridCellRendererRecorder};
    for (GridCellRenderer* renderer : renderers) {
        renderer->loadMetrics(*controller);
        renderer->setKeyPrefix("PageDevice.");
        renderer->loadResources(*controller);
        const wxImage image = draw(*renderer);
        // The style of a row neither selected nor disabled bears the name of the list itself.
        const wxColour background = controller->getStyleBackgroundColor(renderer->getListName());
        EXPECT_EQ(pixelsNotOf(image, background, wxRect(0, 0, 200, 48)), 0) << renderer->getListName();
        renderer->DecRef();
    }
}

TEST_F(RendererTest, UndefinedKeyDrawsThePlaceholder)
{
    probe.setKeyPrefix("Nowhere.");
    const wxImage drawn = draw(probe);
    // The same cell painted by hand with the translation service's placeholder text.
    const std::string placeholder = controller->translateUtf8("Nowhere.Line1", Translation::VariableSet::empty());
    // Makes sure that the key really is undefined; otherwise the comparison would be made with an
    // ordinary translation.
    ASSERT_EQ(placeholder.rfind("[UDS:", 0), 0u) << placeholder;
    const wxImage expected = renderToImage(wxSize(200, 48), [&](wxDC& dc) {
        dc.SetBrush(wxBrush(kBackground));
        // Without the transparent pen the rectangle would get an outline in the pen's colour.
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(0, 0, 200, 48);
        dc.SetFont(font);
        dc.SetTextBackground(kBackground);
        dc.SetTextForeground(kText);
        dc.DrawText(WXUtils::fromUtf8(placeholder), 40 + 6, 4);
    });
    int differing = 0;
    // The tolerance is 0: font, colours, text and the position (46, 4) must all agree for the two
    // pictures to be equal.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 200; ++x)
            differing += near(pixel(drawn, x, y), pixel(expected, x, y), 0) ? 0 : 1;
    EXPECT_EQ(differing, 0);
    EXPECT_GT(pixelsNotOf(drawn, kBackground, wxRect(0, 0, 200, 48)), 20);
}

TEST_F(RendererTest, BestSizeAndClone)
{
    wxGridCellAttr* attributes = grid->GetOrCreateCellAttr(0, 0);
    wxMemoryDC dc;
    // The size stays 1 by 1 although the probe's items are 48 high: the renderer does not ask the
    // grid for room.
    EXPECT_EQ(probe.GetBestSize(*grid, *attributes, dc, 0, 0), wxSize(1, 1));
    attributes->DecRef();

    auto* brand = new GridCellRendererBrand;
    // Five different numbers, so that a field lost or swapped in copying shows up.
    brand->setMetrics({31, 17, 2, 3, 5});
    brand->setKeyPrefix("PageTypeBrand.Brands.");
    // Clone() returns the toolkit's base type; the cast succeeds only if the copy is a brand
    // renderer again.
    auto* copy = dynamic_cast<GridCellRendererBrand*>(brand->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getMetrics().itemHeight, 31);
    EXPECT_EQ(copy->getMetrics().iconWidth, 17);
    EXPECT_EQ(copy->getMetrics().lineCount, 2);
    EXPECT_EQ(copy->getMetrics().verticalTextBorder, 3);
    EXPECT_EQ(copy->getMetrics().horizontalTextBorder, 5);
    EXPECT_EQ(copy->getKeyPrefix(), "PageTypeBrand.Brands.");
    EXPECT_EQ(copy->getListName(), "BrandList");
    brand->DecRef();
    copy->DecRef();

    // A copy of a configured renderer draws the same cell.
    auto* probeCopy = probe.Clone();
    // Drawn as selected, so the copy must have brought along the selection style as well as the
    // metrics and the key prefix.
    const wxImage original = draw(probe, 0, true);
    const wxImage copied = draw(*static_cast<GridCellRenderer*>(probeCopy), 0, true);
    // Three bytes for each pixel. The explicit length matters because colour data may contain zero
    // bytes, at which a plain C string would end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(original.GetData()), 200 * 48 * 3),
              std::string(reinterpret_cast<const char*>(copied.GetData()), 200 * 48 * 3));
    probeCopy->DecRef();
}

// Black and white pixels on the outline of the rectangle (the focus mark's dots).
int markPixels(const wxImage& image, const wxRect& rect)
{
    int count = 0;
    // Only the top and bottom edges are read, so a rectangle 198 wide gives at most 396.
    for (int x = rect.x; x <= rect.GetRight(); ++x)
        for (const int y : {rect.y, rect.GetBottom()}) {
            const Rgb c = pixel(image, x, y);
            // The plain background (200, 40, 40) is more than 30 from both black and white. The
            // text colour would pass for black, but the text starts at y = 4, below the top edge
            // at y = 1.
            count += near(c, {0, 0, 0}, 30) || near(c, {255, 255, 255}, 30) ? 1 : 0;
        }
    return count;
}

// How long a key may take to reach the list and be handled: on a loaded machine the X server
// and the program wait their turn for a processor, seconds at times.
constexpr int kKeyLimit = 30000;

TEST_F(RendererTest, TabLeavesTheListSpaceAndEnterChooseTheCursorRowWhichCarriesTheFocusMark)
{
    auto* window = new wxFrame(nullptr, wxID_ANY, "list keys", wxPoint(400, 20), wxSize(360, 300));
    // Tab traversal makes Tab move between the panel's children in the order of their creation:
    // the button before, the list, the button after.
    auto* panel = new wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* before = new wxButton(panel, wxID_ANY, "before", wxPoint(5, 5));
    auto* list = new wxGrid(panel, wxID_ANY, wxPoint(5, 45), wxSize(300, 160));
    list->CreateGrid(3, 1);
    for (int row = 0; row < 3; ++row)
        list->SetCellValue(row, 0, "row " + std::to_string(row));
    auto* after = new wxButton(panel, wxID_ANY, "after", wxPoint(5, 215));
    // The list gets a copy and owns it; the fixture's probe stays free to draw rows of this list
    // further down.
    GridCellRenderer::configureGrid(*list, static_cast<GridCellRenderer*>(probe.Clone()));
    std::vector<int> chosen;
    list->Bind(wxEVT_GRID_SELECT_CELL, [&](wxGridEvent& event) {
        // Records every selection event in order. Skip() lets the event go on to the other
        // handlers, so that recording does not change the behaviour under test.
        chosen.push_back(event.GetRow());
        event.Skip();
    });
    window->Show();
    // Keys sent before the window is mapped would reach nobody.
    ASSERT_TRUE(pumpUntil([&] { return isOnScreen(*after); }));
    wxUIActionSimulator keys;
    // Without a window manager the keyboard follows the pointer.
    keys.MouseMove(window->ClientToScreen(wxPoint(340, 280)));
    settle(100);
    before->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return before->HasFocus(); }));
    // The toolkit reports the grid or its cell area as focused.
    const auto press = [&](int key, int modifiers, wxWindow* focus) {
        keys.Char(key, modifiers);
        return pumpUntil(
            [&] {
                wxWindow* now = wxWindow::FindFocus();
                return now == focus || (focus == list && now == list->GetGridWindow());
            },
            kKeyLimit);
    };
    ASSERT_TRUE(press(WXK_TAB, wxMOD_NONE, list)) << "Tab enters the list";
    EXPECT_EQ(list->GetGridCursorRow(), 0);
    EXPECT_TRUE(list->GetSelectedRows().empty()) << "entering chooses nothing";

    struct Case {
        int key;
        std::vector<int> chosen;
        int cursor;
    };
    // The cases build on one another: each starts at the cursor row the previous one left, and its
    // list holds all the choices since the start. Five keys therefore give five entries, 0, 1, 1,
    // 2, 1.
    const Case cases[] = {
        {WXK_SPACE, {0}, 0},        // the first row, without a mouse
        {WXK_DOWN, {0, 1}, 1},      // arrows choose as they move
        {WXK_RETURN, {0, 1, 1}, 1}, // Enter chooses where the cursor is and does not move it
        {WXK_DOWN, {0, 1, 1, 2}, 2},
        {WXK_UP, {0, 1, 1, 2, 1}, 1},
    };
    for (const Case& c : cases) {
        keys.Char(c.key);
        // Waits for the whole record to match, so both a missing choice and a surplus one that
        // lengthens the list are noticed.
        EXPECT_TRUE(pumpUntil([&] { return chosen == c.chosen; }, kKeyLimit)) << "key " << c.key << ": " << chosen.size();
        EXPECT_EQ(list->GetGridCursorRow(), c.cursor) << "key " << c.key;
        // Space and Enter select the row themselves; after an arrow the owner selects the
        // row it stored (the pages do, from the setting).
        if (c.key == WXK_SPACE || c.key == WXK_RETURN) {
            EXPECT_TRUE(list->IsInSelection(c.cursor, 0)) << "key " << c.key;
            EXPECT_EQ(list->GetSelectedRows().size(), 1u) << "key " << c.key;
        }
    }

    // The cursor's row carries the mark while the list has the focus.
    const auto drawRow = [&](int row) {
        // Draws with the probe but hands it this list, whose focus and cursor decide about the
        // mark. The row is drawn as not selected, so the mark stands on the plain background.
        return renderToImage(wxSize(200, 48), [&](wxDC& dc) {
            wxGridCellAttr* attributes = list->GetOrCreateCellAttr(row, 0);
            probe.Draw(*list, *attributes, dc, wxRect(0, 0, 200, 48), row, 0, false);
            attributes->DecRef();
        });
    };
    // One pixel inside the 200 by 48 cell on each side: the edges read are y = 1 and y = 46.
    const wxRect mark(1, 1, 198, 46);
    // The last key above, Up, left the cursor on row 1.
    EXPECT_TRUE(GridCellRenderer::showsFocusCue(*list, 1));
    EXPECT_FALSE(GridCellRenderer::showsFocusCue(*list, 0));
    EXPECT_GE(markPixels(drawRow(1), mark), 198) << "at least one whole edge of dots";
    EXPECT_EQ(markPixels(drawRow(0), mark), 0);

    ASSERT_TRUE(press(WXK_TAB, wxMOD_NONE, after)) << "Tab leaves the list";
    // The cursor is still on row 1, so it is the loss of focus alone that removes the mark.
    EXPECT_FALSE(GridCellRenderer::showsFocusCue(*list, 1));
    EXPECT_EQ(markPixels(drawRow(1), mark), 0);
    ASSERT_TRUE(press(WXK_TAB, wxMOD_SHIFT, list)) << "Shift+Tab enters it again";
    ASSERT_TRUE(press(WXK_TAB, wxMOD_SHIFT, before)) << "Shift+Tab leaves it backwards";
    // The five keys above made five choices; moving the focus in and out since then must not have
    // added a sixth.
    EXPECT_EQ(chosen.size(), 5u) << "passing through chose nothing";
    window->Destroy();
    settle(20);
}

} // namespace
