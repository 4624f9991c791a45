#pragma once

#include <wx/panel.h>

#include <cstdint>

namespace WXUtils {

// A panel that paints a two-colour gradient under its children, configured by a style
// (start and end colours, gradient style number). Styles: 0 the background colour, 1 left
// to right, 2 top to bottom, 3 top half start to end and bottom part end to start, 4 the
// same left and right with one column of overlap; any other number paints nothing.
class GradientPanel : public wxPanel {
public:
    static constexpr int kWindowId = 10007;

    GradientPanel();
    GradientPanel(wxWindow* parent, const wxString& name = "GradientPanel");
    bool Create(wxWindow* parent, const wxString& name = "GradientPanel");

    void setStartColour(const wxColour& colour);
    void setEndColour(const wxColour& colour);
    void setGradientStyle(std::int32_t style);
    const wxColour& getStartColour() const { return m_startColour; }
    const wxColour& getEndColour() const { return m_endColour; }
    std::int32_t getGradientStyle() const { return m_gradientStyle; }

    // Paints a gradient of the style over rect; what the panel does on erase.
    static void paintGradient(wxDC& dc, const wxRect& rect, std::int32_t style, const wxColour& start,
                              const wxColour& end, const wxColour& background);

private:
    void onEraseBackground(wxEraseEvent& event);
    void onPaint(wxPaintEvent& event);

    std::int32_t m_gradientStyle = 0;
    wxColour m_startColour{255, 255, 255};
    wxColour m_endColour{0, 0, 0};

    wxDECLARE_DYNAMIC_CLASS(GradientPanel);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
