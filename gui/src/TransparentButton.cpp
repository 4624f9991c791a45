/*
 * A button drawn from one bitmap per state, whose clickable area follows the visible pixels of the
 * State_Current bitmap. Mouse events pass through TryBefore first, which hands presses outside
 * that shape to the parent; the handlers then update the hover, pressed and key flags and call
 * Refresh. onPaint derives the state from those flags, so no handler picks a bitmap itself. Mouse
 * and keyboard both end in click, which sends the button event.
 */
#include "gui/src/TransparentButton.h"

#include "gui/src/FocusCue.h"
#include "gui/src/GuiThread.h"

#include <wx/dcclient.h>
#include <wx/image.h>

#include <algorithm>

namespace WXUtils {

wxIMPLEMENT_DYNAMIC_CLASS(TransparentButton, wxControl);

// A double click replaces the second press of a fast pair, so it is handled as a press; otherwise
// that second click would be lost.
wxBEGIN_EVENT_TABLE(TransparentButton, wxControl)
    EVT_PAINT(TransparentButton::onPaint)
    EVT_ERASE_BACKGROUND(TransparentButton::onEraseBackground)
    EVT_LEFT_DOWN(TransparentButton::onLeftDown)
    EVT_LEFT_DCLICK(TransparentButton::onLeftDown)
    EVT_LEFT_UP(TransparentButton::onLeftUp)
    EVT_MOTION(TransparentButton::onMotion)
    EVT_ENTER_WINDOW(TransparentButton::onEnter)
    EVT_LEAVE_WINDOW(TransparentButton::onLeave)
    EVT_MOUSE_CAPTURE_LOST(TransparentButton::onCaptureLost)
    EVT_KEY_DOWN(TransparentButton::onKeyDown)
    EVT_KEY_UP(TransparentButton::onKeyUp)
    EVT_SET_FOCUS(TransparentButton::onFocus)
    EVT_KILL_FOCUS(TransparentButton::onFocus)
wxEND_EVENT_TABLE()

TransparentButton::TransparentButton() : m_background(this) {}

TransparentButton::TransparentButton(wxWindow* parent, wxWindowID id, const wxString& name) : m_background(this)
{
    Create(parent, id, name);
}

bool TransparentButton::Create(wxWindow* parent, wxWindowID id, const wxString& name)
{
    requireGuiThread("TransparentButton::Create");
    return wxControl::Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, wxDefaultValidator, name);
}

void TransparentButton::DoSetBitmap(const wxBitmap& bitmap, State which)
{
    requireGuiThread("TransparentButton::DoSetBitmap");
    m_bitmaps[which] = bitmap;
    updateShape();
    if (which == State_Normal)
        InvalidateBestSize();
    Refresh(true);
}

// Rebuilds the hit shape from the State_Current bitmap: its whole rectangle without mask or alpha,
// else one flag per picture pixel, row by row. A mask takes precedence over alpha, and with alpha
// anything above 0 counts as visible. A 64 x 64 picture at scale 2 has the shape size 32 x 32 and
// the pixel size 64 x 64.
void TransparentButton::updateShape()
{
    const wxBitmap& current = m_bitmaps[State_Current];
    if (!current.IsOk())
        return; // the shape of the last valid current bitmap stays
    const wxImage image = current.ConvertToImage();
    // The button is laid out and hit in logical pixels; a picture for a scaled screen has
    // more pixels than that.
    m_shapeSize = current.GetScaledSize();
    m_shapePixelSize = image.GetSize();
    m_shapeScale = current.GetScaleFactor() > 0 ? current.GetScaleFactor() : 1.0;
    m_shapePixels.clear();
    if (!image.HasMask() && !image.HasAlpha()) {
        m_shape = shBitmapRect;
        return;
    }
    m_shape = shPixels;
    const int count = m_shapePixelSize.x * m_shapePixelSize.y;
    m_shapePixels.resize(static_cast<std::size_t>(count));
    for (int y = 0; y < m_shapePixelSize.y; ++y) {
        for (int x = 0; x < m_shapePixelSize.x; ++x) {
            bool visible = true;
            if (image.HasMask())
                visible = !image.IsTransparent(x, y, 0);
            else
                visible = image.GetAlpha(x, y) > 0;
            m_shapePixels[static_cast<std::size_t>(y * m_shapePixelSize.x + x)] = visible;
        }
    }
}

