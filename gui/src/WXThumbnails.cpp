/*
 * A horizontal strip of thumbnails with scroll buttons, a scroll bar, optional checkboxes and
 * labels edited in place. ThumbnailGeometry answers where things are and what lies under a point;
 * the strip keeps the scroll position, selection, hover, pressed part and edited index, and tells
 * m_handler of changes. Changes set m_needsRedraw and ask for a repaint, and the next paint event
 * renders into m_buffer and copies it to the window. Scrolling goes through setScrollPosition,
 * which keeps editor, scroll bar and handler in step. m_selected and m_editing are indexes, so
 * inserting or removing items has to shift them.
 */
#include "gui/src/WXThumbnails.h"

#include "core/src/LogEntry.h"
#include "gui/src/FocusCue.h"
#include "gui/src/GuiThread.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "gui/src/WXText.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/scrolbar.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace WXUtils {

// Posted by a press on a label and handled by the strip itself, with the item's index as its
// integer.
wxDEFINE_EVENT(EVT_THUMBNAILS_START_EDITING, wxCommandEvent);

namespace {

constexpr const char* kLogTag = "WXThumbnails";
constexpr int kScrollTimerMilliseconds = 5;
constexpr int kDefaultScrollBarHeight = 16;

ThumbnailGeometry::Size sizeOf(const wxBitmap& bitmap)
{
    return bitmap.IsOk() ? ThumbnailGeometry::Size{bitmap.GetWidth(), bitmap.GetHeight()} : ThumbnailGeometry::Size{};
}

wxRect toRect(const ThumbnailGeometry::Rect& rect)
{
    return wxRect(rect.x, rect.y, rect.width, rect.height);
}

bool isItemPart(std::int32_t part)
{
    // Rests on the order of the enumeration: the item parts must stay together, from ptItemFrame
    // to ptItemCheckbox.
    return part >= ThumbnailGeometry::ptItemFrame && part <= ThumbnailGeometry::ptItemCheckbox;
}

bool isScrollButton(std::int32_t part)
{
    return part == ThumbnailGeometry::ptLeftButton || part == ThumbnailGeometry::ptRightButton;
}

const wxBitmap& noBitmap()
{
    // Callers receive a reference, so the empty bitmap has to outlive the call.
    static const wxBitmap none;
    return none;
}

} // namespace

// ---- Items ------------------------------------------------------------------------------

WXThumbnailsItem::WXThumbnailsItem(const std::string& label, WXThumbnails& strip, std::int32_t index)
    : m_index(index), m_strip(strip), m_label(label), m_displayLabel(fromUtf8(label))
{
}

void WXThumbnailsItem::setBitmap(const KVApp::ScanBitmapRef& bitmap)
{
    // Compares the references, not the pictures, so setting the same bitmap again costs no
    // repaint.
    if (bitmap == m_bitmap)
        return;
    m_bitmap = bitmap;
    // An item out of view only stores its picture; scrolling it into view marks the strip for
    // redrawing anyway.
    if (m_strip.isItemVisible(*this)) {
        m_strip.markDirty();
        m_strip.redraw();
    }
}

const wxBitmap& WXThumbnailsItem::getBitmap() const
{
    // A null reference and a bitmap of another class both end as the empty bitmap, which drawItem
    // leaves out.
    const auto* shown = dynamic_cast<const WXScanBitmap*>(m_bitmap.get());
    return shown ? shown->bitmap : noBitmap();
}

void WXThumbnailsItem::setMark(const std::string& mark)
{
    const wxString text = fromUtf8(mark);
    if (text == m_mark)
        return;
    m_mark = text;
    if (m_strip.isItemVisible(*this)) {
        m_strip.markDirty();
        m_strip.redraw();
    }
}

void WXThumbnailsItem::setName(const std::string& label)
{
    m_label = label;
    m_displayLabel = fromUtf8(label);
    if (m_strip.isItemVisible(*this)) {
        m_strip.markDirty();
        m_strip.redraw();
    }
}

void WXThumbnailsItem::setChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    if (m_strip.areCheckboxesShown() && m_strip.isItemVisible(*this)) {
        m_strip.markDirty();
        m_strip.redraw();
    }
}

// ---- Strip ------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(WXThumbnails, wxPanel)
    EVT_PAINT(WXThumbnails::onPaint)
    EVT_ERASE_BACKGROUND(WXThumbnails::onEraseBackground)
    EVT_SIZE(WXThumbnails::onSize)
    EVT_LEFT_DOWN(WXThumbnails::onLeftDown)
    EVT_LEFT_DCLICK(WXThumbnails::onLeftDown)
    EVT_LEFT_UP(WXThumbnails::onLeftUp)
    EVT_MOTION(WXThumbnails::onMotion)
    EVT_LEAVE_WINDOW(WXThumbnails::onLeave)
    EVT_KEY_DOWN(WXThumbnails::onKeyDown)
    EVT_SET_FOCUS(WXThumbnails::onFocusChanged)
    EVT_KILL_FOCUS(WXThumbnails::onFocusChanged)
    EVT_SCROLL(WXThumbnails::onScroll)
wxEND_EVENT_TABLE()

