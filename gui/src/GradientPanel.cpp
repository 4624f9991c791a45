/*
 * Paints a panel's gradient in the erase step and leaves the paint step empty. The setters store a
 * value and request a repaint; the erase handler then passes the stored style and colours to
 * paintGradient, which reads no member and so works on other device contexts too.
 */
#include "gui/src/GradientPanel.h"

#include "gui/src/GuiThread.h"

#include <wx/dcclient.h>

namespace WXUtils {

wxIMPLEMENT_DYNAMIC_CLASS(GradientPanel, wxPanel);

wxBEGIN_EVENT_TABLE(GradientPanel, wxPanel)
    EVT_ERASE_BACKGROUND(GradientPanel::onEraseBackground)
    EVT_PAINT(GradientPanel::onPaint)
wxEND_EVENT_TABLE()

GradientPanel::GradientPanel() = default;

GradientPanel::GradientPanel(wxWindow* parent, const wxString& name)
{
    Create(parent, name);
}

bool GradientPanel::Create(wxWindow* parent, const wxString& name)
{
    requireGuiThread("GradientPanel::Create");
    // The gradient spans the whole client area, so a resize must repaint all of it, not just the
    // newly exposed strip.
    if (!wxPanel::Create(parent, kWindowId, wxDefaultPosition, wxDefaultSize,
                         wxBORDER_NONE | wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE, name))
        return false;
    // The panel paints behind its controls; it is no Tab stop of its own.
    m_container.DisableSelfFocus();
    return true;
}

void GradientPanel::setStartColour(const wxColour& colour)
{
    m_startColour = colour;
    // True asks for the background to be erased as well; the gradient is drawn only there.
    Refresh(true);
}

void GradientPanel::setEndColour(const wxColour& colour)
{
    m_endColour = colour;
    Refresh(true);
}

void GradientPanel::setGradientStyle(std::int32_t style)
{
    m_gradientStyle = style;
    Refresh(true);
}

void GradientPanel::paintGradient(wxDC& dc, const wxRect& rect, std::int32_t style, const wxColour& start,
                                  const wxColour& end, const wxColour& background)
{
    const int x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    switch (style) {
    case 0:
        // Equal start and end colours give a plain fill.
        dc.GradientFillLinear(rect, background, background, wxRIGHT);
        break;
    case 1:
        dc.GradientFillLinear(rect, start, end, wxRIGHT);
        break;
    case 2:
        dc.GradientFillLinear(rect, start, end, wxDOWN);
        break;
    case 3:
        dc.GradientFillLinear(wxRect(x, y, w, h / 2), start, end, wxDOWN);
        // h - h / 2 gives the odd row to the bottom part: a height of 101 splits into 50 and 51.
        dc.GradientFillLinear(wxRect(x, y + h / 2, w, h - h / 2), end, start, wxDOWN);
        break;
    case 4:
        dc.GradientFillLinear(wxRect(x, y, w / 2, h), start, end, wxRIGHT);
        // Starts one column early and is one wider, so the right edge still fits: for a width of
        // 101, columns 0-49 are followed by 49-100.
        dc.GradientFillLinear(wxRect(x + w / 2 - 1, y, w - w / 2 + 1, h), end, start, wxRIGHT);
        break;
    default:
        break;
    }
}

void GradientPanel::onEraseBackground(wxEraseEvent& event)
{
    wxDC* dc = event.GetDC();
    if (!dc)
        return;
    paintGradient(*dc, wxRect(GetClientAreaOrigin(), GetClientSize()), m_gradientStyle, m_startColour, m_endColour,
                  GetBackgroundColour());
}

void GradientPanel::onPaint(wxPaintEvent&)
{
    // The gradient is the erase step's; the paint context only validates the region.
    wxPaintDC dc(this);
}

} // namespace WXUtils