// An invalid bitmap stands for the hit shape; hitTest passes one to get the shape's origin
// whatever bitmap is displayed.
wxPoint TransparentButton::bitmapOrigin(const wxBitmap& bitmap) const
{
    const wxSize client = GetClientSize();
    const wxSize size = bitmap.IsOk() ? bitmap.GetScaledSize() : m_shapeSize;
    return wxPoint((client.x - size.x) / 2, (client.y - size.y) / 2);
}

// The point is in client coordinates and may lie outside the window, as happens while the mouse is
// captured. At scale 2 the logical x 10 reads picture column 10.5 * 2 = 21; the limit to the last
// column and row keeps rounding inside m_shapePixels.
bool TransparentButton::hitTest(const wxPoint& point) const
{
    const wxSize client = GetClientSize();
    if (point.x < 0 || point.y < 0 || point.x >= client.x || point.y >= client.y)
        return false;
    if (m_shape == shWholeWindow)
        return true;
    const wxPoint origin = bitmapOrigin(wxBitmap());
    const int x = point.x - origin.x;
    const int y = point.y - origin.y;
    if (x < 0 || y < 0 || x >= m_shapeSize.x || y >= m_shapeSize.y)
        return false;
    if (m_shape == shBitmapRect)
        return true;
    // The picture's pixel under the point's pixel (its centre).
    const int px = std::min(static_cast<int>((x + 0.5) * m_shapeScale), m_shapePixelSize.x - 1);
    const int py = std::min(static_cast<int>((y + 0.5) * m_shapeScale), m_shapePixelSize.y - 1);
    return m_shapePixels[static_cast<std::size_t>(py * m_shapePixelSize.x + px)];
}

// The order of the tests is the precedence. A mouse press shows only while the pointer is on the
// shape, so dragging off shows that a release there will not click; a key press needs no pointer.
TransparentButton::State TransparentButton::getDisplayedState() const
{
    if (!IsEnabled())
        return State_Disabled;
    if ((m_pressed && m_hover) || m_keyPressed)
        return State_Pressed;
    if (m_hover)
        return State_Current;
    if (HasFocus())
        return State_Focused;
    return State_Normal;
}

// A state without its own bitmap falls back to the normal one, greyed for the disabled state. The
// result is invalid when there is no normal bitmap either, so callers check IsOk.
wxBitmap TransparentButton::getDisplayedBitmap() const
{
    const State state = getDisplayedState();
    if (m_bitmaps[state].IsOk())
        return m_bitmaps[state];
    const wxBitmap& normal = m_bitmaps[State_Normal];
    if (state == State_Disabled && normal.IsOk())
        return normal.ConvertToDisabled();
    return normal;
}

wxSize TransparentButton::DoGetBestSize() const
{
    for (const State state : {State_Normal, State_Current, State_Pressed, State_Focused, State_Disabled}) {
        if (m_bitmaps[state].IsOk())
            return m_bitmaps[state].GetScaledSize();
    }
    return wxControl::DoGetBestSize();
}

void TransparentButton::click()
{
    // A click often opens a dialog or switches the page, and the pointer then leaves the
    // button without a leave event reaching it: the hover picture would stay lit behind the
    // dialog and after it. The next motion over the button lights it again.
    setHover(false);
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    HandleWindowEvent(event);
}

// Sends a copy, so the original keeps its own coordinates. The point (3, 4) in a button at (100,
// 50) reaches the parent as (103, 54).
bool TransparentButton::forwardToParent(wxMouseEvent& event)
{
    wxWindow* parent = GetParent();
    if (!parent)
        return false;
    wxMouseEvent forwarded(event);
    const wxPoint position = GetPosition();
    forwarded.SetPosition(event.GetPosition() + position);
    forwarded.SetEventObject(parent);
    forwarded.SetId(parent->GetId());
    return parent->GetEventHandler()->ProcessEvent(forwarded);
}

// Runs before the event table, so a press off the shape never reaches onLeftDown. A release during
// a press is not diverted, wherever it falls: onLeftUp must see it to give the capture back.
// Returning true ends the processing here, whether or not the parent used the event.
bool TransparentButton::TryBefore(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    const bool press = type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK || type == wxEVT_RIGHT_DOWN ||
                       type == wxEVT_RIGHT_DCLICK || type == wxEVT_MIDDLE_DOWN || type == wxEVT_MIDDLE_DCLICK;
    const bool release = type == wxEVT_LEFT_UP || type == wxEVT_RIGHT_UP || type == wxEVT_MIDDLE_UP;
    if ((press || (release && !m_pressed)) && event.GetEventObject() == this) {
        auto& mouse = static_cast<wxMouseEvent&>(event);
        if (!hitTest(mouse.GetPosition())) {
            forwardToParent(mouse);
            return true;
        }
    }
    return wxControl::TryBefore(event);
}

