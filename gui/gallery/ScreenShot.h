#pragma once

// Pictures of the program's windows for the screenshot programs: reads a screen rectangle
// back from the X server (XGetImage), lets the toolkit settle, and writes PNG files into an
// out folder, remembering whether any of them failed.

#include <wx/gdicmn.h>
#include <wx/image.h>

#include <string>

class wxWindow;

class ScreenShot {
public:
    // `program` prefixes the error lines; `folder` is created when missing.
    ScreenShot(std::string program, std::string folder);

    const std::string& getFolder() const { return m_folder; }

    // Writes the picture as FOLDER/name and prints its path; on failure prints why and
    // marks the run failed.
    bool save(const wxImage& image, const std::string& name);
    // Settles for `milliseconds`, then writes what the window shows, in device pixels (twice
    // the window's size under GDK_SCALE=2); a top-level window with its title bar and borders.
    bool shoot(const wxWindow& window, const std::string& name, int milliseconds);

    void fail() { m_failed = true; }
    bool hasFailed() const { return m_failed; }

    // Where the X server shows a top-level window, in device pixels, with the window
    // manager's frame around it when there is one; empty for another window or when it is
    // not known.
    static wxRect serverRect(const wxWindow& window);
    // What the X server shows in a screen rectangle; an invalid image when it cannot be read.
    static wxImage grabScreen(const wxRect& rect);
    // Runs the toolkit's pending events for the given time.
    static void settle(int milliseconds);

private:
    std::string m_program;
    std::string m_folder;
    bool m_failed = false;
};
