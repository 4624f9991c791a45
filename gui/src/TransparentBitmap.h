#pragma once

#include "gui/src/TransparentBackground.h"

#include <wx/generic/statbmpg.h>

namespace WXUtils {

// A static picture over its parent's background: the bitmap is centred in the control
// (clipped when larger) and drawn with its mask or alpha. The native GTK picture control
// paints no events of its own, so this is the toolkit's generic static bitmap.
class TransparentBitmap : public wxGenericStaticBitmap {
public:
    TransparentBitmap();
    TransparentBitmap(wxWindow* parent, const wxString& name = "TransparentBitmap");
    bool Create(wxWindow* parent, const wxString& name = "TransparentBitmap");

    // Draws the bitmap centred in a control of the size, as the paint step does.
    static void drawCentred(wxDC& dc, const wxSize& size, const wxBitmap& bitmap);

private:
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);

    TransparentBackground m_background;

    wxDECLARE_DYNAMIC_CLASS(TransparentBitmap);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
