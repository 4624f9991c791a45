#include "gui/src/WindowPlacement.h"

#include <wx/display.h>
#include <wx/math.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <memory>

#include <dlfcn.h>

#include <X11/Xlib.h>

namespace WXUtils {

namespace {

// How much of the frame stays visible on each side around a toolkit dialog over it.
constexpr int kChooserMargin = 40;

// The window's rectangle with the window manager's title bar and borders, as the X server
// has it (the toolkit's record of a top-level window's position can lag behind what the
// manager did, and so can GDK's), in the toolkit's logical pixels; the toolkit's record
// when the window is not on the server.
wxRect outerRect(const wxWindow& window)
{
    const wxRect device = window.IsShown() ? WindowPlacement::serverRect(window) : wxRect();
    if (device.IsEmpty())
        return window.GetScreenRect();
    // The server counts device pixels; the toolkit places windows in logical ones.
    const double scale = window.GetContentScaleFactor();
    return wxRect(wxRound(device.x / scale), wxRound(device.y / scale), wxRound(device.width / scale),
                  wxRound(device.height / scale));
}

wxRect displayArea(const wxWindow& window)
{
    const int index = wxDisplay::GetFromWindow(&window);
    return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

// The least size in which every item of the sizer gets its minimum size. A box sizer lays
// its items out so whenever it has that much room; its own minimum (CalcMin) is larger
// where items have proportions, as it keeps their ratio too.
wxSize contentMinimum(wxSizer& sizer)
{
    auto* box = dynamic_cast<wxBoxSizer*>(&sizer);
    if (!box)
        return sizer.GetMinSize();
    const bool horizontal = box->GetOrientation() == wxHORIZONTAL;
    wxSize total(0, 0);
    for (wxSizerItem* item : sizer.GetChildren()) {
        if (!item->IsShown())
            continue;
        wxSize size = item->GetMinSizeWithBorder();
        if (wxSizer* inner = item->GetSizer()) {
            const int flags = item->GetFlag();
            const int border = item->GetBorder();
            size = contentMinimum(*inner);
            size.x += ((flags & wxLEFT) ? border : 0) + ((flags & wxRIGHT) ? border : 0);
            size.y += ((flags & wxTOP) ? border : 0) + ((flags & wxBOTTOM) ? border : 0);
        }
        if (horizontal) {
            total.x += size.x;
            total.y = std::max(total.y, size.y);
        } else {
            total.x = std::max(total.x, size.x);
            total.y += size.y;
        }
    }
    return total;
}

} // namespace

wxRect WindowPlacement::serverRect(const wxWindow& window)
{
    // GTK's headers are not part of the build: its functions are found in the process.
    using WidgetWindow = void* (*)(void*);
    using WindowXid = unsigned long (*)(void*);
    static const auto widgetWindow = reinterpret_cast<WidgetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto xidOf = reinterpret_cast<WindowXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    Display* display = static_cast<Display*>(wxGetDisplay());
    void* widget = window.IsTopLevel() ? window.GetHandle() : nullptr;
    void* gdkWindow = widget && widgetWindow ? widgetWindow(widget) : nullptr;
    if (!display || !gdkWindow || !xidOf)
        return wxRect();
    // The window manager's frame is the ancestor just below the root (the window itself
    // without a manager).
    Window current = xidOf(gdkWindow);
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return wxRect();
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        current = parent;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, current, &attributes) || attributes.map_state != IsViewable)
        return wxRect();
    return wxRect(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                  attributes.height + 2 * attributes.border_width);
}

wxSize WindowPlacement::neededClientSize(const wxWindow& window, const wxSize& designed)
{
    wxSizer* sizer = window.GetSizer();
    if (designed.x <= 0 || designed.y <= 0)
        return sizer ? sizer->ComputeFittingClientSize(const_cast<wxWindow*>(&window)) : window.GetClientSize();
    if (!sizer)
        return designed;
    // Brings every item's minimum up to date first.
    sizer->GetMinSize();
    const wxSize content = contentMinimum(*sizer);
    return wxSize(std::max(designed.x, content.x), std::max(designed.y, content.y));
}

void WindowPlacement::fitClientSize(wxTopLevelWindow& window, const wxSize& designed)
{
    const wxSize client = neededClientSize(window, designed);
    // As a client size: the toolkit keeps it when the window manager's decorations become
    // known (a whole-window size would shrink the client area by them).
    window.SetMinClientSize(client);
    // GTK's toolkit port fixes the client area of a window that cannot be resized by a size
    // request taken from the client size it computed when the size last changed: a size
    // equal to the one the window was created with would leave that request at nothing (a
    // 1 x 1 window). A different size first makes it compute the client size.
    if (!window.IsShown() && window.GetClientSize() == client)
        window.SetClientSize(client.x + 1, client.y);
    window.SetClientSize(client);
}

void WindowPlacement::refitWhenShown(wxTopLevelWindow& window, const wxSize& designed)
{
    window.Bind(wxEVT_SHOW, [&window, designed](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown())
            return;
        const wxSize before = window.GetSize();
        fitClientSize(window, designed);
        if (window.GetSize() != before)
            centreOverParent(window);
    });
}

