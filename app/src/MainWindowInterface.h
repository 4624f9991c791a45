#pragma once

class BasePage;

// What the global controller asks of the main window: resources and texts, the navigation
// buttons and the page header, and the page area that holds the one visible page. The
// toolkit owns and destroys the window.
class MainWindowInterface {
public:
    virtual ~MainWindowInterface() = default;

    virtual void loadResources() = 0;
    virtual void updateTexts() = 0;
    virtual void updateNavigationButtons() = 0;
    virtual void updatePageHeader() = 0;
    // Hides the page and takes it out of the page area's sizer.
    virtual void removePage(BasePage& page) = 0;
    // Puts the page into the page area (proportion 1, expanded, no border) and lays it out.
    virtual void addPage(BasePage& page) = 0;
    virtual void freezePageArea() = 0;
    virtual void thawPageArea() = 0;
    virtual void setBusyCursor(bool busy) = 0;
    virtual void show() = 0;
    // After the enabled states changed: gives the keyboard focus a control that can take it
    // when the one that had it can no longer.
    virtual void restoreKeyboardFocus() {}
    // The toolkit window that questions and notices about the wizard's work open over.
    virtual void* getMessageParent() { return nullptr; }
};
