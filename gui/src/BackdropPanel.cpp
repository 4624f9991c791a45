/*
 * Constructs the wxPanel first, then tells its control container that the panel itself takes no
 * focus.
 */
#include "gui/src/BackdropPanel.h"

namespace WXUtils {

BackdropPanel::BackdropPanel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                             long style, const wxString& name)
    : wxPanel(parent, id, position, size, style, name)
{
    m_container.DisableSelfFocus();
}

} // namespace WXUtils