WXThumbnails::WXThumbnails(wxWindow* parent) : m_scrollTimer(this)
{
    requireGuiThread("WXThumbnails");
    // The geometry gets its sizes before Create, because creating the window can already bring
    // size events that lay the strip out. It is repeated below, once the window's font is known.
    updateMetrics();
    m_needsRedraw = true;
    // Tells the toolkit that the paint handler covers the whole window, so the background is not
    // cleared first and does not flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, kWindowId, wxDefaultPosition, wxDefaultSize,
           wxBORDER_NONE | wxTAB_TRAVERSAL | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE, "panel");
    Bind(wxEVT_TIMER, &WXThumbnails::onTimer, this, m_scrollTimer.GetId());
    m_scrollBar = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL,
                                  wxDefaultValidator, "scrollBar");
    m_editor = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxBORDER_NONE | wxWANTS_CHARS | wxTE_PROCESS_ENTER, wxDefaultValidator, "text");
    m_editor->Bind(wxEVT_KILL_FOCUS, &WXThumbnails::onEditorFocusLost, this);
    m_editor->Bind(wxEVT_KEY_DOWN, &WXThumbnails::onEditorKey, this);
    m_editor->Bind(wxEVT_TEXT, &WXThumbnails::onEditorText, this);
    m_editor->Bind(wxEVT_TEXT_ENTER, &WXThumbnails::onEditorEnter, this);
    m_editor->Hide();
    // The strip is one Tab stop: its scroll bar and editor are not stops of their own.
    m_scrollBar->DisableFocusFromKeyboard();
    SetCanFocus(true);
    m_appearance.font = GetFont();
    updateMetrics();
    layoutScrollBar();
    syncScrollBar();
    Bind(EVT_THUMBNAILS_START_EDITING, &WXThumbnails::onStartEditing, this);
}

WXThumbnails::~WXThumbnails()
{
    // The timer and the handler are let go first, so nothing calls back into the owner while the
    // strip is taken apart. The items hold a reference to the strip and must not outlive it.
    m_scrollTimer.Stop();
    m_handler = nullptr;
    m_items.clear();
}

std::int32_t WXThumbnails::getScreenWidth() const
{
    const int display = wxDisplay::GetFromWindow(this);
    // A window that is on no display is measured against the first one.
    const wxDisplay screen(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display));
    return screen.GetGeometry().GetWidth();
}

