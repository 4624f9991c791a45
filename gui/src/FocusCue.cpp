#include "gui/src/FocusCue.h"

#include <wx/pen.h>

namespace WXUtils {

void FocusCue::draw(wxDC& dc, const wxRect& rect)
{
    if (rect.width < 2 || rect.height < 2)
        return;
    const wxPen oldPen = dc.GetPen();
    const wxBrush oldBrush = dc.GetBrush();
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // White underneath, black dots over it: every other pixel of the outline is black.
    dc.SetPen(wxPen(*wxWHITE, 1, wxPENSTYLE_SOLID));
    dc.DrawRectangle(rect);
    wxPen dots(*wxBLACK, 1, wxPENSTYLE_USER_DASH);
    static const wxDash kDashes[] = {1, 1};
    dots.SetDashes(2, kDashes);
    dc.SetPen(dots);
    dc.DrawRectangle(rect);
    dc.SetPen(oldPen);
    dc.SetBrush(oldBrush);
}

} // namespace WXUtils
