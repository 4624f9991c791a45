#pragma once

#include "app/src/WindowFactory.h"

// The windows and pages of the GUI program: the main frame (with the geometry tracker of
// its normal rectangle) and the wizard pages in its page area. Pages not built yet are
// placeholders.
class WXWindowFactory : public WindowFactory, public PageFactory {
public:
    MainWindowInterface* createMainWindow(const std::string& title, int width, int height) override;
    void showSplash(const std::string& title, int width, int height, int displayTimeSeconds) override;
    std::unique_ptr<BasePage> createPage(int number, MainWindowInterface* window, int width, int height) override;
};
