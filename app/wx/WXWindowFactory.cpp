/*
 * Builds the program's windows and picks the wizard page for a page number. createPage() casts the
 * window it is given back to the WindowMain type that createMainWindow() makes, because the page
 * area that becomes each page's parent is reached through that type.
 */
#include "WXWindowFactory.h"

#include "WXFrameGeometry.h"

#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "gui/src/WindowSplash.h"
#include "pages/src/PageCompleted.h"
#include "pages/src/PageDevice.h"
#include "pages/src/PagePlaceholder.h"
#include "pages/src/PageReview.h"
#include "pages/src/PageSave.h"
#include "pages/src/PageScan.h"
#include "pages/src/PageTypeBrand.h"
#include "pages/src/PageWelcome.h"

MainWindowInterface* WXWindowFactory::createMainWindow(const std::string& title, int width, int height)
{
    // The tracker needs a reference to the frame, which does not exist before this constructor
    // runs, so a callback that makes the tracker is passed.
    return new WXUtils::WindowMain(WXUtils::fromUtf8(title), wxSize(width, height), [](wxTopLevelWindow& frame) {
        return std::unique_ptr<Application::GeometryWindow>(new WXFrameGeometry(frame));
    });
}

void WXWindowFactory::showSplash(const std::string& title, int width, int height, int displayTimeSeconds)
{
    auto* splash = new WXUtils::WindowSplash(WXUtils::fromUtf8(title), wxSize(width, height), displayTimeSeconds);
    splash->Show();
}

std::unique_ptr<BasePage> WXWindowFactory::createPage(int number, MainWindowInterface* window, int width, int height)
{
    auto* frame = dynamic_cast<WXUtils::WindowMain*>(window);
    // A null window and one of another class both end here, so the caller must expect a null page.
    if (!frame)
        return nullptr;
    const wxSize size(width, height);
    if (number == 0)
        return std::make_unique<PageWelcome>(frame->getPageArea(), size);
    if (number == 1)
        return std::make_unique<PageTypeBrand>(frame->getPageArea(), size);
    if (number == 2)
        return std::make_unique<PageDevice>(frame->getPageArea(), size);
    if (number == 3)
        return std::make_unique<PageReview>(frame->getPageArea(), size);
    if (number == 4)
        return std::make_unique<PageScan>(frame->getPageArea(), size);
    if (number == 5)
        return std::make_unique<PageSave>(frame->getPageArea(), size);
    if (number == 6)
        return std::make_unique<PageCompleted>(frame->getPageArea(), size);
    // Numbers outside 0 to 6, such as 7 or -1, get a placeholder that is told its number.
    return std::make_unique<PagePlaceholder>(frame->getPageArea(), number, size);
}
