#pragma once

#include <wx/panel.h>

namespace WXUtils {

// A panel that only holds and paints: areas, boxes, splitters, progress bars. It never
// takes the keyboard focus itself; the controls inside it still do. A plain panel without
// focusable children would be a Tab stop of its own that shows nothing.
class BackdropPanel : public wxPanel {
public:
    BackdropPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL | wxBORDER_NONE,
                  const wxString& name = "panel");
};

} // namespace WXUtils