// Gives null for an index outside the row, including -1, so callers that take an index from an
// event or a handler must test the result.
WXThumbnailsItem* WXThumbnails::item(std::int32_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

void WXThumbnails::updateMetrics()
{
    // The warning is given once per appearance: setAppearance clears the flag, and later calls
    // with the same sizes stay quiet.
    if (!m_geometry.setSizes(m_appearance.sizes) && !m_sizesLogged) {
        // Branding values of a wrong type read -1: they count as 0 so that nothing divides
        // by zero or overflows.
        m_sizesLogged = true;
        KV_LOG(kLogTag, Log::kWarning) << "thumbnail sizes out of range were clamped; item pitch "
                                       << m_geometry.getItemPitch();
    }
    m_labelTextHeight = 8;
    if (m_appearance.font.IsOk()) {
        // Text can be measured only through a device context, so a bitmap of one pixel serves as
        // its surface. Without a valid font the height stays at 8.
        wxBitmap probe(1, 1, 32);
        wxMemoryDC dc(probe);
        dc.SetFont(m_appearance.font);
        m_labelTextHeight = dc.GetTextExtent("Xy").GetHeight();
    }
}

wxSize WXThumbnails::getItemAreaSize() const
{
    const wxSize client = GetClientSize();
    // The bar is missing while the window is being created; the whole client height then counts as
    // item area.
    const int bar = m_scrollBar ? m_scrollBar->GetSize().GetHeight() : 0;
    return wxSize(client.GetWidth(), std::max(client.GetHeight() - bar, 0));
}

void WXThumbnails::layoutStrip()
{
    const wxSize area = getItemAreaSize();
    m_geometry.layout({area.GetWidth(), area.GetHeight()}, sizeOf(m_leftImages[biNormal]),
                      sizeOf(m_rightImages[biNormal]));
}

void WXThumbnails::layoutScrollBar()
{
    if (!m_scrollBar)
        return;
    const wxSize client = GetClientSize();
    const int height = m_scrollBar->GetBestSize().GetHeight();
    m_scrollBar->SetSize(0, std::max(client.GetHeight() - height, 0), client.GetWidth(), height);
    layoutStrip();
}

void WXThumbnails::syncScrollBar()
{
    if (!m_scrollBar)
        return;
    // One thumb position per pixel, 0 to the maximum: GTK's scroll bar stops its thumb at
    // the range less the thumb size, so the range holds one page more than the maximum.
    const int page = std::max(m_geometry.getItemAreaRect().width, 1);
    // With an area 500 wide and a maximum scroll of 300 the range is 800, and the thumb stops at
    // 800 - 500 = 300.
    const int range = getMaximumScroll() + page;
    if (m_scrollBar->GetThumbPosition() != m_scrollPosition || m_scrollBar->GetRange() != range ||
        m_scrollBar->GetPageSize() != page) {
        m_scrollBar->SetScrollbar(m_scrollPosition, page, range, page, false);
        m_scrollBar->Refresh();
    }
}

std::int32_t WXThumbnails::getMaximumScroll() const
{
    return m_geometry.getMaximumScroll(getItemCount());
}

std::int32_t WXThumbnails::getFirstVisibleIndex() const
{
    return m_geometry.getFirstVisibleIndex(m_scrollPosition);
}

std::int32_t WXThumbnails::getVisibleEnd() const
{
    return m_geometry.getVisibleEnd(m_scrollPosition, getItemCount());
}

bool WXThumbnails::isItemVisible(const WXThumbnailsItem& entry) const
{
    // The end is exclusive: with a first index of 2 and an end of 5, items 2, 3 and 4 are in view.
    return entry.getIndex() >= getFirstVisibleIndex() && entry.getIndex() < getVisibleEnd();
}

void WXThumbnails::redraw()
{
    // Only asks for a paint event. Without m_needsRedraw set as well, that event copies the old
    // buffer again.
    Refresh(false);
}

void WXThumbnails::setAppearance(const WXThumbnailsAppearance& appearance)
{
    requireGuiThread("WXThumbnails::setAppearance");
    m_appearance = appearance;
    m_sizesLogged = false;
    updateMetrics();
    layoutStrip();
    syncScrollBar();
    m_needsRedraw = true;
    redraw();
}

void WXThumbnails::setLeftButtonBitmaps(const wxBitmap& normal, const wxBitmap& hover, const wxBitmap& pushing,
                                        const wxBitmap& disabled)
{
    m_leftImages = {normal, hover, pushing, disabled};
    layoutStrip();
    m_needsRedraw = true;
    redraw();
}

void WXThumbnails::setRightButtonBitmaps(const wxBitmap& normal, const wxBitmap& hover, const wxBitmap& pushing,
                                         const wxBitmap& disabled)
{
    m_rightImages = {normal, hover, pushing, disabled};
    layoutStrip();
    m_needsRedraw = true;
    redraw();
}

void WXThumbnails::setCheckboxBitmaps(const wxBitmap& normalUnchecked, const wxBitmap& normalChecked,
                                      const wxBitmap& hoverUnchecked, const wxBitmap& hoverChecked)
{
    m_checkboxImages = {normalUnchecked, normalChecked, hoverUnchecked, hoverChecked};
    m_needsRedraw = true;
    redraw();
}

void WXThumbnails::setCheckboxesShown(bool shown)
{
    m_checkboxesShown = shown;
    m_needsRedraw = true;
    redraw();
}

wxSize WXThumbnails::DoGetBestSize() const
{
    const ThumbnailGeometry::Sizes& s = m_geometry.getSizes();
    const int left = m_leftImages[biNormal].IsOk() ? m_leftImages[biNormal].GetWidth() : 0;
    // The layout may ask before the scroll bar exists, and a fixed height stands in for it.
    const int bar = m_scrollBar ? m_scrollBar->GetBestSize().GetHeight() : kDefaultScrollBarHeight;
    return wxSize(left + 2 * s.selectionFrame + 2 * s.outerFrame + 2 * s.buttonToImage + s.thumbnailWidth,
                  s.labelHeight + 2 * (s.outerFrame + s.selectionFrame) + s.thumbnailHeight + bar);
}

// ---- Items in and out ---------------------------------------------------------------------

KVApp::ThumbnailStripItem* WXThumbnails::insertItem(std::int32_t index, const std::string& label)
{
    return insertThumbnail(index, label);
}

void WXThumbnails::renumberFrom(std::size_t index)
{
    for (std::size_t i = index; i < m_items.size(); ++i)
        m_items[i]->m_index = static_cast<std::int32_t>(i);
}

WXThumbnailsItem* WXThumbnails::insertThumbnail(std::int32_t index, const std::string& label)
{
    requireGuiThread("WXThumbnails::insertItem");
    // An index outside the row is pulled in: below 0 inserts at the front, beyond the count
    // appends.
    index = std::clamp(index, 0, getItemCount());
    auto created = std::make_unique<WXThumbnailsItem>(label, *this, index);
    WXThumbnailsItem* entry = created.get();
    m_items.insert(m_items.begin() + index, std::move(created));
    KV_LOG(kLogTag, Log::kDebug) << "insertItem " << index << " DN '" << label << "'";
    renumberFrom(static_cast<std::size_t>(index) + 1);
    // The edited item has moved one place to the right. When nothing is edited, -1 is below any
    // index and stays.
    if (m_editing >= index)
        ++m_editing;
    // Must follow the insertion, because setSelection clamps to the present count. With 3 items, 2
    // selected and an insertion at 0, it is asked for 3 and the count is 4; with the old count of
    // 3 it would clamp back to 2 and change nothing.
    if (m_selected >= index && m_selected >= 0)
        setSelection(m_selected + 1);
    if (index >= getFirstVisibleIndex()) {
        if (index < getVisibleEnd()) {
            m_needsRedraw = true;
            redraw();
        }
    } else {
        // An item added before the visible range pushes the others right, so the view follows by
        // one pitch and the same pictures stay in place: with a pitch of 100, position 250 becomes
        // 350.
        setScrollPosition(std::int64_t{m_scrollPosition} + getItemPitch());
    }
    // Needed even if the position did not move, as the longer row changes the maximum.
    syncScrollBar();
    if (m_editing >= 0)
        positionEditor();
    return entry;
}

void WXThumbnails::removeItem(std::int32_t index)
{
    requireGuiThread("WXThumbnails::removeItem");
    if (index < 0 || index >= getItemCount())
        return;
    KV_LOG(kLogTag, Log::kDebug) << "removeItem " << index;
    // Settled before the erase, while the index still names the item being edited.
    if (m_editing == index)
        cancelEditing();
    else if (m_editing > index)
        --m_editing;
    m_items.erase(m_items.begin() + index);
    renumberFrom(static_cast<std::size_t>(index));
    // Removing the selected item leaves nothing selected instead of passing the selection to a
    // neighbour. Otherwise the same item stays selected under its new number, which the handler is
    // told.
    if (index == m_selected)
        setSelection(-1);
    else if (index < m_selected)
        setSelection(m_selected - 1);
    // The mirror of insertion: a removal before the view moves the position back by one pitch. The
    // extra 1 below covers a removed last item: with 5 items all in view, taking out index 4
    // leaves an end of 4, and 4 < 5 still redraws.
    if (index < getFirstVisibleIndex()) {
        setScrollPosition(std::int64_t{m_scrollPosition} - getItemPitch());
    } else if (index < getVisibleEnd() + 1) {
        m_needsRedraw = true;
        redraw();
    }
    // A shorter row may scroll less far.
    if (m_scrollPosition > getMaximumScroll())
        setScrollPosition(m_scrollPosition);
    syncScrollBar();
    if (m_editing >= 0)
        positionEditor();
}

// ---- Selection and scrolling --------------------------------------------------------------

void WXThumbnails::setSelection(std::int32_t index)
{
    requireGuiThread("WXThumbnails::setSelection");
    const std::int32_t count = getItemCount();
    // On an empty row the count is 0, so any request ends as -1, which means no selection.
    if (index >= count)
        index = count - 1;
    if (index < 0)
        index = -1;
    if (index == m_selected)
        return;
    // Stored before ensureVisible, since scrolling can call the handler, which should then find
    // the new selection.
    m_selected = index;
    if (index >= 0) {
        ensureVisible(index);
        // Showing the item may have scrolled the row under a resting mouse, so the hover is found
        // afresh. Clearing the pressed part also ends a held scroll, because scrollTick checks it.
        const wxPoint mouse = ScreenToClient(wxGetMousePosition());
        m_pressed = {};
        setHover(m_geometry.hitTest(mouse.x, mouse.y, m_scrollPosition, count));
    }
    if (m_handler)
        m_handler->handleItemSelected(*this, index);
    m_needsRedraw = true;
    redraw();
}

// Scroll bar, held buttons, selection and item changes all arrive here. The position is 64 bits
// wide so that callers can add or subtract a pitch without overflow before the clamp. The handler
// is called last, when editor, bar and stored position agree. An unchanged position returns early
// without updating the bar, so a caller that changed the row's length must do that itself.
void WXThumbnails::setScrollPosition(std::int64_t position)
{
    const std::int32_t clamped =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, getMaximumScroll()));
    if (clamped == m_scrollPosition)
        return;
    m_scrollPosition = clamped;
    // An open editor moves with its item (a scan adds items before the visible range).
    if (m_editing >= 0)
        positionEditor();
    syncScrollBar();
    m_needsRedraw = true;
    redraw();
    if (m_handler)
        m_handler->handleVisibleRangeChanged(*this);
}

