#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/event.h>

#include <array>
#include <cstdint>

namespace OEM {
class Group;
}

namespace WXUtils {

class TransparentButton;

// Gives a push button its branded look: four source images (Normal, Hover, Pushing,
// Disabled) with the label drawn into each in that state's colour, and a pushing image
// while the left button is held on the button. The click stays the button's own event.
// GUI thread only.
class WXPushButtonController : public wxEvtHandler {
public:
    enum EImage { imNormal, imHover, imPushing, imDisabled, imCount };
    static constexpr unsigned char kDefaultHoverGrey = 221;

    WXPushButtonController();
    ~WXPushButtonController() override;
    WXPushButtonController(const WXPushButtonController&) = delete;
    WXPushButtonController& operator=(const WXPushButtonController&) = delete;

    void setButton(TransparentButton* button);
    // Reads "Normal", "Hover", "Pushing", "Disabled", their "...TextColor" values and
    // "TextCenterX", "TextCenterY" (default: the centre of the Normal image).
    void loadFromOEM(const OEM::Group& group);
    void setBitmaps(const wxBitmap& normal, const wxBitmap& hover, const wxBitmap& pushing, const wxBitmap& disabled,
                    const wxColour& normalColour, const wxColour& hoverColour, const wxColour& pushingColour,
                    const wxColour& disabledColour, std::int32_t textCenterX, std::int32_t textCenterY);
    // Without a button attached the label is only stored.
    void setLabel(const wxString& label);
    void updateButton();

    TransparentButton* getButton() const { return m_button; }
    bool isPushing() const { return m_pushing; }
    const wxBitmap& getDisplayedImage(EImage image) const { return m_displayed[image]; }
    const wxColour& getTextColour(EImage image) const { return m_colours[image]; }
    wxPoint getTextCenter() const { return wxPoint(m_textCenterX, m_textCenterY); }

private:
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onLeaveWindow(wxMouseEvent& event);
    void onButtonDestroyed(wxWindowDestroyEvent& event);

    TransparentButton* m_button = nullptr;
    std::array<wxBitmap, imCount> m_sources;
    std::array<wxBitmap, imCount> m_displayed;
    std::array<wxColour, imCount> m_colours;
    std::int32_t m_textCenterX = 0;
    std::int32_t m_textCenterY = 0;
    bool m_pushing = false;
    bool m_imagesStale = false;
    wxString m_label;
};

} // namespace WXUtils
