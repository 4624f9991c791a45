/*
 * Paints one of two pictures, chosen by a boolean, with the label to its right. The setters store
 * their value and call Refresh; the paint event that follows runs onPaint, which hands its device
 * context to render, so the state and picture are read at paint time. The image setters also drop
 * the cached best size, which DoGetBestSize then works out from both pictures and the label.
 */
#include "gui/src/StateIndicator.h"

#include "gui/src/GuiThread.h"

#include <wx/dcclient.h>

#include <algorithm>

namespace WXUtils {

wxIMPLEMENT_DYNAMIC_CLASS(StateIndicator, wxControl);

wxBEGIN_EVENT_TABLE(StateIndicator, wxControl)
    EVT_PAINT(StateIndicator::onPaint)
wxEND_EVENT_TABLE()

StateIndicator::StateIndicator() = default;

StateIndicator::StateIndicator(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                               const wxSize& size, long style, const wxString& name)
{
    Create(parent, id, label, position, size, style, name);
}

bool StateIndicator::Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                            const wxSize& size, long style, const wxString& name)
{
    requireGuiThread("StateIndicator::Create");
    const long borderBits = 0x1F000000; // bits 24 to 28: the border styles
    // The caller's border bits are cleared first, as they would otherwise be combined with
    // wxBORDER_NONE. The full repaint on resize is needed because picture and label are centred in
    // the client height: a partial repaint would leave them at their old place.
    style = (style & ~borderBits) | wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE;
    if (!wxControl::Create(parent, id, position, size, style, wxDefaultValidator, name))
        return false;
    SetLabel(label);
    return true;
}

void StateIndicator::setState(bool on)
{
    m_state = on;
    Refresh(true);
}

void StateIndicator::setOnImage(const wxBitmap& image)
{
    m_onImage = image;
    InvalidateBestSize();
    Refresh(true);
}

void StateIndicator::setOffImage(const wxBitmap& image)
{
    m_offImage = image;
    InvalidateBestSize();
    Refresh(true);
}

// Takes the larger of both pictures, so switching the state needs no new layout. A 20 x 20 picture
// and a label 50 wide give max(16, 20 + 4) + 50 = 74, and labelPosition starts the label at 24.
wxSize StateIndicator::DoGetBestSize() const
{
    wxSize best(16, 16);
    for (const wxBitmap* image : {&m_onImage, &m_offImage}) {
        if (!image->IsOk())
            continue;
        const wxSize size = image->GetScaledSize();
        best.x = std::max(best.x, size.x + 4);
        best.y = std::max(best.y, size.y);
    }
    if (!GetLabel().empty()) {
        wxClientDC dc(const_cast<StateIndicator*>(this));
        dc.SetFont(GetFont());
        wxCoord width = 0, height = 0;
        dc.GetTextExtent(GetLabel(), &width, &height);
        best.x += width;
        best.y = std::max(best.y, static_cast<int>(height));
    }
    return best;
}

wxPoint StateIndicator::labelPosition(wxDC& dc) const
{
    const wxSize client = GetClientSize();
    const wxBitmap& image = currentImage();
    const int x = image.IsOk() ? image.GetScaledSize().x + 4 : 2;
    dc.SetFont(GetFont());
    wxCoord width = 0, height = 0;
    dc.GetTextExtent(GetLabel(), &width, &height);
    return wxPoint(x, (client.y - height) / 2);
}

void StateIndicator::render(wxDC& dc) const
{
    const wxSize client = GetClientSize();
    const wxBitmap& image = currentImage();
    if (image.IsOk())
        dc.DrawBitmap(image, 2, (client.y - image.GetScaledSize().y) / 2, false);
    // labelPosition also sets the control's font on dc, which DrawText below relies on.
    const wxPoint position = labelPosition(dc);
    dc.SetTextForeground(GetForegroundColour());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(GetLabel(), position);
}

void StateIndicator::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    render(dc);
}

} // namespace WXUtils
