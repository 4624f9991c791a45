#pragma once

// What the widget-kit tests share: branding trees built in the test, pictures made by
// ImageMagick once per build folder, pumping the toolkit's events until a condition holds,
// and reading pixels back from memory bitmaps and from the X server (import).

#include "core/src/Variant.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace GuiTest {

inline const std::string kTestFace = "DejaVu Sans";

// ---- Branding trees ----------------------------------------------------------------------

// The group at a "/"-separated path below root, made as needed.
inline OEM::Group& groupAt(OEM::Group& root, const std::string& path)
{
    OEM::Group* group = &root;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        const int index = group->findGroup(name);
        group = index >= 0 ? &group->getGroup(index) : group->addGroup(name, "");
        start = end + 1;
    }
    return *group;
}

inline void put(OEM::Group& root, const std::string& path, const Utils::Variant& data)
{
    const std::size_t slash = path.rfind('/');
    OEM::Group& group = slash == std::string::npos ? root : groupAt(root, path.substr(0, slash));
    group.addValue(slash == std::string::npos ? path : path.substr(slash + 1), "", data);
}
inline void putInt(OEM::Group& root, const std::string& path, std::int32_t value)
{
    put(root, path, Utils::Variant(value));
}
inline void putBool(OEM::Group& root, const std::string& path, bool value)
{
    put(root, path, Utils::Variant(value));
}
inline void putString(OEM::Group& root, const std::string& path, const std::string& value)
{
    put(root, path, Utils::Variant(value));
}
inline void putBlob(OEM::Group& root, const std::string& path, const std::string& bytes)
{
    put(root, path,
        Utils::Variant(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size())));
}
// A font group at path; withUnderline false leaves "Underline" out.
inline void putFont(OEM::Group& root, const std::string& path, const std::string& name, std::int32_t size,
                    bool bold = false, bool italics = false, bool underline = false, bool withUnderline = true)
{
    putString(root, path + "/Name", name);
    putInt(root, path + "/Size", size);
    putBool(root, path + "/Bold", bold);
    putBool(root, path + "/Italics", italics);
    if (withUnderline)
        putBool(root, path + "/Underline", underline);
}

// ---- Files and pictures ------------------------------------------------------------------

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pictures made by ImageMagick's convert, once per build folder:
//   red.png red.jpg red.gif red.xpm   40 x 20, pure red (#FF0000)
//   anim.gif                          16 x 16, two frames (red, blue)
//   round.png                         60 x 60, a blue disc on a transparent square (alpha)
//   bordered.png                      120 x 40, a bar with a 10-pixel transparent border
//   face.png                          120 x 40, opaque mid grey
// The folder, or empty with the test skipped (failed under CI=true) when it cannot be made.
inline std::string pictures(std::string& problem)
{
    const std::string recipe = "gui-pictures-v1";
    const KvTest::CachedFixture fixture =
        KvTest::cachedFixture("gui-pictures", recipe, {"convert"}, [](const std::string& folder) -> std::string {
            auto run = [&folder](const std::vector<std::string>& args) -> std::string {
                const KvTest::ToolResult result = KvTest::runTool("convert", args);
                return result.exitCode == 0 ? std::string() : "convert " + args.back() + ": " + result.err;
            };
            const std::string f = folder + "/";
            for (const char* type : {"png", "jpg", "gif", "xpm"}) {
                if (std::string error = run({"-size", "40x20", "xc:#FF0000", f + "red." + type}); !error.empty())
                    return error;
            }
            const std::vector<std::vector<std::string>> commands = {
                {"-delay", "10", "-size", "16x16", "xc:red", "xc:blue", "-loop", "0", f + "anim.gif"},
                {"-size", "60x60", "xc:none", "-fill", "#3366CC", "-draw", "circle 30,30 30,2", "PNG32:" + f + "round.png"},
                {"-size", "120x40", "xc:none", "-fill", "#336699", "-draw", "rectangle 10,10 109,29",
                 "PNG32:" + f + "bordered.png"},
                {"-size", "120x40", "xc:#808080", "PNG24:" + f + "face.png"},
            };
            for (const auto& command : commands) {
                if (std::string error = run(command); !error.empty())
                    return error;
            }
            return {};
        });
    problem = fixture.problem;
    return fixture.problem.empty() ? fixture.folder : std::string();
}

