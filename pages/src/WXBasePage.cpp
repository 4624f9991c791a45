/*
 * Both ways to make a page panel, the constructor with arguments and the default constructor
 * followed by Create, run through Create; when the toolkit makes no window, it returns false
 * before colouring or centring.
 */
#include "pages/src/WXBasePage.h"

#include "gui/src/GuiThread.h"

wxIMPLEMENT_ABSTRACT_CLASS(WXBasePage, wxPanel);

wxBEGIN_EVENT_TABLE(WXBasePage, wxPanel)
wxEND_EVENT_TABLE()

WXBasePage::WXBasePage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
}

bool WXBasePage::Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    WXUtils::requireGuiThread("WXBasePage::Create");
    if (!wxPanel::Create(parent, id, position, size, style, "panel"))
        return false;
    SetBackgroundColour(wxColour(0, 255, 0));
    CentreOnParent(wxBOTH);
    return true;
}
