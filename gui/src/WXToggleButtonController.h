#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/event.h>
#include <wx/font.h>

#include <array>

namespace OEM {
class Group;
}

namespace WXUtils {

class TransparentButton;

// Gives a button that stays down or up its branded look: seven state images with the label
// drawn in each state's font and colour. The down state flips on the button's click (mouse
// or keyboard); dragging off the button while the left button is held cancels the press.
// The owner reads the down state with isDown. GUI thread only.
class WXToggleButtonController : public wxEvtHandler {
public:
    enum EState { stUpNormal, stUpHover, stUpPushing, stDownNormal, stDownHover, stDownPushing, stDisabled, stCount };

    // The branding key of a state; "Unknown" outside 0 to 6.
    static const char* getStateName(int state);

    WXToggleButtonController();
    ~WXToggleButtonController() override;
    WXToggleButtonController(const WXToggleButtonController&) = delete;
    WXToggleButtonController& operator=(const WXToggleButtonController&) = delete;

    void setButton(TransparentButton* button);
    // Per state S: image S, colour S + "TextColor", font group S + "Font", else "UpFont"
    // (up states) or "DownFont" (down states), else "Font". An absent image or colour keeps
    // its previous value; a state without any font group gets an invalid font.
    void loadFromOEM(const OEM::Group& group);
    void setDown(bool down);
    bool isDown() const { return m_down; }
    void setLabel(const wxString& label);
    void updateButton();

    TransparentButton* getButton() const { return m_button; }
    bool isPushing() const { return m_pushing; }
    const wxBitmap& getDisplayedImage(int state) const { return m_displayed[state]; }
    const wxFont& getFont(int state) const { return m_fonts[state]; }
    const wxColour& getTextColour(int state) const { return m_colours[state]; }

private:
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onLeaveWindow(wxMouseEvent& event);
    void onButtonDestroyed(wxWindowDestroyEvent& event);
    void onClick(wxCommandEvent& event);

    TransparentButton* m_button = nullptr;
    std::array<wxBitmap, stCount> m_displayed;
    std::array<wxBitmap, stCount> m_sources;
    std::array<wxColour, stCount> m_colours;
    std::array<wxFont, stCount> m_fonts;
    wxString m_label;
    bool m_pushing = false;
    bool m_down = false;
    bool m_imagesStale = false;
};

} // namespace WXUtils
