#include "gui/src/FocusCue.h"

#include <wx/pen.h>
#include <wx/window.h>

#include <dlfcn.h>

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

void FocusCue::showNativeFocus(wxWindow& topLevel)
{
    // GTK's headers are not part of the build: its functions are found in the process, which
    // wxWidgets' GTK port has loaded.
    using TypeGetter = unsigned long (*)();
    using TypeCheck = int (*)(void*, unsigned long);
    using FocusVisibleSetter = void (*)(void*, int);
    static const auto getType = reinterpret_cast<TypeGetter>(dlsym(RTLD_DEFAULT, "gtk_window_get_type"));
    static const auto isA = reinterpret_cast<TypeCheck>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    static const auto setFocusVisible =
        reinterpret_cast<FocusVisibleSetter>(dlsym(RTLD_DEFAULT, "gtk_window_set_focus_visible"));
    void* widget = topLevel.GetHandle();
    if (widget && getType && isA && setFocusVisible && isA(widget, getType()))
        setFocusVisible(widget, 1);
}

} // namespace WXUtils
