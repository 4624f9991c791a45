#pragma once

#include "app/src/BasePage.h"

#include <wx/panel.h>

// The toolkit side of every wizard page: a panel in the main window's page area that the
// global controller drives through the page operations (BasePage). The panel starts green
// (a page whose "Main" style sets no background keeps it) and centred in its parent.
// CanGoBack and CanGoNext answer true and OnTick does nothing unless a page says otherwise.
class WXBasePage : public wxPanel, public BasePage {
public:
    WXBasePage() = default;
    WXBasePage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);

    bool CanGoBack() override { return true; }
    bool CanGoNext() override { return true; }
    void OnTick() override {}

private:
    wxDECLARE_ABSTRACT_CLASS(WXBasePage);
    wxDECLARE_EVENT_TABLE();
};