void WXThumbnails::ensureVisible(std::int32_t index)
{
    const std::int32_t target = m_geometry.scrollToShow(index, m_scrollPosition, getItemCount());
    if (target != m_scrollPosition)
        setScrollPosition(target);
}

void WXThumbnails::scrollTick()
{
    // A tick that was already due when the button was released does nothing and does not start the
    // timer again.
    if (!isScrollButton(m_pressed.part))
        return;
    const std::int32_t direction = m_pressed.part == ThumbnailGeometry::ptLeftButton ? -1 : 1;
    const std::int64_t now = m_clock->nowMicroseconds();
    m_scrollStartTime = ThumbnailGeometry::heldScrollStart(m_scrollStartTime, m_lastScrollTick, now);
    m_lastScrollTick = now;
    // The target is worked out from where and when the hold began, not added to the present
    // position, so late or uneven ticks do not change the speed.
    setScrollPosition(
        ThumbnailGeometry::heldScrollPosition(m_scrollStartPosition, m_scrollStartTime, now, m_scrollSpeed, direction));
    // Paints at once, so that each step is seen before the next tick is started.
    Update();
    // The next tick is timed from the end of this one: on a machine where a tick takes
    // longer than the period, ticks back to back would hold up every other event of the
    // GUI thread (repaints, idle work) for as long as the button is held.
    if (isScrollButton(m_pressed.part))
        m_scrollTimer.StartOnce(kScrollTimerMilliseconds);
}

// ---- Mouse --------------------------------------------------------------------------------

void WXThumbnails::setHover(ThumbnailGeometry::Hit hover)
{
    if (hover == m_hover)
        return;
    // The handler is told before m_hover changes, and gets -1 when the mouse is over a scroll
    // button or nothing.
    if (m_handler)
        m_handler->handleItemHovered(*this, isItemPart(hover.part) ? hover.index : -1);
    m_hover = hover;
    if (m_editing >= 0)
        updateEditorColour();
    m_needsRedraw = true;
    redraw();
}

void WXThumbnails::setPressed(ThumbnailGeometry::Hit pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    m_needsRedraw = true;
    redraw();
}