// Motion events come in quick succession; repainting on a real change alone avoids needless
// redraws.
void TransparentButton::setHover(bool hover)
{
    if (hover == m_hover)
        return;
    m_hover = hover;
    Refresh(true);
}

void TransparentButton::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    m_background.draw(dc, false);
    const wxBitmap bitmap = getDisplayedBitmap();
    if (!bitmap.IsOk())
        return;
    const wxPoint origin = bitmapOrigin(bitmap);
    dc.DrawBitmap(bitmap, origin.x, origin.y, true);
    if (showsFocusCue())
        FocusCue::draw(dc, getFocusCueRect());
}

// Two pixels inside the displayed bitmap on each side: a 32 x 32 bitmap at (4, 4) gives a 28 x 28
// rectangle at (6, 6).
wxRect TransparentButton::getFocusCueRect() const
{
    const wxBitmap bitmap = getDisplayedBitmap();
    const wxSize size = bitmap.IsOk() ? bitmap.GetScaledSize() : GetClientSize();
    const wxPoint origin = bitmap.IsOk() ? bitmapOrigin(bitmap) : wxPoint();
    return wxRect(origin, size).Deflate(2);
}

void TransparentButton::onEraseBackground(wxEraseEvent& event)
{
    if (wxDC* dc = event.GetDC())
        m_background.draw(*dc, true);
}

// The capture brings the release to this button even when the pointer has left it. Hover can be
// set without a hit test, since TryBefore has let through only points on the shape.
void TransparentButton::onLeftDown(wxMouseEvent&)
{
    if (AcceptsFocus())
        SetFocus();
    if (!HasCapture())
        CaptureMouse();
    m_pressed = true;
    m_hover = true;
    Refresh(true);
}

void TransparentButton::onLeftUp(wxMouseEvent& event)
{
    const bool inside = hitTest(event.GetPosition());
    if (!m_pressed)
        return;
    m_pressed = false;
    if (HasCapture())
        ReleaseMouse();
    m_hover = inside;
    Refresh(true);
    // Comes last, with flags and capture already reset, because the handler may open a dialog and
    // run its own event loop.
    if (inside && IsEnabled())
        click();
}

void TransparentButton::onMotion(wxMouseEvent& event)
{
    setHover(hitTest(event.GetPosition()));
    event.Skip();
}

void TransparentButton::onEnter(wxMouseEvent& event)
{
    setHover(hitTest(event.GetPosition()));
    event.Skip();
}

void TransparentButton::onLeave(wxMouseEvent& event)
{
    setHover(false);
    event.Skip();
}

// The capture is already gone here, so it is not released; the press is dropped without a click.
void TransparentButton::onCaptureLost(wxMouseCaptureLostEvent&)
{
    m_pressed = false;
    Refresh(true);
}

// Return clicks at once, while space shows the pressed state and clicks on release, like a mouse
// button. The test of m_keyPressed ignores the key's auto-repeat.
void TransparentButton::onKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        click();
        break;
    case WXK_SPACE:
    case WXK_NUMPAD_SPACE:
        if (!m_keyPressed) {
            m_keyPressed = true;
            Refresh(true);
        }
        break;
    default:
        event.Skip();
    }
}

void TransparentButton::onKeyUp(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // A space pressed while another window had the focus left m_keyPressed unset, so its release
    // here does not click.
    if ((key == WXK_SPACE || key == WXK_NUMPAD_SPACE) && m_keyPressed) {
        m_keyPressed = false;
        Refresh(true);
        click();
        return;
    }
    event.Skip();
}

void TransparentButton::onFocus(wxFocusEvent& event)
{
    // The key release will go to another window, so the press is cancelled; otherwise the button
    // would stay drawn as pressed.
    if (event.GetEventType() == wxEVT_KILL_FOCUS)
        m_keyPressed = false;
    Refresh(true);
    event.Skip();
}

} // namespace WXUtils
