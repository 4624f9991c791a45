// The thumbnail strip: its geometry as plain numbers (no window), then the widget on the X
// server: scroll buttons, held scrolling on a fake clock, insertion and removal around the
// visible range, keys, label editing and check boxes.

#include "gui/tests/GuiTestSupport.h"

#include "gui/src/ThumbnailGeometry.h"
#include "gui/src/WXThumbnails.h"
#include "gui/src/WXText.h"

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolbar.h>
#include <wx/textctrl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GuiTest;
using WXUtils::ThumbnailGeometry;
using WXUtils::WXThumbnails;
using Hit = ThumbnailGeometry::Hit;

// ---- Geometry without a window ----------------------------------------------------------

TEST(ThumbnailGeometry, StartValuesGiveThePitchFrameVisibleRangeAndScrollLimit)
{
    ThumbnailGeometry geometry;
    EXPECT_EQ(geometry.getItemPitch(), 276);
    EXPECT_EQ(geometry.getFrameSize().width, 266);
    EXPECT_EQ(geometry.getFrameSize().height, 235);
    EXPECT_EQ(geometry.getImageRect(), (ThumbnailGeometry::Rect{5, 5, 256, 200}));
    EXPECT_EQ(geometry.getCheckboxRect(), (ThumbnailGeometry::Rect{5, 205, 25, 25}));
    EXPECT_EQ(geometry.getLabelRect(), (ThumbnailGeometry::Rect{30, 205, 231, 25}));
    // Without buttons the items lie between the outer frames and the button gaps: 880 wide.
    geometry.layout({900, 300}, {}, {});
    EXPECT_EQ(geometry.getItemAreaRect().width, 880);
    struct Case {
        std::int32_t scroll, count, first, end;
    };
    for (const Case& c : {Case{0, 10, 0, 4}, Case{0, 2, 0, 2}, Case{0, 0, 0, 0}, Case{1380, 10, 5, 9},
                          Case{1860, 10, 6, 10}, Case{275, 10, 0, 5}, Case{276, 10, 1, 5}}) {
        EXPECT_EQ(geometry.getFirstVisibleIndex(c.scroll), c.first) << c.scroll;
        EXPECT_EQ(geometry.getVisibleEnd(c.scroll, c.count), c.end) << c.scroll << " " << c.count;
    }
    // The last frame ends at 9 * 276 + 266: at the maximum it ends with the item area.
    EXPECT_EQ(geometry.getMaximumScroll(10), 9 * 276 + 266 - 880);
    EXPECT_EQ(geometry.getMaximumScroll(3), 0);
    EXPECT_EQ(geometry.getMaximumScroll(0), 0);
    EXPECT_EQ(geometry.clampScroll(-5, 10), 0);
    EXPECT_EQ(geometry.clampScroll(5000, 10), 9 * 276 + 266 - 880);
}

TEST(ThumbnailGeometry, ButtonsAndTheItemAreaAreLaidOutAndEveryPartIsHit)
{
    ThumbnailGeometry geometry;
    geometry.layout({900, 300}, {20, 40}, {20, 40});
    EXPECT_EQ(geometry.getLeftButtonRect(), (ThumbnailGeometry::Rect{5, 130, 20, 40}));
    EXPECT_EQ(geometry.getRightButtonRect(), (ThumbnailGeometry::Rect{875, 130, 20, 40}));
    // Item area: left 5 + 20 + 5, right 900 - 30, centred frame height.
    EXPECT_EQ(geometry.getItemAreaRect(), (ThumbnailGeometry::Rect{30, 32, 840, 235}));
    const int x0 = 30, y0 = 32;
    struct Case {
        int x, y, scroll;
        Hit hit;
    };
    const Case cases[] = {
        {6, 140, 0, {1, 0}},
        {880, 140, 0, {2, 0}},
        {x0 + 1, y0 + 1, 0, {3, 0}},                  // the frame around the image
        {x0 + 100, y0 + 100, 0, {4, 0}},              // the image
        {x0 + 6, y0 + 210, 0, {6, 0}},                // the check box
        {x0 + 100, y0 + 210, 0, {5, 0}},              // the label
        {x0 + 270, y0 + 100, 0, {0, 0}},              // the 10-pixel gap between frames
        {x0 + 276 + 100, y0 + 100, 0, {4, 1}},        // the second item
        {x0 + 100, y0 + 100, 276, {4, 1}},            // scrolled by one pitch
        {x0 + 100, y0 + 100 + 240, 0, {0, 0}},        // below the row
        {x0 + 276 * 3 + 5, y0 + 100, 0, {4, 3}},
        {x0 + 276 * 3 + 5, y0 + 100, 276 * 2, {0, 0}}, // past the last of 4 items
    };
    for (const Case& c : cases)
        EXPECT_EQ(geometry.hitTest(c.x, c.y, c.scroll, 4), c.hit) << c.x << "," << c.y << " at " << c.scroll;

    // No room between the buttons: nothing to draw or hit, all of the row scrolls.
    geometry.layout({50, 300}, {20, 40}, {20, 40});
    EXPECT_EQ(geometry.getItemAreaRect(), ThumbnailGeometry::Rect{});
    EXPECT_EQ(geometry.hitTest(30, 100, 0, 4), Hit{});
}