#define GUI_PICTURES(folder)                                                                                      \
    std::string folder##Problem;                                                                                  \
    const std::string folder = ::GuiTest::pictures(folder##Problem);                                              \
    if (folder.empty())                                                                                           \
    KV_SKIP_OR_FAIL() << "pictures could not be made (ImageMagick's convert, scripts/setup.sh): " << folder##Problem

// ---- Events and pixels -------------------------------------------------------------------

// Runs the toolkit's pending events until the condition holds or the limit passes.
inline bool pumpUntil(const std::function<bool()>& condition, int limitMilliseconds = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    for (;;) {
        wxTheApp->Yield(true);
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            while (loop->Pending())
                loop->Dispatch();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the window is shown and its top-level window is mapped on the X server. Under a
// window manager the toolkit maps a top-level window later than Show() returns (once the
// manager has told it the decorations), and until then the window takes no click, key or
// mouse capture. GTK's headers are not part of the build: its functions are found in the
// process.
inline bool isOnScreen(const wxWindow& window)
{
    using WidgetWindow = void* (*)(void*);
    using IsVisible = int (*)(void*);
    static const auto widgetWindow = reinterpret_cast<WidgetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto visible = reinterpret_cast<IsVisible>(dlsym(RTLD_DEFAULT, "gdk_window_is_visible"));
    if (!window.IsShownOnScreen())
        return false;
    const wxWindow* top = wxGetTopLevelParent(const_cast<wxWindow*>(&window));
    void* widget = top ? top->GetHandle() : nullptr;
    void* gdkWindow = widget && widgetWindow ? widgetWindow(widget) : nullptr;
    return gdkWindow && visible && visible(gdkWindow);
}

// Lets the X server and the toolkit handle what is pending for a while.
inline void settle(int milliseconds = 200)
{
    pumpUntil([] { return false; }, milliseconds);
}

// Draws into a memory bitmap of the size (24 bits, filled with background first) and reads
// it back.
inline wxImage renderToImage(const wxSize& size, const std::function<void(wxDC&)>& draw,
                             const wxColour& background = *wxWHITE)
{
    wxBitmap bitmap(size.x, size.y, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(background));
        dc.Clear();
        draw(dc);
        dc.SelectObject(wxNullBitmap);
    }
    return bitmap.ConvertToImage();
}

struct Rgb {
    int r, g, b;
};
inline Rgb pixel(const wxImage& image, int x, int y)
{
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}
inline bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
inline std::string text(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The options an X client tool (import, xwininfo) runs with: this process's display and a
// time limit.
inline KvTest::ToolOptions displayToolOptions(int timeoutSeconds = 30)
{
    const char* display = std::getenv("DISPLAY");
    KvTest::ToolOptions options;
    options.environment = {std::string("DISPLAY=") + (display ? display : "")};
    options.timeoutSeconds = timeoutSeconds;
    return options;
}

// Whether GTK draws its focus marks in the window (it draws none until a key was pressed in
// it, unless told), and on the widget that has the focus there. Its functions are found in
// the process, which the toolkit has loaded.
inline bool gtkShowsFocus(void* widget, const char* function)
{
    using Query = int (*)(void*);
    const auto query = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, function));
    return widget && query && query(widget) != 0;
}
inline bool showsNativeFocusMarks(wxWindow& topLevel)
{
    return gtkShowsFocus(topLevel.GetHandle(), "gtk_window_get_focus_visible");
}
inline bool showsNativeFocusOn(wxWindow& control)
{
    return gtkShowsFocus(control.GetHandle(), "gtk_widget_has_visible_focus");
}

// The import geometry of a screen rectangle ("WxH+X+Y").
inline std::string cropGeometry(const wxPoint& origin, const wxSize& size)
{
    return std::to_string(size.x) + "x" + std::to_string(size.y) + "+" + std::to_string(origin.x) + "+" +
           std::to_string(origin.y);
}

// What the X server shows of a rectangle of the screen, in the server's pixels, taken with
// ImageMagick's import from the root window. An invalid image when import is missing or
// fails.
inline wxImage screenPixels(const wxRect& rect)
{
    const KvTest::ToolResult result = KvTest::runToolWith(
        {"import", "-window", "root", "-crop", cropGeometry(rect.GetPosition(), rect.GetSize()), "+repage", "png:-"},
        displayToolOptions());
    if (result.exitCode != 0 || result.out.empty())
        return wxImage();
    wxMemoryInputStream stream(result.out.data(), result.out.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return image;
}

// What the X server shows of a window (its screen rectangle).
inline wxImage screenshot(const wxWindow& window)
{
    return screenPixels(wxRect(window.GetScreenPosition(), window.GetSize()));
}

// Takes screenshots until one satisfies the check (the server may still be drawing). Each
// one starts a program, which takes a second or more on a loaded machine: the limit leaves
// room for many.
inline wxImage screenshotWhen(const wxWindow& window, const std::function<bool(const wxImage&)>& check,
                              int limitMilliseconds = 30000)
{
    wxImage last;
    pumpUntil(
        [&] {
            last = screenshot(window);
            return last.IsOk() && check(last);
        },
        limitMilliseconds);
    return last;
}

// A top-level window as the X server has it, in the server's pixels: its client area
// (xwininfo on the toolkit's X window) and the frame around it, with the title bar and
// borders a window manager adds (the client area itself without one). Empty rectangles and
// a problem when it cannot be read.
struct ServerGeometry {
    wxRect client;
    wxRect frame;
    std::string problem;
    bool managed = false; // a window manager has put its frame around it (_NET_FRAME_EXTENTS)
};

inline unsigned long xWindowOf(const wxWindow& window)
{
    using WidgetWindow = void* (*)(void*);
    using WindowXid = unsigned long (*)(void*);
    static const auto widgetWindow = reinterpret_cast<WidgetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto xidOf = reinterpret_cast<WindowXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    void* widget = window.GetHandle();
    void* gdkWindow = widget && widgetWindow ? widgetWindow(widget) : nullptr;
    return gdkWindow && xidOf ? xidOf(gdkWindow) : 0;
}

inline ServerGeometry serverGeometry(const wxWindow& topLevel)
{
    ServerGeometry geometry;
    const unsigned long xid = xWindowOf(topLevel);
    if (!xid) {
        geometry.problem = "the window has no X window";
        return geometry;
    }
    const KvTest::ToolResult info = KvTest::runToolWith({"xwininfo", "-id", std::to_string(xid)}, displayToolOptions());
    const KvTest::ToolResult extents =
        KvTest::runToolWith({"xprop", "-id", std::to_string(xid), "_NET_FRAME_EXTENTS"}, displayToolOptions());
    if (info.exitCode != 0) {
        geometry.problem = "xwininfo: " + info.err;
        return geometry;
    }
    const auto number = [&](const std::string& key) {
        const std::size_t at = info.out.find(key);
        return at == std::string::npos ? -1 : std::atoi(info.out.c_str() + at + key.size());
    };
    geometry.client =
        wxRect(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"), number("Height:"));
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom" where a manager sets it.
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::size_t equals = extents.out.find('=');
    if (extents.exitCode == 0 && equals != std::string::npos)
        geometry.managed =
            std::sscanf(extents.out.c_str() + equals + 1, "%d , %d , %d , %d", &left, &right, &top, &bottom) == 4;
    geometry.frame = wxRect(geometry.client.x - left, geometry.client.y - top, geometry.client.width + left + right,
                            geometry.client.height + top + bottom);
    return geometry;
}

// Whether a window manager manages the screen (the root window names its check window).
inline bool hasWindowManager()
{
    const KvTest::ToolResult root =
        KvTest::runToolWith({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, displayToolOptions());
    return root.exitCode == 0 && root.out.find("window id") != std::string::npos;
}

// The X server's keyboard takes the keymap of the device its last key came from, so the first
// key a test sends (through the test extension's own keyboard) changes the keymap, and the
// window manager then lets go of the keys it binds and takes them again: a key it binds
// (Alt+F4) sent in that moment reaches nobody. One key sent before a window is shown makes
// that change first. The manager handles its events in order, so once it holds the window
// shown after it as its active one (isManagersActiveWindow), its keys are bound again.
inline void takeTheTestKeyboard()
{
    wxUIActionSimulator keys;
    keys.KeyDown(WXK_SHIFT);
    keys.KeyUp(WXK_SHIFT);
}

// Whether the window manager holds a top-level window as its active one: the root window's
// _NET_ACTIVE_WINDOW names the window's X window. The toolkit calls a window active as soon
// as the X server gives it the keyboard, which can come before the manager has taken note of
// that focus; a key the manager binds (Alt+F4) acts on the window the manager holds active.
inline bool isManagersActiveWindow(const wxWindow& topLevel)
{
    const unsigned long xid = xWindowOf(topLevel);
    const KvTest::ToolResult root =
        KvTest::runToolWith({"xprop", "-root", "_NET_ACTIVE_WINDOW"}, displayToolOptions());
    // "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x1200007"
    const std::size_t hash = root.out.find('#');
    return xid != 0 && root.exitCode == 0 && hash != std::string::npos &&
           std::strtoul(root.out.c_str() + hash + 1, nullptr, 16) == xid;
}

// Whether a shown top-level window has been placed: the window manager, where there is one,
// has put its frame around it, and the toolkit's rectangle is the one the server shows. Until
// then the toolkit holds the rectangle asked for, and the manager may still move the window.
// The toolkit counts in logical pixels, the server in its own: at a display scale of 2 the
// server's rectangle is twice the toolkit's, give or take what the toolkit's division by the
// scale loses of each frame border (under a pixel of its own, up to scale - 1 of the server's).
inline bool isPlaced(const wxWindow& topLevel, bool windowManager)
{
    const ServerGeometry shown = serverGeometry(topLevel);
    const double scale = topLevel.GetContentScaleFactor();
    const wxRect logical = topLevel.GetRect();
    const auto near = [scale](int physical, int logical, int borders) {
        return std::abs(physical - logical * scale) <= borders * (scale - 1);
    };
    return shown.problem.empty() && shown.managed == windowManager && near(shown.frame.x, logical.x, 1) &&
           near(shown.frame.y, logical.y, 1) && near(shown.frame.width, logical.width, 2) &&
           near(shown.frame.height, logical.height, 2);
}

} // namespace GuiTest
