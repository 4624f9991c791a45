/*
 * Move and size events, moveTo() and resizeTo() all end in track(), which overwrites the
 * remembered rectangle unless the window is maximised or iconised. getNormalRectangle() answers
 * from that copy and does not ask the window.
 */
#include "WXFrameGeometry.h"

#include <wx/toplevel.h>

WXFrameGeometry::WXFrameGeometry(wxTopLevelWindow& window) : m_window(window)
{
    m_window.Bind(wxEVT_MOVE, &WXFrameGeometry::onMoveOrSize, this);
    m_window.Bind(wxEVT_SIZE, &WXFrameGeometry::onMoveOrSize, this);
    track();
}

WXFrameGeometry::~WXFrameGeometry()
{
    m_window.Unbind(wxEVT_MOVE, &WXFrameGeometry::onMoveOrSize, this);
    m_window.Unbind(wxEVT_SIZE, &WXFrameGeometry::onMoveOrSize, this);
}

void WXFrameGeometry::track()
{
    if (m_window.IsMaximized() || m_window.IsIconized())
        return;
    m_normal = m_window.GetRect();
    m_known = true;
}

void WXFrameGeometry::onMoveOrSize(wxEvent& event)
{
    // Without Skip() the event would end here and the frame's own handling, such as laying out its
    // children, would not run.
    event.Skip();
    track();
}

bool WXFrameGeometry::getNormalRectangle(int& x, int& y, int& width, int& height) const
{
    // A window maximised or iconised since construction has no rectangle yet; the four outputs
    // stay untouched.
    if (!m_known)
        return false;
    x = m_normal.x;
    y = m_normal.y;
    width = m_normal.width;
    height = m_normal.height;
    return true;
}

void WXFrameGeometry::moveTo(int x, int y)
{
    m_window.Move(x, y);
    track();
}

void WXFrameGeometry::resizeTo(int width, int height)
{
    m_window.SetSize(width, height);
    track();
}

bool WXFrameGeometry::hasResizeBorder() const
{
    return m_window.HasFlag(wxRESIZE_BORDER);
}
