#pragma once

#include <wx/dc.h>
#include <wx/gdicmn.h>

class wxWindow;

namespace WXUtils {

// The keyboard-focus mark of the owner-drawn controls (buttons, list rows, thumbnails):
// a one-pixel rectangle of alternating black and white dots, which shows on any branded
// background. The native toolkit's focus rectangle is drawn for the theme's colours and
// is lost on dark button images.
class FocusCue {
public:
    // Draws the mark along the inside of rect. Leaves the device context's pen and brush
    // as it found them.
    static void draw(wxDC& dc, const wxRect& rect);
    // Makes the native controls of the top-level window show the theme's focus mark from the
    // start. GTK shows it only once a key has been pressed in that window, so a dialog opened
    // by a click, or by a key pressed in the frame, did not show where the keys act.
    static void showNativeFocus(wxWindow& topLevel);
};

} // namespace WXUtils
