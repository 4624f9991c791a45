#pragma once

#include <wx/colour.h>
#include <wx/gdicmn.h>

class wxDC;
class wxWindow;

namespace WXUtils {

// What a transparent control paints under its own content: the part of its parent's
// background that lies under it. On GTK 3 the toolkit composes a generic child window over
// its parent's painting, so a control that consumes its erase event and paints only its
// content already shows the parent there: draw then has nothing to do. Where the toolkit
// does not compose, draw fills the control with the nearest ancestor's background colour.
// One per control, owned by it.
class TransparentBackground {
public:
    explicit TransparentBackground(wxWindow* control) : m_control(control) {}

    // Paints the background under the control into dc (the control's device context).
    // force: the parent's look may have changed (an erase); the fill is recomputed.
    void draw(wxDC& dc, bool force);

    // Whether the toolkit composes child windows over their parent's painting. Tests
    // switch it off to see the fill.
    static bool toolkitComposes();
    static void setToolkitComposes(bool composes);

    // The colour of the fill: the background colour of the nearest ancestor that has one
    // of its own, else the parent's.
    wxColour ancestorBackground() const;

private:
    wxWindow* m_control;
    wxRect m_parentRect;
    wxRect m_controlRect;
    wxColour m_fill;
};

} // namespace WXUtils
