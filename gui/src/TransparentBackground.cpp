/*
 * Fills a control's area with an ancestor's background colour where the toolkit does not show the
 * parent through it. draw is called from the control's erase and paint handlers; it keeps the
 * colour and the two rectangles it was found for, and looks the colour up again when a rectangle
 * changes or force is set. The switch for composing toolkits is one flag shared by all instances
 * and read at each draw.
 */
#include "gui/src/TransparentBackground.h"

#include "gui/src/GuiThread.h"

#include <wx/dc.h>
#include <wx/window.h>

namespace WXUtils {

namespace {

#ifdef __WXGTK3__
bool g_toolkitComposes = true;
#else
bool g_toolkitComposes = false;
#endif

} // namespace

bool TransparentBackground::toolkitComposes()
{
    return g_toolkitComposes;
}

void TransparentBackground::setToolkitComposes(bool composes)
{
    g_toolkitComposes = composes;
}

// Stops at the first top-level window, after asking it too: a dialog's parent is another window
// whose colour does not lie behind the control. Without a parent the colour is invalid, and draw
// paints nothing.
wxColour TransparentBackground::ancestorBackground() const
{
    wxWindow* parent = m_control ? m_control->GetParent() : nullptr;
    for (wxWindow* ancestor = parent; ancestor; ancestor = ancestor->GetParent()) {
        if (ancestor->UseBgCol())
            return ancestor->GetBackgroundColour();
        if (ancestor->IsTopLevel())
            break;
    }
    return parent ? parent->GetBackgroundColour() : wxColour();
}

void TransparentBackground::draw(wxDC& dc, bool force)
{
    requireGuiThread("TransparentBackground::draw");
    if (g_toolkitComposes || !m_control)
        return;
    wxWindow* parent = m_control->GetParent();
    if (!parent)
        return;
    const wxRect parentRect(parent->GetClientAreaOrigin(), parent->GetClientSize());
    const wxRect controlRect(m_control->GetPosition(), m_control->GetSize());
    // A control pushed out to the left or above has no background of its own to show.
    if (controlRect.x < 0 || controlRect.y < 0)
        return;
    // A new colour on an ancestor alone is not noticed here; it takes a call with force.
    if (force || !m_fill.IsOk() || parentRect != m_parentRect || controlRect != m_controlRect) {
        m_fill = ancestorBackground();
        m_parentRect = parentRect;
        m_controlRect = controlRect;
    }
    if (!m_fill.IsOk())
        return;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_fill));
    const wxPoint origin = m_control->GetClientAreaOrigin();
    dc.DrawRectangle(origin.x, origin.y, controlRect.width, controlRect.height);
}

} // namespace WXUtils
