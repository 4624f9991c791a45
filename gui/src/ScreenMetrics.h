#pragma once

namespace UIResources {

// The screen resolution that branding font sizes are scaled by. Branding sizes are points
// meant for a 96 dots-per-inch screen. GTK already scales everything by the content scale
// factor (GDK_SCALE), and the toolkit's own PPI then reads 192 at factor 2, which would
// halve every text; the resolution that matters is the text resolution the user chose
// (Xft.dpi) divided by the content scale factor.
class ScreenMetrics {
public:
    struct Resolution {
        double x = 96.0;
        double y = 96.0;
    };

    virtual ~ScreenMetrics() = default;
    virtual Resolution getTextResolution() const = 0;

    // The metrics of the display the program runs on (see DisplayScreenMetrics).
    static const ScreenMetrics& display();
};

// Xft.dpi from the X server's resource database divided by the display's content scale
// factor (a desktop that scales its display sets Xft.dpi scaled as well); 96 when Xft.dpi is
// unset, unreadable or not on X11, whatever the scale, as GTK then draws text at 96 in its
// scaled pixels.
class DisplayScreenMetrics : public ScreenMetrics {
public:
    Resolution getTextResolution() const override;

    // The parts, for tests: the Xft.dpi entry of a resource database text (0 when it has
    // none that reads as a positive number), and the resolution from both numbers.
    static double xftDpiFromResources(const char* resources);
    static Resolution fromXftDpi(double xftDpi, double contentScaleFactor);
};

// A fixed resolution (tests, and a caller that knows the resolution itself).
class FixedScreenMetrics : public ScreenMetrics {
public:
    FixedScreenMetrics(double x, double y) : m_resolution{x, y} {}
    Resolution getTextResolution() const override { return m_resolution; }

private:
    Resolution m_resolution;
};

} // namespace UIResources
