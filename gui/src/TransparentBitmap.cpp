/*
 * Draws a bitmap centred over the background that its TransparentBackground member paints. An
 * erase event refreshes the background colour and fills; a paint event fills with the kept colour
 * and then draws the picture.
 */
#include "gui/src/TransparentBitmap.h"

#include "gui/src/GuiThread.h"

#include <wx/dcclient.h>

namespace WXUtils {

wxIMPLEMENT_DYNAMIC_CLASS(TransparentBitmap, wxGenericStaticBitmap);

wxBEGIN_EVENT_TABLE(TransparentBitmap, wxGenericStaticBitmap)
    EVT_PAINT(TransparentBitmap::onPaint)
    EVT_ERASE_BACKGROUND(TransparentBitmap::onEraseBackground)
wxEND_EVENT_TABLE()

TransparentBitmap::TransparentBitmap() : m_background(this) {}

TransparentBitmap::TransparentBitmap(wxWindow* parent, const wxString& name) : m_background(this)
{
    Create(parent, name);
}

// Starts with an empty bitmap, which drawCentred skips, so until a picture is set just the
// background shows.
bool TransparentBitmap::Create(wxWindow* parent, const wxString& name)
{
    requireGuiThread("TransparentBitmap::Create");
    return wxGenericStaticBitmap::Create(parent, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize, 0,
                                         name);
}

// Uses the scaled size, as dc works in logical pixels. A 120 x 20 picture in a 100 x 40 control is
// drawn at (-10, 10) and loses 10 pixels on each side.
void TransparentBitmap::drawCentred(wxDC& dc, const wxSize& size, const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
        return;
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    const wxSize bitmapSize = bitmap.GetScaledSize();
    dc.DrawBitmap(bitmap, (size.x - bitmapSize.x) / 2, (size.y - bitmapSize.y) / 2, true);
}

void TransparentBitmap::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    m_background.draw(dc, false);
    // Drawn once per paint: a picture with partial alpha drawn twice (erase and paint)
    // would come out darker at its edges.
    drawCentred(dc, GetSize(), GetBitmap());
}

// The event is not skipped, so the default erase does not paint over the background.
void TransparentBitmap::onEraseBackground(wxEraseEvent& event)
{
    if (wxDC* dc = event.GetDC())
        m_background.draw(*dc, true);
}

} // namespace WXUtils
