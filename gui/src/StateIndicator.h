#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

namespace WXUtils {

// A small control that shows an on or an off image beside its label. Its images come from
// a style ("OnImage", "OffImage").
class StateIndicator : public wxControl {
public:
    StateIndicator();
    StateIndicator(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "StateIndicator");
    bool Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "StateIndicator");

    void setState(bool on);
    bool getState() const { return m_state; }
    void setOnImage(const wxBitmap& image);
    void setOffImage(const wxBitmap& image);
    const wxBitmap& getOnImage() const { return m_onImage; }
    const wxBitmap& getOffImage() const { return m_offImage; }

    // Where the paint step draws the label (client coordinates), and the drawing itself.
    wxPoint labelPosition(wxDC& dc) const;
    void render(wxDC& dc) const;

protected:
    wxSize DoGetBestSize() const override;

private:
    void onPaint(wxPaintEvent& event);
    const wxBitmap& currentImage() const { return m_state ? m_onImage : m_offImage; }

    wxBitmap m_onImage;
    wxBitmap m_offImage;
    bool m_state = false;

    wxDECLARE_DYNAMIC_CLASS(StateIndicator);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
