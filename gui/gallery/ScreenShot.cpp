/*
 * Photographs a window by reading its pixels back from the X root window and storing them as a
 * PNG. In shoot, settle first runs the event loop so that pending paints reach the screen, then
 * the window's rectangle is found in device pixels, grabScreen copies it and save writes it. A
 * grab that fails travels on as an invalid wxImage, which save turns into an error line and the
 * failed mark, so shoot needs no check of its own.
 */
#include "ScreenShot.h"

#include "gui/src/WindowPlacement.h"

#include <wx/app.h>
#include <wx/math.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

namespace {

// Counts the zero bits below a mask's lowest set bit: 0xFF0000 gives 16, 0x00FF00 gives 8. A mask
// of 0 gives 0, since the loop would otherwise never end.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

ScreenShot::ScreenShot(std::string program, std::string folder)
    : m_program(std::move(program)), m_folder(std::move(folder))
{
    // With an error code the call does not throw on a file system error; a folder that could not
    // be made shows when save fails.
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
}

bool ScreenShot::save(const wxImage& image, const std::string& name)
{
    const std::string path = m_folder + "/" + name;
    if (!image.IsOk() || !image.SaveFile(path, wxBITMAP_TYPE_PNG)) {
        std::cerr << m_program << ": could not write " << path << "\n";
        m_failed = true;
        return false;
    }
    std::cout << path << "\n";
    return true;
}

bool ScreenShot::shoot(const wxWindow& window, const std::string& name, int milliseconds)
{
    settle(milliseconds);
    wxRect device = serverRect(window);
    if (device.IsEmpty()) {
        // The toolkit places windows in logical pixels; the X server's screen is in device
        // pixels, which under GDK_SCALE=2 are twice as many.
        const double scale = window.GetContentScaleFactor();
        const wxRect logical = window.GetScreenRect();
        // At a scale of 2, a logical x of 10 and width of 640 become 20 and 1280.
        device = wxRect(wxRound(logical.x * scale), wxRound(logical.y * scale), wxRound(logical.width * scale),
                        wxRound(logical.height * scale));
    }
    return save(grabScreen(device), name);
}

wxRect ScreenShot::serverRect(const wxWindow& window)
{
    return WXUtils::WindowPlacement::serverRect(window);
}

wxImage ScreenShot::grabScreen(const wxRect& rect)
{
    Display* display = static_cast<Display*>(wxGetDisplay());
    if (!display || rect.width <= 0 || rect.height <= 0)
        return wxImage();
    // Waits until the server has handled the requests already sent, so the picture includes their
    // drawing.
    XSync(display, False);
    XImage* pixels = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, static_cast<unsigned>(rect.width),
                               static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!pixels)
        return wxImage();
    wxImage image(rect.width, rect.height);
    const int red = shiftOf(pixels->red_mask), green = shiftOf(pixels->green_mask), blue = shiftOf(pixels->blue_mask);
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const unsigned long p = XGetPixel(pixels, x, y);
            // With a red mask of 0xFF0000, the pixel 0x336699 gives red 0x33.
            image.SetRGB(x, y, static_cast<unsigned char>((p & pixels->red_mask) >> red),
                         static_cast<unsigned char>((p & pixels->green_mask) >> green),
                         static_cast<unsigned char>((p & pixels->blue_mask) >> blue));
        }
    }
    XDestroyImage(pixels);
    return image;
}

void ScreenShot::settle(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        // True makes a nested call return quietly when a yield is already running.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