// Decides by the part under the mouse: frame and picture select, the label selects and asks for
// editing, the checkbox toggles or, when checkboxes are hidden, selects, and a scroll button
// begins a held scroll. A press on nothing still ends an edit but leaves hover and pressed part
// alone.
void WXThumbnails::pressAt(const wxPoint& point)
{
    if (m_editing >= 0)
        cancelEditing();
    layoutStrip();
    const ThumbnailGeometry::Hit hit = m_geometry.hitTest(point.x, point.y, m_scrollPosition, getItemCount());
    ThumbnailGeometry::Hit hover = hit;
    ThumbnailGeometry::Hit pressed;
    switch (hit.part) {
    case ThumbnailGeometry::ptNothing:
        return;
    case ThumbnailGeometry::ptItemFrame:
    case ThumbnailGeometry::ptItemImage:
        setSelection(hit.index);
        break;
    case ThumbnailGeometry::ptItemLabel: {
        setSelection(hit.index);
        wxCommandEvent start(EVT_THUMBNAILS_START_EDITING, GetId());
        start.SetInt(hit.index);
        start.SetEventObject(this);
        // Posted, not called, so that this press is finished before the editor opens and takes the
        // focus. If the item has gone by then, startEditing finds none at that index and returns.
        wxPostEvent(this, start);
        break;
    }
    case ThumbnailGeometry::ptItemCheckbox:
        if (m_checkboxesShown) {
            WXThumbnailsItem* entry = item(hit.index);
            entry->setChecked(!entry->isChecked());
            if (m_handler)
                m_handler->handleItemCheckToggled(*this, hit.index);
        } else {
            setSelection(hit.index);
        }
        break;
    default:
        m_scrollTimer.StartOnce(kScrollTimerMilliseconds);
        m_scrollStartTime = m_clock->nowMicroseconds();
        m_lastScrollTick = m_scrollStartTime;
        m_scrollStartPosition = m_scrollPosition;
        // The image choice looks at the hover before the pressed part, so the hover is cleared for
        // the pushing image to show. The first movement comes with the first timer tick.
        hover = {};
        pressed = {hit.part, 0};
        break;
    }
    setHover(hover);
    setPressed(pressed);
}

void WXThumbnails::moveTo(const wxPoint& point)
{
    // While a scroll button is held the hover stays empty, so that the button keeps its pushing
    // image.
    if (m_pressed.part != ThumbnailGeometry::ptNothing)
        return;
    layoutStrip();
    setHover(m_geometry.hitTest(point.x, point.y, m_scrollPosition, getItemCount()));
}

void WXThumbnails::releaseAt(const wxPoint& point)
{
    if (m_pressed.part == ThumbnailGeometry::ptNothing)
        return;
    setPressed({});
    layoutStrip();
    setHover(m_geometry.hitTest(point.x, point.y, m_scrollPosition, getItemCount()));
    m_scrollTimer.Stop();
}

// Leaving the window ends a held scroll just as a release does.
void WXThumbnails::leave()
{
    setPressed({});
    setHover({});
    m_scrollTimer.Stop();
}

// Also receives double clicks, so the second of two quick presses on a scroll button or checkbox
// counts as a press of its own.
void WXThumbnails::onLeftDown(wxMouseEvent& event)
{
    event.Skip();
    SetFocus();
    pressAt(event.GetPosition());
}

void WXThumbnails::onLeftUp(wxMouseEvent& event)
{
    event.Skip();
    releaseAt(event.GetPosition());
}

void WXThumbnails::onMotion(wxMouseEvent& event)
{
    moveTo(event.GetPosition());
}

void WXThumbnails::onLeave(wxMouseEvent&)
{
    leave();
}

void WXThumbnails::onTimer(wxTimerEvent& event)
{
    event.Skip();
    scrollTick();
}

void WXThumbnails::onScroll(wxScrollEvent& event)
{
    setScrollPosition(event.GetPosition());
}

void WXThumbnails::onSize(wxSizeEvent& event)
{
    event.Skip();
    layoutScrollBar();
    // Forced: the stored position is clamped to the new maximum and the owner is told.
    const std::int32_t position = m_scrollPosition;
    // Clamping never yields -1, so the early return in setScrollPosition cannot be taken. The
    // handler hears of the resize even when the position stays, as a different width can show
    // other items.
    m_scrollPosition = -1;
    setScrollPosition(position);
    m_needsRedraw = true;
    redraw();
}

// ---- Keys ---------------------------------------------------------------------------------

bool WXThumbnails::handleKey(int keyCode)
{
    switch (keyCode) {
    case WXK_SPACE:
        if (m_checkboxesShown && m_selected >= 0) {
            WXThumbnailsItem* entry = item(m_selected);
            entry->setChecked(!entry->isChecked());
            if (m_handler)
                m_handler->handleItemCheckToggled(*this, m_selected);
        }
        return true;
    case WXK_END:
    case WXK_NUMPAD_END:
        setSelection(getItemCount() - 1);
        return true;
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
        setSelection(0);
        return true;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        if (m_selected >= 1)
            setSelection(m_selected - 1);
        return true;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        if (m_selected + 1 < getItemCount())
            setSelection(m_selected + 1);
        return true;
    case WXK_F2:
        if (m_selected >= 0)
            startEditing(m_selected);
        return true;
    default:
        return false;
    }
}

