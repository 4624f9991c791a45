#pragma once

#include <memory>
#include <string>

class BasePage;
class MainWindowInterface;

// Makes the windows the global controller shows. The GUI fills it; without one the
// controller runs with no window at all.
class WindowFactory {
public:
    virtual ~WindowFactory() = default;
    // The main window, not yet shown; owned by the toolkit (or the factory), never by the caller.
    virtual MainWindowInterface* createMainWindow(const std::string& title, int width, int height) = 0;
    // The splash window, centred, closing itself after the display time.
    virtual void showSplash(const std::string& title, int width, int height, int displayTimeSeconds) = 0;
};

// Makes the page of a number (0 Welcome .. 6 Completed) as a child of the main window's
// page area, with its creation size.
class PageFactory {
public:
    virtual ~PageFactory() = default;
    virtual std::unique_ptr<BasePage> createPage(int number, MainWindowInterface* window, int width, int height) = 0;
};
