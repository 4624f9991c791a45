/*
 * Shows a start-up picture in a borderless dialog that closes itself when a timer fires. The
 * constructor takes the picture and an optional subtitle from the controller, fits the window to
 * the picture and starts the timer; a paint handler then draws both. Timer and closeAll both go
 * through Close, so onClose is the one place that hides and destroys the window. The static
 * functions find open splashes by walking the toolkit's list of top-level windows, so they need no
 * stored pointer.
 */
#include "gui/src/WindowSplash.h"

#include "app/src/KVController.h"
#include "gui/src/GuiThread.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowPlacement.h"
#include "settings/src/VariableSet.h"

#include <wx/dcclient.h>
#include <wx/generic/statbmpg.h>
#include <wx/sizer.h>

#include <algorithm>

namespace WXUtils {

wxIMPLEMENT_CLASS(WindowSplash, wxDialog);

wxBEGIN_EVENT_TABLE(WindowSplash, wxDialog)
    EVT_CLOSE(WindowSplash::onClose)
wxEND_EVENT_TABLE()

WindowSplash::WindowSplash(const wxString& title, const wxSize& size, int displayTimeSeconds)
{
    requireGuiThread("WindowSplash::WindowSplash");
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    // The size passed here is provisional, because fitClientSize below replaces it with the one
    // the sizer needs.
    wxDialog::Create(nullptr, kWindowId, title, wxDefaultPosition, size, wxNO_BORDER | wxSTAY_ON_TOP, "dialog");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    m_picture = new wxGenericStaticBitmap(this, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize, 0,
                                          "staticBitmap");
    sizer->Add(m_picture, 0, wxALIGN_CENTER_HORIZONTAL, 5);
    if (KVController* controller = KVController::getInstance()) {
        m_picture->SetBitmap(UIResources::loadBitmap(controller->getOEMValue("UI/Graphics/WindowSplash/Splash")));
        loadSubtitle(*controller);
    }
    // The handler bound last runs first, and onPicturePaint does not skip the event, so it
    // replaces the control's own drawing.
    m_picture->Bind(wxEVT_PAINT, &WindowSplash::onPicturePaint, this);
    // In the window's (logical) pixels: on a scaled screen the control's picture has scale
    // times as many pixels as the window it fills.
    const wxBitmap shown = m_picture->GetBitmap();
    m_picture->SetInitialSize(shown.IsOk() ? shown.GetLogicalSize() : wxSize(0, 0));
    // As large as the picture; centred on the screen, as the frame opens (WindowMain::show
    // centres it over the frame once that has its place).
    WindowPlacement::fitClientSize(*this);
    CentreOnScreen(wxBOTH);
    m_timer.SetOwner(this);
    Bind(wxEVT_TIMER, &WindowSplash::onTimer, this);
    m_timer.Start(periodMilliseconds(displayTimeSeconds));
}

// Clamping before the multiplication keeps the product from overflowing: 0 gives 1000, 5 gives
// 5000 and 90 gives 60000.
int WindowSplash::periodMilliseconds(int displayTimeSeconds)
{
    return std::clamp(displayTimeSeconds, 1, kMaximumSeconds) * 1000;
}

void WindowSplash::closeAll()
{
    // Destroying a top-level window only queues it for deletion, so the list keeps its entries
    // while this loop walks it.
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* splash = dynamic_cast<WindowSplash*>(window))
            splash->Close(true);
    }
}

void WindowSplash::raiseAll()
{
    for (wxWindow* window : wxTopLevelWindows) {
        // A closed splash can still be listed, hidden, until its queued deletion; IsShown leaves
        // it out.
        if (auto* splash = dynamic_cast<WindowSplash*>(window); splash && splash->IsShown())
            splash->Raise();
    }
}

void WindowSplash::loadSubtitle(KVController& controller)
{
    // Returning here leaves the text empty and the top at -1, which getSubtitleRect answers with
    // an empty rectangle.
    if (!controller.hasOEMValue(kSubtitleTopPath))
        return;
    m_subtitleTop = UIResources::intOf(controller.getOEMValue(kSubtitleTopPath));
    m_subtitleFont = controller.getStyleFont(kSubtitleStyle);
    m_subtitleColour = controller.getStyleTextColor(kSubtitleStyle);
    m_subtitle = fromWide(controller.translate(kSubtitleKey, Translation::VariableSet::empty()));
}

wxRect WindowSplash::getSubtitleRect() const
{
    if (m_subtitle.empty() || m_subtitleTop < 0)
        return wxRect();
    wxClientDC dc(m_picture);
    dc.SetFont(m_subtitleFont);
    const wxSize extent = dc.GetTextExtent(m_subtitle);
    // Centred on the picture, in the window's (logical) pixels, also when the screen is scaled.
    const wxBitmap picture = m_picture->GetBitmap();
    const int width = picture.IsOk() ? picture.GetLogicalSize().x : m_picture->GetClientSize().x;
    // A text 100 wide on a picture 400 wide starts at x = 150; a wider text than the picture gets
    // a negative x and overhangs both sides.
    return wxRect(wxPoint((width - extent.x) / 2, m_subtitleTop), extent);
}

void WindowSplash::onPicturePaint(wxPaintEvent&)
{
    wxPaintDC dc(m_picture);
    const wxBitmap picture = m_picture->GetBitmap();
    if (picture.IsOk())
        dc.DrawBitmap(picture, 0, 0, true);
    const wxRect place = getSubtitleRect();
    if (place.IsEmpty())
        return;
    dc.SetFont(m_subtitleFont);
    dc.SetTextForeground(m_subtitleColour);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(m_subtitle, place.GetPosition());
}

void WindowSplash::centreAllOver(const wxRect& area)
{
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* splash = dynamic_cast<WindowSplash*>(window))
            splash->Move(splash->GetRect().CentreIn(area).GetPosition());
    }
}

void WindowSplash::onTimer(wxTimerEvent&)
{
    // The timer was started as a repeating one, so it is stopped before closing.
    m_timer.Stop();
    Close(true);
}

void WindowSplash::onClose(wxCloseEvent&)
{
    m_timer.Stop();
    Hide();
    Destroy();
}

} // namespace WXUtils