void WXThumbnails::onKeyDown(wxKeyEvent& event)
{
    if (!handleKey(event.GetKeyCode()))
        event.Skip();
}

void WXThumbnails::onFocusChanged(wxFocusEvent& event)
{
    event.Skip();
    m_needsRedraw = true;
    redraw();
}

bool WXThumbnails::showsFocusCue() const
{
    return HasFocus();
}

wxRect WXThumbnails::getFocusCueRect() const
{
    const wxRect area = toRect(m_geometry.getItemAreaRect());
    if (m_selected >= 0) {
        // An item partly out of view gets its mark around the visible part only.
        wxRect frame = toRect(m_geometry.getFrameRect(m_selected, m_scrollPosition)).Intersect(area);
        if (!frame.IsEmpty())
            return frame.Deflate(1);
    }
    // No item selected or in view: the whole strip is marked.
    const wxSize size = getItemAreaSize();
    return wxRect(0, 0, size.x, size.y).Deflate(1);
}

// ---- Label editing ------------------------------------------------------------------------

bool WXThumbnails::validate(std::int32_t index, const std::string& text)
{
    // Without a handler, every text is accepted.
    return !m_handler || m_handler->validateItemLabel(*this, index, text);
}

void WXThumbnails::startEditing(std::int32_t index)
{
    WXThumbnailsItem* entry = item(index);
    if (!entry)
        return;
    if (m_editing >= 0)
        cancelEditing();
    // Off for as long as the editor is open; completeEditing and cancelEditing both switch it on
    // again.
    m_scrollBar->Disable();
    m_editing = index;
    layoutStrip();
    m_editor->SetBackgroundColour(m_appearance.imageBackground);
    m_editor->SetForegroundColour(m_appearance.label);
    if (m_appearance.font.IsOk())
        m_editor->SetFont(m_appearance.font);
    // ChangeValue sends no text event, unlike SetValue, so the colour is set by the explicit call
    // below.
    m_editor->ChangeValue(entry->getDisplayLabel());
    positionEditor();
    m_editor->Show();
    updateEditorColour();
    // Focus first: GTK selects an entry's whole text when it takes the focus.
    m_editor->SetFocus();
    const wxString& label = entry->getDisplayLabel();
    // Searches from the end so that only the extension stays unselected: in "photo.old.jpg" the
    // dot is at 9, and "photo.old" is selected for overtyping.
    const int dot = label.Find('.', true);
    if (dot == wxNOT_FOUND)
        m_editor->SelectAll();
    else
        m_editor->SetSelection(0, dot);
}

void WXThumbnails::positionEditor()
{
    const ThumbnailGeometry::Rect rect = m_geometry.getEditorRect(m_editing, m_scrollPosition, m_labelTextHeight);
    m_editor->SetSize(rect.x, rect.y, rect.width, rect.height);
}

void WXThumbnails::updateEditorColour()
{
    if (m_editing < 0)
        return;
    // Also leans on the order of the enumeration: parts after ptRightButton count as parts of an
    // item.
    const bool hovered = m_hover.part > ThumbnailGeometry::ptRightButton && m_hover.index == m_editing;
    m_editor->SetBackgroundColour(hovered ? m_appearance.imageBackgroundHover : m_appearance.imageBackground);
    // Runs on each change of the text, so the handler's validation is called while typing and a
    // refused name shows in its own colour at once.
    const bool valid = validate(m_editing, toUtf8(m_editor->GetValue()));
    m_editor->SetForegroundColour(!valid ? m_appearance.labelInvalidName
                                         : (hovered ? m_appearance.labelHover : m_appearance.label));
    m_editor->Refresh();
}

// Takes the text over only if it passes validation; a refused text closes the editor and the old
// label stays. The item gets its name before the handler is told, so the handler reads the new
// one.
void WXThumbnails::completeEditing()
{
    if (m_editing < 0)
        return;
    KV_LOG(kLogTag, Log::kDebug) << "completeEditing";
    const std::int32_t index = m_editing;
    // Cleared before the editor is hidden: hiding a focused control takes its focus away, and
    // onEditorFocusLost would otherwise cancel the edit being completed.
    m_editing = -1;
    const std::string text = toUtf8(m_editor->GetValue());
    const bool ok = validate(index, text);
    m_editor->Hide();
    m_scrollBar->Enable();
    // Looked up only after validation, as that calls out to the handler; the result is tested
    // before use.
    WXThumbnailsItem* entry = item(index);
    if (ok && entry) {
        entry->setName(text);
        if (m_handler)
            m_handler->handleItemLabelChanged(*this, index);
    }
    SetFocus();
}

void WXThumbnails::cancelEditing()
{
    if (m_editing < 0)
        return;
    KV_LOG(kLogTag, Log::kDebug) << "cancelEditing";
    // Cleared first for the same reason as in completeEditing: the loss of focus that hiding
    // causes then finds no open edit.
    m_editing = -1;
    m_editor->Hide();
    m_scrollBar->Enable();
}

void WXThumbnails::onStartEditing(wxCommandEvent& event)
{
    cancelEditing();
    startEditing(event.GetInt());
}

void WXThumbnails::onEditorKey(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        completeEditing();
        return;
    case WXK_ESCAPE:
        cancelEditing();
        return;
    default:
        event.Skip();
    }
}

