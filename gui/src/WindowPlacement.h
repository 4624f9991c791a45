#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

namespace WXUtils {

// Sizes and places the program's top-level windows the same way with and without a window
// manager. Every window is designed by its client area; a window manager adds its title bar
// and borders outside it, so a size is always given as the client size (a size given to
// the whole window would lose the decorations' share to the title bar). Dialogs open
// centred over the frame they belong to, never where the manager finds room.
class WindowPlacement {
public:
    // The client size the window needs. With a designed size: that, each side grown to the
    // least room in which every control of the window's sizer gets its minimum size.
    // Without one (wxDefaultSize): the size the sizer fits the content to.
    static wxSize neededClientSize(const wxWindow& window, const wxSize& designed = wxDefaultSize);
    // Gives the window the client area it needs (above) and makes that its smallest client
    // size, whatever the decorations are or become.
    static void fitClientSize(wxTopLevelWindow& window, const wxSize& designed = wxDefaultSize);
    // The frame a window belongs to: the outermost top-level window of its parents; null
    // for a window without a parent.
    static wxTopLevelWindow* frameOf(const wxWindow& window);
    // Centres the window over the top-level window of its parent (the frame, or the dialog
    // it belongs to), or on the screen without a parent; whole on that window's display.
    static void centreOverParent(wxTopLevelWindow& window);
    // Fits the window again once it is shown: GTK measures texts in a font set before then
    // in the font it had before, so a window fitted to its content before it shows can be
    // too small for a text set in a larger or bolder style. A window whose size changes is
    // centred again over its parent.
    static void refitWhenShown(wxTopLevelWindow& window, const wxSize& designed = wxDefaultSize);
    // For the toolkit's own dialogs (file and folder choosers), whose size is the toolkit's:
    // no larger than the frame, and centred over it.
    static void fitOverFrame(wxTopLevelWindow& dialog);
    // Where the X server shows a top-level window on the screen, in device pixels, with the
    // window manager's title bar and borders around it when there is a manager; empty for
    // another window and for one not shown there.
    static wxRect serverRect(const wxWindow& window);

private:
    // Gives GTK's own file or folder chooser the place: the position of its frame and the
    // size of its client area; false for any other window.
    static bool placeNativeDialog(wxTopLevelWindow& dialog, const wxRect& place);
};

} // namespace WXUtils
