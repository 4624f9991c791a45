#include "gui/src/WindowSplash.h"

#include "app/src/KVController.h"
#include "gui/src/GuiThread.h"
#include "gui/src/UIResources.h"
#include "gui/src/WindowPlacement.h"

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
    wxDialog::Create(nullptr, kWindowId, title, wxDefaultPosition, size, wxNO_BORDER | wxSTAY_ON_TOP, "dialog");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    m_picture = new wxGenericStaticBitmap(this, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize, 0,
                                          "staticBitmap");
    sizer->Add(m_picture, 0, wxALIGN_CENTER_HORIZONTAL, 5);
    if (KVController* controller = KVController::getInstance())
        m_picture->SetBitmap(UIResources::loadBitmap(controller->getOEMValue("UI/Graphics/WindowSplash/Splash")));
    m_picture->SetInitialSize(m_picture->GetBitmap().IsOk() ? m_picture->GetBitmap().GetSize() : wxSize(0, 0));
    // As large as the picture; centred on the screen, as the frame opens (WindowMain::show
    // centres it over the frame once that has its place).
    WindowPlacement::fitClientSize(*this);
    CentreOnScreen(wxBOTH);
    m_timer.SetOwner(this);
    Bind(wxEVT_TIMER, &WindowSplash::onTimer, this);
    m_timer.Start(periodMilliseconds(displayTimeSeconds));
}

int WindowSplash::periodMilliseconds(int displayTimeSeconds)
{
    return std::clamp(displayTimeSeconds, 1, kMaximumSeconds) * 1000;
}

void WindowSplash::closeAll()
{
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* splash = dynamic_cast<WindowSplash*>(window))
            splash->Close(true);
    }
}

void WindowSplash::raiseAll()
{
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* splash = dynamic_cast<WindowSplash*>(window); splash && splash->IsShown())
            splash->Raise();
    }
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