// Enter may arrive as a key or as this event; if both come, the second finds m_editing at -1 and
// does nothing.
void WXThumbnails::onEditorEnter(wxCommandEvent&)
{
    completeEditing();
}

void WXThumbnails::onEditorText(wxCommandEvent& event)
{
    event.Skip();
    updateEditorColour();
}

void WXThumbnails::onEditorFocusLost(wxFocusEvent& event)
{
    event.Skip();
    if (m_editing < 0)
        return;
    KV_LOG(kLogTag, Log::kDebug) << "OnEditorLostFocus";
    cancelEditing();
}

// ---- Drawing ------------------------------------------------------------------------------

const wxBitmap& WXThumbnails::buttonImage(bool left) const
{
    const auto& images = left ? m_leftImages : m_rightImages;
    return images[left ? getLeftButtonImage() : getRightButtonImage()];
}

WXThumbnails::EButtonImage WXThumbnails::getLeftButtonImage() const
{
    // The end of the row outranks the mouse, so a button that cannot scroll further looks disabled
    // even when hovered or held. In a row too short to scroll, position and maximum are both 0 and
    // both buttons are disabled.
    if (m_scrollPosition == 0)
        return biDisabled;
    if (m_hover.part == ThumbnailGeometry::ptLeftButton)
        return biHover;
    if (m_pressed.part == ThumbnailGeometry::ptLeftButton)
        return biPushing;
    return biNormal;
}

WXThumbnails::EButtonImage WXThumbnails::getRightButtonImage() const
{
    if (m_scrollPosition == getMaximumScroll())
        return biDisabled;
    if (m_hover.part == ThumbnailGeometry::ptRightButton)
        return biHover;
    if (m_pressed.part == ThumbnailGeometry::ptRightButton)
        return biPushing;
    return biNormal;
}

// Paints from back to front: frame, picture background, label background, checkbox, label text,
// picture, mark. It counts on the transparent pen set by render, or the rectangles would get
// outlines.
void WXThumbnails::drawItem(wxDC& dc, std::int32_t index)
{
    const WXThumbnailsItem& entry = *item(index);
    const bool hovered = isItemPart(m_hover.part) && m_hover.index == index;
    const bool selected = index == m_selected;
    const ThumbnailGeometry::Sizes& s = m_geometry.getSizes();
    const ThumbnailGeometry::Rect frameRect = m_geometry.getFrameRect(index, m_scrollPosition);
    const wxRect frame = toRect(frameRect);
    const wxRect area = toRect(m_geometry.getItemAreaRect());
    // Limits the drawing to the item area, so a half-scrolled item does not run over the scroll
    // buttons.
    const wxRect clip = area.Intersect(frame);
    if (clip.IsEmpty())
        return;
    wxDCClipper clipper(dc, clip);
    const wxColour& frameColour = selected ? (hovered ? m_appearance.frameSelectedHover : m_appearance.frameSelected)
                                           : (hovered ? m_appearance.frameHover : m_appearance.frame);
    dc.SetBrush(wxBrush(frameColour));
    dc.DrawRectangle(frame);
    const wxRect imageBox(frame.x + s.selectionFrame, frame.y + s.selectionFrame, s.thumbnailWidth, s.thumbnailHeight);
    const wxRect labelBox(frame.x + s.selectionFrame, frame.y + s.selectionFrame + s.thumbnailHeight,
                          s.thumbnailWidth, s.labelHeight);
    const wxColour& background = hovered ? m_appearance.imageBackgroundHover : m_appearance.imageBackground;
    dc.SetBrush(wxBrush(background));
    dc.DrawRectangle(imageBox);
    // The selected item's label sits on the frame's colour, so that the frame and the label
    // make one filled mark around the picture.
    if (!selected)
        dc.DrawRectangle(labelBox);

    wxRect textSpace = labelBox;
    if (m_checkboxImages[ciNormalUnchecked].IsOk() && m_checkboxesShown) {
        const bool hoverBox = hovered && m_hover.part == ThumbnailGeometry::ptItemCheckbox;
        const wxBitmap& box = entry.isChecked() ? m_checkboxImages[hoverBox ? ciHoverChecked : ciNormalChecked]
                                                : m_checkboxImages[hoverBox ? ciHoverUnchecked : ciNormalUnchecked];
        // The checkbox is centred in a square as wide as the label is high: in a height of 20, a
        // box of 14 starts 3 pixels in. The text then has that much less width to be centred in.
        if (box.IsOk())
            dc.DrawBitmap(box, labelBox.x + (s.labelHeight - box.GetWidth()) / 2,
                          labelBox.y + (s.labelHeight - box.GetHeight()) / 2, false);
        textSpace.x += s.labelHeight;
        textSpace.width -= s.labelHeight;
    }
    if (m_appearance.font.IsOk())
        dc.SetFont(m_appearance.font);
    // The selected label lies on the frame's colour, so its text takes the picture's background
    // colour.
    dc.SetTextForeground(selected ? background : hovered ? m_appearance.labelHover : m_appearance.label);
    const wxSize extent = dc.GetTextExtent(entry.getDisplayLabel());
    dc.DrawText(entry.getDisplayLabel(), textSpace.x + (textSpace.width - extent.GetWidth()) / 2,
                textSpace.y + (textSpace.height - extent.GetHeight()) / 2);

    const wxBitmap& bitmap = entry.getBitmap();
    if (bitmap.IsOk()) {
        const wxRect imageClip = area.Intersect(imageBox);
        if (!imageClip.IsEmpty()) {
            wxDCClipper imageClipper(dc, imageClip);
            // A picture larger than its box stays centred and loses both edges to the clip: 200
            // wide in a box of 160 starts at -20.
            dc.DrawBitmap(bitmap, imageBox.x + (imageBox.width - bitmap.GetWidth()) / 2,
                          imageBox.y + (imageBox.height - bitmap.GetHeight()) / 2, false);
        }
    }
    if (!entry.getMark().empty())
        drawMark(dc, entry.getMark(), imageBox, selected ? background : m_appearance.label,
                 selected ? m_appearance.frameSelected : background);
}

