/*
 * Works out the text resolution from the X server's resource string and the display's content
 * scale. getTextResolution() gathers both from the toolkit, and the parsing and the arithmetic are
 * separate functions that work on plain values.
 */
#include "gui/src/ScreenMetrics.h"

#include "gui/src/GuiThread.h"

#include <wx/display.h>
#include <wx/utils.h>

#include <X11/Xlib.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace UIResources {

using WXUtils::requireGuiThread;

namespace {

constexpr double kDesignResolution = 96.0;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // Carriage return is trimmed at the end too, so lines ending in "\r\n" parse.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

const ScreenMetrics& ScreenMetrics::display()
{
    // Created on the first call and shared by later callers.
    static const DisplayScreenMetrics metrics;
    return metrics;
}

double DisplayScreenMetrics::xftDpiFromResources(const char* resources)
{
    if (!resources)
        return 0.0;
    std::string_view rest(resources);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline empties the rest, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi")
            continue;
        const std::string_view number = trimmed(line.substr(colon + 1));
        double dpi = 0.0;
        const auto [next, error] = std::from_chars(number.data(), number.data() + number.size(), dpi);
        // The whole value must be a number: "96" is accepted, while "96dpi" is passed over and the
        // search goes on with the next line.
        if (error == std::errc() && next == number.data() + number.size() && dpi > 0.0 && dpi < 10000.0)
            return dpi;
    }
    return 0.0;
}

ScreenMetrics::Resolution DisplayScreenMetrics::fromXftDpi(double xftDpi, double contentScaleFactor)
{
    // Without Xft.dpi GTK draws text at its base 96 dpi in its own pixels, which the
    // content scale already enlarges: dividing that by the scale would enlarge fonts twice.
    if (xftDpi <= 0.0)
        return {kDesignResolution, kDesignResolution};
    // A factor below 1 counts as 1. For example, 192 dpi at factor 2 gives 96.
    const double scale = contentScaleFactor >= 1.0 ? contentScaleFactor : 1.0;
    return {xftDpi / scale, xftDpi / scale};
}

ScreenMetrics::Resolution DisplayScreenMetrics::getTextResolution() const
{
    requireGuiThread("DisplayScreenMetrics::getTextResolution");
    double xftDpi = 0.0;
    const wxDisplayInfo info = wxGetDisplayInfo();
    // Off X11 the value stays 0, so fromXftDpi() falls back to 96.
    if (info.type == wxDisplayX11 && info.dpy)
        xftDpi = xftDpiFromResources(XResourceManagerString(static_cast<Display*>(info.dpy)));
    return fromXftDpi(xftDpi, wxDisplay().GetScaleFactor());
}

} // namespace UIResources