TEST(ThumbnailGeometry, HeldScrollingFollowsTheClockAndEnsureVisibleBringsItemsIntoView)
{
    const std::int64_t t0 = 1'700'000'000'123'456;
    EXPECT_EQ(ThumbnailGeometry::heldScrollPosition(0, t0, t0 + 500'000, 1000, +1), 500);
    EXPECT_EQ(ThumbnailGeometry::heldScrollPosition(800, t0, t0 + 500'000, 1000, -1), 300);
    EXPECT_EQ(ThumbnailGeometry::heldScrollPosition(0, t0, t0 + 500, 1000, +1), 0);
    EXPECT_EQ(ThumbnailGeometry::heldScrollPosition(0, t0, t0 + 250'000, 400, +1), 100);

    ThumbnailGeometry geometry;
    geometry.layout({900, 300}, {}, {});
    EXPECT_EQ(geometry.scrollToShow(0, 500, 10), 0);
    EXPECT_EQ(geometry.scrollToShow(2, 0, 10), 0);
    // Item 5's frame ends at 5 * 276 + 266: the row scrolls so its whole frame lies in the
    // 880-pixel item area.
    EXPECT_EQ(geometry.scrollToShow(5, 0, 10), 5 * 276 + 266 - 880);
    EXPECT_EQ(geometry.scrollToShow(5, 5 * 276 + 266 - 880, 10), 5 * 276 + 266 - 880);
    // With buttons the item area is narrower, and so is what shows.
    geometry.layout({900, 300}, {20, 40}, {20, 40});
    EXPECT_EQ(geometry.scrollToShow(5, 0, 10), 5 * 276 + 266 - 840);
    EXPECT_EQ(geometry.getVisibleEnd(5 * 276 + 266 - 840, 10), 6);
    EXPECT_EQ(geometry.scrollToShow(12, 0, 10), 0);
}

TEST(ThumbnailGeometry, SizesOfAWrongTypeAreClampedSoThePitchIsAtLeastOne)
{
    ThumbnailGeometry geometry;
    ThumbnailGeometry::Sizes sizes;
    sizes.thumbnailWidth = -1;
    sizes.thumbnailHeight = -1;
    sizes.selectionFrame = -1;
    sizes.imageSpacing = -1;
    sizes.labelHeight = -1;
    sizes.outerFrame = -1;
    sizes.buttonToImage = -1;
    EXPECT_FALSE(geometry.setSizes(sizes));
    EXPECT_EQ(geometry.getItemPitch(), 1);
    geometry.layout({900, 300}, {}, {});
    EXPECT_EQ(geometry.getVisibleEnd(0, 5000), 900);
    EXPECT_EQ(geometry.getMaximumScroll(5000), 4999 - 900);
    sizes = {};
    sizes.thumbnailWidth = 0x7FFFFFFF;
    EXPECT_FALSE(geometry.setSizes(sizes));
    EXPECT_EQ(geometry.getSizes().thumbnailWidth, ThumbnailGeometry::kMaximumSide);
    EXPECT_TRUE(geometry.setSizes(ThumbnailGeometry::Sizes{}));
}

// ---- The widget ---------------------------------------------------------------------------

// A clock that moves only when told, or by step at every reading.
class FakeClock : public WXUtils::ScrollClock {
public:
    std::int64_t nowMicroseconds() override
    {
        now += step;
        return now;
    }
    std::int64_t now = 1'700'000'000'000'000;
    std::int64_t step = 0;
};

class Recorder : public KVApp::ThumbnailStripEventHandler {
public:
    void handleVisibleRangeChanged(KVApp::ThumbnailStrip&) override
    {
        ++rangeChanges;
        // The owner's work for a new visible range, as long as it takes on a slow machine.
        if (rangeChangeCost.count() > 0)
            std::this_thread::sleep_for(rangeChangeCost);
    }
    void handleItemSelected(KVApp::ThumbnailStrip&, std::int32_t index) override { selected.push_back(index); }
    void handleItemCheckToggled(KVApp::ThumbnailStrip&, std::int32_t index) override { toggled.push_back(index); }
    void handleItemHovered(KVApp::ThumbnailStrip&, std::int32_t index) override { hovered.push_back(index); }
    bool validateItemLabel(KVApp::ThumbnailStrip&, std::int32_t, const std::string& text) override
    {
        return text.find('/') == std::string::npos && !text.empty();
    }
    void handleItemLabelChanged(KVApp::ThumbnailStrip&, std::int32_t index) override { renamed.push_back(index); }
    void clear()
    {
        rangeChanges = 0;
        selected.clear();
        toggled.clear();
        hovered.clear();
        renamed.clear();
    }
    int rangeChanges = 0;
    std::chrono::milliseconds rangeChangeCost{0};
    std::vector<std::int32_t> selected, toggled, hovered, renamed;
};

wxBitmap solid(int width, int height, const wxColour& colour)
{
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), colour.Red(), colour.Green(), colour.Blue());
    return wxBitmap(image);
}

class StripTest : public testing::Test {
protected:
    StripTest()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "strip", wxDefaultPosition, wxSize(1000, 400));
        // A panel between: a frame would stretch its only child over the whole client area.
        auto* holder = new wxPanel(frame);
        strip = new WXThumbnails(holder);
        strip->setClock(&clock);
        strip->SetSize(0, 0, 900, 300);
        frame->Show();
        pumpUntil([this] { return isOnScreen(*strip) && strip->GetClientSize().GetWidth() == 900; });
        strip->setEventHandler(&recorder);
    }
    ~StripTest() override
    {
        strip->setEventHandler(nullptr);
        frame->Destroy();
        settle(20);
    }
    void fill(int count)
    {
        for (int i = 0; i < count; ++i)
            strip->insertItem(strip->getItemCount(), "IMG_" + std::to_string(1000 + i) + ".JPG");
    }
    // A point inside item i's part (client coordinates), given the present scroll.
    wxPoint pointOf(int index, int part)
    {
        const ThumbnailGeometry& g = strip->getGeometry();
        const ThumbnailGeometry::Rect frameRect = g.getFrameRect(index, strip->getScrollPosition());
        ThumbnailGeometry::Rect inner = part == 4 ? g.getImageRect() : part == 5 ? g.getLabelRect()
                                        : part == 6 ? g.getCheckboxRect() : ThumbnailGeometry::Rect{0, 0, 2, 2};
        return wxPoint(frameRect.x + inner.x + inner.width / 2, frameRect.y + inner.y + inner.height / 2);
    }

    wxFrame* frame = nullptr;
    WXThumbnails* strip = nullptr;
    FakeClock clock;
    Recorder recorder;
};

TEST_F(StripTest, ButtonImagesAreDisabledAtBothEndsAndAHeldButtonScrollsAtItsSpeed)
{
    const wxColour disabled(200, 0, 200);
    strip->setLeftButtonBitmaps(solid(20, 40, *wxRED), solid(20, 40, *wxGREEN), solid(20, 40, *wxBLUE),
                                solid(20, 40, disabled));
    strip->setRightButtonBitmaps(solid(20, 40, *wxRED), solid(20, 40, *wxGREEN), solid(20, 40, *wxBLUE),
                                 solid(20, 40, disabled));
    fill(10);
    EXPECT_EQ(strip->getItemAreaSize().GetWidth(), 900);
    // Between the buttons: 900 - 2 x (5 + 20 + 5).
    const ThumbnailGeometry::Rect itemArea = strip->getGeometry().getItemAreaRect();
    ASSERT_EQ(itemArea.width, 840);
    const std::int32_t maximum = 9 * 276 + 266 - 840;
    EXPECT_EQ(strip->getMaximumScroll(), maximum);
    EXPECT_EQ(strip->getVisibleEnd(), 4);
    EXPECT_EQ(strip->getLeftButtonImage(), WXThumbnails::biDisabled);
    EXPECT_EQ(strip->getRightButtonImage(), WXThumbnails::biNormal);
    // The back buffer shows the disabled left button and the normal right one.
    const wxImage shown = strip->render().ConvertToImage();
    const ThumbnailGeometry::Rect left = strip->getGeometry().getLeftButtonRect();
    const ThumbnailGeometry::Rect right = strip->getGeometry().getRightButtonRect();
    EXPECT_TRUE(near(pixel(shown, left.x + 5, left.y + 5), {200, 0, 200}, 2)) << text(pixel(shown, left.x + 5, left.y + 5));
    EXPECT_TRUE(near(pixel(shown, right.x + 5, right.y + 5), {255, 0, 0}, 2)) << text(pixel(shown, right.x + 5, right.y + 5));

    strip->setScrollPosition(5000);
    EXPECT_EQ(strip->getScrollPosition(), maximum);
    EXPECT_EQ(strip->getLeftButtonImage(), WXThumbnails::biNormal);
    EXPECT_EQ(strip->getRightButtonImage(), WXThumbnails::biDisabled);
    EXPECT_EQ(strip->getScrollBar()->GetThumbPosition(), maximum);
    // At the end the last frame lies wholly inside the item area, clear of the right button.
    const ThumbnailGeometry::Rect last = strip->getGeometry().getFrameRect(9, strip->getScrollPosition());
    EXPECT_GE(last.x, itemArea.x);
    EXPECT_EQ(last.x + last.width, itemArea.x + itemArea.width);
    EXPECT_TRUE(strip->isItemVisible(*strip->item(9)));
    strip->setScrollPosition(0);

    // Holding the right button for 0.5 s at 1000 pixels per second, ticking every 5 ms.
    strip->setScrollSpeed(1000);
    recorder.clear();
    strip->pressAt(wxPoint(right.x + 5, right.y + 5));
    EXPECT_TRUE(strip->isScrollTimerRunning());
    EXPECT_EQ(strip->getPressed(), (Hit{2, 0}));
    for (int tick = 0; tick < 100; ++tick) {
        clock.now += 5'000;
        strip->scrollTick();
    }
    EXPECT_EQ(strip->getScrollPosition(), 500);
    EXPECT_GE(recorder.rangeChanges, 1);
    for (int tick = 0; tick < 100; ++tick) {
        clock.now += 50'000;
        strip->scrollTick();
    }
    EXPECT_EQ(strip->getScrollPosition(), maximum) << "clamped at the end";
    strip->releaseAt(wxPoint(right.x + 5, right.y + 5));
    EXPECT_FALSE(strip->isScrollTimerRunning());
    EXPECT_EQ(strip->getPressed(), Hit{});
}

// The scroll buttons with plain images; the right one's rectangle.
ThumbnailGeometry::Rect givePlainScrollButtons(WXThumbnails& strip)
{
    const wxBitmap image = solid(20, 40, *wxRED);
    strip.setLeftButtonBitmaps(image, image, image, image);
    strip.setRightButtonBitmaps(image, image, image, image);
    strip.render();
    return strip.getGeometry().getRightButtonRect();
}

// A busy machine can hold up the GUI thread between two ticks of a held button, or deliver
// the release late: the tick after the wait moves the row by a tenth of a second's worth at
// most, never by the whole wait, and the ticks on either side keep the branded speed.
TEST_F(StripTest, ATickAfterAStallMovesAHeldButtonByOneStepNotByTheStall)
{
    fill(40);
    const ThumbnailGeometry::Rect right = givePlainScrollButtons(*strip);
    strip->setScrollSpeed(400);
    strip->pressAt(wxPoint(right.x + 5, right.y + 5));
    ASSERT_EQ(strip->getPressed(), (Hit{2, 0}));
    struct Tick {
        std::int64_t afterMilliseconds;
        std::int32_t position;
    };
    const Tick ticks[] = {
        {5, 2},     {5, 4},     // 400 pixels per second
        {95, 42},               // late, but within a tenth of a second: all of it counts
        {2000, 82},             // two seconds without a tick count as a tenth
        {5, 84},    {100, 124}, // and the speed is kept after it
        {30000, 164},
    };
    for (const Tick& tick : ticks) {
        clock.now += tick.afterMilliseconds * 1000;
        strip->scrollTick();
        EXPECT_EQ(strip->getScrollPosition(), tick.position) << "after " << tick.afterMilliseconds << " ms";
    }
    // A release that comes late moves nothing more; the next press starts afresh.
    strip->releaseAt(wxPoint(right.x + 5, right.y + 5));
    clock.now += 3'000'000;
    strip->scrollTick();
    EXPECT_EQ(strip->getScrollPosition(), 164);
    strip->pressAt(wxPoint(right.x + 5, right.y + 5));
    clock.now += 3'000'000;
    strip->scrollTick();
    EXPECT_EQ(strip->getScrollPosition(), 204);
    strip->releaseAt(wxPoint(right.x + 5, right.y + 5));
}

// On a machine where one tick of a held button takes longer than the timer's period, the
// next tick still waits its period: the toolkit's queue empties between ticks, so repaints,
// idle work and whatever else waits on the GUI thread get their turn while the button is
// held, not only once the row has reached its end.
TEST_F(StripTest, TicksThatTakeLongerThanTheirPeriodLeaveTheGuiThreadATurnBetweenThem)
{
    fill(30);
    const ThumbnailGeometry::Rect right = givePlainScrollButtons(*strip);
    strip->setScrollSpeed(1000);
    // Every tick moves the row (20 ms at every reading of the clock) and then takes 10 ms.
    clock.step = 20'000;
    recorder.rangeChangeCost = std::chrono::milliseconds(10);
    recorder.clear();
    strip->pressAt(wxPoint(right.x + 5, right.y + 5));
    ASSERT_TRUE(pumpUntil([this] { return recorder.rangeChanges >= 5; }, 60000));
    const std::int32_t seen = strip->getScrollPosition();
    strip->releaseAt(wxPoint(right.x + 5, right.y + 5));
    clock.step = 0;
    EXPECT_LT(seen, strip->getMaximumScroll() / 2)
        << "the queue first emptied after " << recorder.rangeChanges << " ticks, at " << seen << " of "
        << strip->getMaximumScroll();
    EXPECT_FALSE(strip->isScrollTimerRunning());
}

TEST_F(StripTest, InsertionAndRemovalAroundTheVisibleRangeKeepTheItemsOnScreenAndReportTheSelection)
{
    fill(12);
    strip->setScrollPosition(5 * 276);
    EXPECT_EQ(strip->getFirstVisibleIndex(), 5);
    EXPECT_EQ(strip->getVisibleEnd(), 9);
    strip->setSelection(6);
    const std::string shownFirst = strip->getItem(5)->getLabel();
    recorder.clear();

    strip->insertItem(0, "new.jpg");
    EXPECT_EQ(strip->getScrollPosition(), 6 * 276);
    EXPECT_EQ(strip->getItem(strip->getFirstVisibleIndex())->getLabel(), shownFirst);
    EXPECT_EQ(strip->getSelection(), 7);
    EXPECT_EQ(recorder.selected, std::vector<std::int32_t>{7});
    for (int i = 0; i < strip->getItemCount(); ++i)
        EXPECT_EQ(strip->getItem(i)->getIndex(), i);

    // Appending past the visible range moves nothing.
    strip->insertItem(100, "last.jpg");
    EXPECT_EQ(strip->getItem(strip->getItemCount() - 1)->getLabel(), "last.jpg");
    EXPECT_EQ(strip->getScrollPosition(), 6 * 276);

    recorder.clear();
    strip->removeItem(0);
    EXPECT_EQ(strip->getScrollPosition(), 5 * 276);
    EXPECT_EQ(strip->getSelection(), 6);
    EXPECT_EQ(recorder.selected, std::vector<std::int32_t>{6});
    recorder.clear();
    strip->removeItem(6);
    EXPECT_EQ(strip->getSelection(), -1);
    EXPECT_EQ(recorder.selected, std::vector<std::int32_t>{-1});
}

TEST_F(StripTest, KeysSelectToggleAndStartEditing)
{
    // End with no items: the index clamps to -1, which is the selection already.
    EXPECT_TRUE(strip->handleKey(WXK_END));
    EXPECT_TRUE(recorder.selected.empty());
    fill(6);
    struct Case {
        int key;
        std::int32_t selection;
    };
    const Case cases[] = {{WXK_HOME, 0}, {WXK_RIGHT, 1}, {WXK_RIGHT, 2}, {WXK_LEFT, 1}, {WXK_LEFT, 0},
                          {WXK_LEFT, 0}, {WXK_END, 5},   {WXK_RIGHT, 5}};
    for (const Case& c : cases) {
        strip->handleKey(c.key);
        EXPECT_EQ(strip->getSelection(), c.selection) << c.key;
    }
    EXPECT_EQ(recorder.selected, (std::vector<std::int32_t>{0, 1, 2, 1, 0, 5}));
    EXPECT_TRUE(strip->getFirstVisibleIndex() <= 5 && 5 < strip->getVisibleEnd()) << "the last item was scrolled in";
    {
        // End brings the last frame wholly into the item area.
        const ThumbnailGeometry::Rect area = strip->getGeometry().getItemAreaRect();
        const ThumbnailGeometry::Rect last = strip->getGeometry().getFrameRect(5, strip->getScrollPosition());
        EXPECT_TRUE(last.x >= area.x && last.x + last.width <= area.x + area.width)
            << last.x << "+" << last.width << " in " << area.x << "+" << area.width;
    }

    EXPECT_TRUE(strip->item(5)->isChecked());
    strip->handleKey(WXK_SPACE);
    EXPECT_FALSE(strip->item(5)->isChecked());
    EXPECT_EQ(recorder.toggled, std::vector<std::int32_t>{5});
    strip->setCheckboxesShown(false);
    strip->handleKey(WXK_SPACE);
    EXPECT_FALSE(strip->item(5)->isChecked()) << "no check boxes, nothing to toggle";
    EXPECT_EQ(recorder.toggled.size(), 1u);

    strip->handleKey(WXK_F2);
    EXPECT_TRUE(strip->isEditing());
    EXPECT_EQ(strip->getEditingIndex(), 5);
    strip->cancelEditing();
    EXPECT_FALSE(strip->getEditor()->IsShown());
}

TEST_F(StripTest, ClicksSelectToggleAndMissTheGap)
{
    fill(4);
    strip->pressAt(pointOf(1, 4));
    strip->releaseAt(pointOf(1, 4));
    EXPECT_EQ(strip->getSelection(), 1);
    recorder.clear();

    // The gap between frames 0 and 1: nothing happens, not even a hover report.
    const ThumbnailGeometry::Rect frame0 = strip->getGeometry().getFrameRect(0, 0);
    strip->moveTo(wxPoint(frame0.x + 270, frame0.y + 50));
    strip->pressAt(wxPoint(frame0.x + 270, frame0.y + 50));
    EXPECT_EQ(strip->getSelection(), 1);
    EXPECT_TRUE(recorder.selected.empty());
    EXPECT_EQ(recorder.hovered, std::vector<std::int32_t>{-1}) << "leaving item 1 for the gap";

    strip->pressAt(pointOf(2, 6));
    EXPECT_FALSE(strip->item(2)->isChecked());
    EXPECT_EQ(recorder.toggled, std::vector<std::int32_t>{2});
    EXPECT_EQ(strip->getSelection(), 1) << "a check box click does not select";

    strip->setCheckboxesShown(false);
    strip->pressAt(pointOf(3, 6));
    EXPECT_TRUE(strip->item(3)->isChecked());
    EXPECT_EQ(strip->getSelection(), 3) << "hidden check boxes: the click selects";

    recorder.clear();
    strip->moveTo(pointOf(1, 5));
    EXPECT_EQ(recorder.hovered, std::vector<std::int32_t>{1});
}

TEST_F(StripTest, EditingALabelSelectsTheNameValidatesAndCancelsOnAClickElsewhere)
{
    strip->insertItem(0, "IMG_0001.JPG");
    strip->insertItem(1, "README");
    strip->insertItem(2, "notes.txt");

    // A click on a label selects the item and starts editing once the click is processed.
    strip->pressAt(pointOf(0, 5));
    EXPECT_EQ(strip->getSelection(), 0);
    ASSERT_TRUE(pumpUntil([this] { return strip->isEditing(); }));
    wxTextCtrl* editor = strip->getEditor();
    EXPECT_TRUE(editor->IsShown());
    EXPECT_EQ(editor->GetStringSelection(), "IMG_0001");

    // A refused name shows in the invalid-name colour; Enter closes without storing.
    editor->SetValue("bad/name.JPG");
    EXPECT_EQ(editor->GetForegroundColour(), strip->getAppearance().labelInvalidName);
    strip->completeEditing();
    EXPECT_FALSE(strip->isEditing());
    EXPECT_FALSE(editor->IsShown());
    EXPECT_EQ(strip->getItem(0)->getLabel(), "IMG_0001.JPG");
    EXPECT_TRUE(recorder.renamed.empty());

    // An accepted name is stored and reported.
    strip->startEditing(0);
    editor->SetValue("Beach.JPG");
    EXPECT_NE(editor->GetForegroundColour(), strip->getAppearance().labelInvalidName);
    strip->completeEditing();
    EXPECT_EQ(strip->getItem(0)->getLabel(), "Beach.JPG");
    EXPECT_EQ(recorder.renamed, std::vector<std::int32_t>{0});

    // Without a dot the whole label is selected.
    strip->startEditing(1);
    EXPECT_EQ(editor->GetStringSelection(), "README");
    // A click on another item cancels: the label keeps its text.
    editor->SetValue("CHANGED");
    strip->pressAt(pointOf(2, 4));
    EXPECT_FALSE(strip->isEditing());
    EXPECT_EQ(strip->getItem(1)->getLabel(), "README");
    EXPECT_EQ(strip->getSelection(), 2);
}

// A mark (a find not verified) lies on a band along the foot of the picture, in the
// label's colours: the label keeps the name alone, and the mark never runs past the picture,
// at any font size: whole where it fits, cut with "..." where not.
TEST_F(StripTest, AMarkLiesWithinThePictureWholeOrCutToItsWidth)
{
    fill(2);
    const wxImage plain = strip->render().ConvertToImage();
    static_cast<WXUtils::WXThumbnailsItem*>(strip->getItem(0))->setMark("not verified");
    const wxImage marked = strip->render().ConvertToImage();
    const ThumbnailGeometry& g = strip->getGeometry();
    const auto changedIn = [&](int index, const ThumbnailGeometry::Rect& part) {
        const ThumbnailGeometry::Rect frameRect = g.getFrameRect(index, strip->getScrollPosition());
        int changed = 0;
        for (int y = part.y; y < part.y + part.height; ++y)
            for (int x = part.x; x < part.x + part.width; ++x) {
                const int px = frameRect.x + x;
                const int py = frameRect.y + y;
                if (px < 0 || py < 0 || px >= plain.GetWidth() || py >= plain.GetHeight())
                    continue;
                changed += plain.GetRed(px, py) != marked.GetRed(px, py) ||
                           plain.GetBlue(px, py) != marked.GetBlue(px, py);
            }
        return changed;
    };
    const ThumbnailGeometry::Rect image = g.getImageRect();
    EXPECT_GT(changedIn(0, {image.x, image.y + image.height * 3 / 4, image.width, image.height / 4}), 0);
    EXPECT_EQ(changedIn(0, {image.x, image.y, image.width, image.height / 2}), 0);
    EXPECT_EQ(changedIn(0, g.getLabelRect()), 0) << "the label stays the name alone";
    EXPECT_EQ(changedIn(1, image), 0);

    wxBitmap canvas(10, 10);
    wxMemoryDC dc(canvas);
    const wxString longMark = wxString::FromUTF8("nicht geprüft, ein Vermerk, der länger ist als das Bild");
    for (const int points : {9, 18}) {
        dc.SetFont(wxFont(wxFontInfo(points)));
        for (const int width : {40, 90, 200}) {
            const wxString shown = WXThumbnails::fitMark(dc, longMark, width);
            EXPECT_LE(dc.GetTextExtent(shown).GetWidth(), width) << points << " pt, " << width;
            EXPECT_NE(shown, longMark);
        }
        EXPECT_EQ(WXThumbnails::fitMark(dc, "not verified", 1000), "not verified");
    }
}

TEST(ThumbnailStripDeathTest, TheStripAbortsOffTheGuiThread)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "strip");
    WXThumbnails* strip = new WXThumbnails(new wxPanel(frame));
    EXPECT_DEATH(
        {
            std::thread worker([&] { strip->insertItem(0, "IMG_0001.JPG"); });
            worker.join();
        },
        "WXThumbnails::insertItem called outside the GUI thread");
    frame->Destroy();
}

} // namespace