wxString WXThumbnails::fitMark(wxDC& dc, const wxString& mark, int width)
{
    // Ellipsize gets a width of at least 1, since a very narrow picture less its margins can leave
    // zero or less.
    return dc.GetTextExtent(mark).GetWidth() <= width
               ? mark
               : wxControl::Ellipsize(mark, dc, wxELLIPSIZE_END, std::max(width, 1));
}

void WXThumbnails::drawMark(wxDC& dc, const wxString& mark, const wxRect& imageBox, const wxColour& text,
                            const wxColour& band)
{
    // Along the foot of the picture, in the label's colours, never wider than the picture.
    const int margin = 2;
    const wxString shown = fitMark(dc, mark, imageBox.width - 2 * margin);
    const wxSize extent = dc.GetTextExtent(shown);
    // GetBottom is the last row inside the box, hence the 1. With a box from 10 and 100 high, text
    // 14 high and a margin of 2, the band starts at 110 - 14 - 4 = 92 and ends with the box.
    const wxRect bandBox(imageBox.x, imageBox.GetBottom() + 1 - extent.GetHeight() - 2 * margin, imageBox.width,
                         extent.GetHeight() + 2 * margin);
    wxDCPenChanger pen(dc, *wxTRANSPARENT_PEN);
    wxDCBrushChanger brush(dc, wxBrush(band));
    dc.DrawRectangle(bandBox);
    dc.SetTextForeground(text);
    dc.DrawText(shown, bandBox.x + (bandBox.width - extent.GetWidth()) / 2, bandBox.y + margin);
}

const wxBitmap& WXThumbnails::render()
{
    // Cleared before drawing, so that a request raised meanwhile, for example by the handler
    // during validation, survives until the next paint.
    m_needsRedraw = false;
    layoutStrip();
    const wxSize area = getItemAreaSize();
    // A bitmap cannot be created with a side of zero, as a collapsed window would ask for.
    const int width = std::max(area.GetWidth(), 1);
    const int height = std::max(area.GetHeight(), 1);
    const double scale = GetContentScaleFactor();
    // The buffer is kept as long as size and scale match. A window moved to a display of another
    // scale gets a new one, or its picture would be stretched.
    if (!m_buffer.IsOk() || m_buffer.GetLogicalWidth() != width || m_buffer.GetLogicalHeight() != height ||
        m_buffer.GetScaleFactor() != scale) {
        m_buffer = wxBitmap();
        m_buffer.CreateWithDIPSize(wxSize(width, height), scale, 32);
    }
    wxMemoryDC dc(m_buffer);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.GradientFillLinear(wxRect(0, 0, width, height), m_appearance.backgroundLeft, m_appearance.backgroundRight,
                          wxEAST);
    if (m_leftImages[biNormal].IsOk()) {
        const wxBitmap& image = buttonImage(true);
        if (image.IsOk())
            dc.DrawBitmap(image, m_geometry.getLeftButtonRect().x, m_geometry.getLeftButtonRect().y, false);
    }
    if (m_rightImages[biNormal].IsOk()) {
        const wxBitmap& image = buttonImage(false);
        if (image.IsOk())
            dc.DrawBitmap(image, m_geometry.getRightButtonRect().x, m_geometry.getRightButtonRect().y, false);
    }
    if (m_editing >= 0)
        updateEditorColour();
    const std::int32_t end = m_geometry.getVisibleEnd(m_scrollPosition, getItemCount());
    for (std::int32_t i = getFirstVisibleIndex(); i < end; ++i)
        drawItem(dc, i);
    if (showsFocusCue())
        FocusCue::draw(dc, getFocusCueRect());
    // The bitmap has to be released from this context before the paint handler draws it into
    // another.
    dc.SelectObject(wxNullBitmap);
    return m_buffer;
}

void WXThumbnails::onPaint(wxPaintEvent&)
{
    // A paint handler must create this object even if it draws nothing, or the toolkit may keep
    // sending paint events.
    wxPaintDC dc(this);
    if (m_needsRedraw)
        render();
    if (m_buffer.IsOk())
        dc.DrawBitmap(m_buffer, 0, 0, false);
}

void WXThumbnails::onEraseBackground(wxEraseEvent& event)
{
    // Uses the same buffer as the paint handler; whichever runs first renders it, and the other
    // only copies.
    if (m_needsRedraw)
        render();
    if (m_buffer.IsOk() && event.GetDC())
        event.GetDC()->DrawBitmap(m_buffer, 0, 0, false);
}

} // namespace WXUtils