wxTopLevelWindow* WindowPlacement::frameOf(const wxWindow& window)
{
    wxTopLevelWindow* frame = nullptr;
    for (wxWindow* parent = window.GetParent(); parent; parent = parent->GetParent()) {
        if (auto* topLevel = dynamic_cast<wxTopLevelWindow*>(parent))
            frame = topLevel;
    }
    return frame;
}

void WindowPlacement::centreOverParent(wxTopLevelWindow& window)
{
    const wxWindow* frame = window.GetParent() ? wxGetTopLevelParent(window.GetParent()) : nullptr;
    if (!frame) {
        window.CentreOnScreen(wxBOTH);
        return;
    }
    const wxRect area = displayArea(*frame);
    const wxRect over = outerRect(*frame);
    // The window's own decorations once the toolkit knows them, else the frame's (those of
    // one window manager, alike for the program's windows).
    wxSize size = window.GetSize();
    if (size == window.GetClientSize() && frame->IsTopLevel())
        size += over.GetSize() - frame->GetClientSize();
    wxRect rect = wxRect(window.GetPosition(), size).CentreIn(over);
    // Whole on the frame's display where it fits, its title bar first.
    rect.x = std::max(std::min(rect.x, area.GetRight() + 1 - rect.width), area.x);
    rect.y = std::max(std::min(rect.y, area.GetBottom() + 1 - rect.height), area.y);
    window.Move(rect.GetPosition());
}

void WindowPlacement::fitOverFrame(wxTopLevelWindow& dialog)
{
    const wxTopLevelWindow* frame = frameOf(dialog);
    if (!frame) {
        centreOverParent(dialog);
        return;
    }
    const wxSize room = frame->GetClientSize() - wxSize(2 * kChooserMargin, 2 * kChooserMargin);
    const wxSize client(std::max(room.x, 1), std::max(room.y, 1));
    // The decorations the window manager puts around the dialog: as around the frame.
    const wxRect over = outerRect(*frame);
    const wxSize outer = client + (over.GetSize() - frame->GetClientSize());
    const wxRect area = displayArea(*frame);
    wxRect rect = wxRect(wxPoint(0, 0), outer).CentreIn(over);
    rect.x = std::max(std::min(rect.x, area.GetRight() + 1 - rect.width), area.x);
    rect.y = std::max(std::min(rect.y, area.GetBottom() + 1 - rect.height), area.y);
    if (!placeNativeDialog(dialog, wxRect(rect.GetPosition(), client))) {
        dialog.SetClientSize(client);
        centreOverParent(dialog);
    }
}

namespace {

// GTK's functions, found in the process (GTK's headers are not part of the build).
struct Gtk {
    using TypeGetter = unsigned long (*)();
    using TypeCheck = int (*)(void*, unsigned long);
    using SetSize = void (*)(void*, int, int);
    using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void (*)(void*, void*), int);
    TypeGetter fileChooserType = reinterpret_cast<TypeGetter>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_type"));
    TypeGetter windowType = reinterpret_cast<TypeGetter>(dlsym(RTLD_DEFAULT, "gtk_window_get_type"));
    TypeCheck isA = reinterpret_cast<TypeCheck>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    SetSize resize = reinterpret_cast<SetSize>(dlsym(RTLD_DEFAULT, "gtk_window_resize"));
    SetSize move = reinterpret_cast<SetSize>(dlsym(RTLD_DEFAULT, "gtk_window_move"));
    Connect connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));

    bool ok() const { return fileChooserType && windowType && isA && resize && move && connect; }
    static const Gtk& get()
    {
        static const Gtk gtk;
        return gtk;
    }
};

// The rectangle a native dialog takes once GTK has mapped it: the position of its frame
// and the size of its client area.
void applyPlace(void* widget, const wxRect& place)
{
    const Gtk& gtk = Gtk::get();
    gtk.resize(widget, place.width, place.height);
    gtk.move(widget, place.x, place.y);
}

void onNativeDialogMapped(void* widget, void* data)
{
    applyPlace(widget, *static_cast<const wxRect*>(data));
}

void forgetPlace(void* data, void*)
{
    delete static_cast<wxRect*>(data);
}

} // namespace

bool WindowPlacement::placeNativeDialog(wxTopLevelWindow& dialog, const wxRect& place)
{
    const Gtk& gtk = Gtk::get();
    void* widget = dialog.GetHandle();
    // Only GTK's own choosers: the toolkit's port ignores SetSize and Move for them and
    // leaves their size and place to GTK, which opens a chooser at the size the user last
    // gave it or at one of its own (often larger than the frame), and resizes it again
    // when it maps it. So the place is given to GTK once it has mapped the dialog.
    if (!widget || !gtk.ok() || !gtk.isA(widget, gtk.windowType()) || !gtk.isA(widget, gtk.fileChooserType()))
        return false;
    applyPlace(widget, place);
    // GTK owns the copy from here on and deletes it with the dialog.
    auto copy = std::make_unique<wxRect>(place);
    gtk.connect(widget, "map", reinterpret_cast<void (*)()>(&onNativeDialogMapped), copy.release(), &forgetPlace, 0);
    return true;
}

} // namespace WXUtils
