#pragma once

#include "gui/src/TextWrapper.h"
#include "gui/src/TransparentBackground.h"

#include <wx/window.h>

namespace WXUtils {

// A label that shows its parent's background around its glyphs. Long labels wrap at word
// boundaries inside the control's width (word wrap, on by default) and the text block is
// centred in the control's height (on by default). The window style's alignment bits place
// the block: wxALIGN_CENTRE_HORIZONTAL or wxALIGN_CENTRE_VERTICAL centre it, wxALIGN_RIGHT
// puts it flush right; wxST_NO_AUTORESIZE keeps the size when the label or font changes.
// The label is drawn literally.
class TransparentText : public wxWindow {
public:
    TransparentText();
    TransparentText(wxWindow* parent, const wxString& label, long style = 0,
                    const wxString& name = "TransparentText");
    bool Create(wxWindow* parent, const wxString& label, long style = 0, const wxString& name = "TransparentText");

    void SetLabel(const wxString& label) override;
    bool AcceptsFocus() const override { return false; }
    bool HasTransparentBackground() override { return true; }
    bool SetFont(const wxFont& font) override;
    // A disabled label draws its text faded towards its background, and redraws when
    // enabled or disabled.
    bool Enable(bool enable = true) override;
    wxColour getDrawnTextColour() const;

    void setWordWrap(bool wordWrap);
    void setCentreVertically(bool centre);
    bool getWordWrap() const { return m_wordWrap; }
    bool getCentreVertically() const { return m_centreVertically; }

    // Where the paint step puts the label for a client size: the lines and the rectangle
    // of the text block, and the height the paint step asks as minimum (text height + 1).
    struct Layout {
        TextWrapper::Block block;
        wxRect rect;
        int lineHeight = 0;
        int minimumHeight = 0;
    };
    Layout computeLayout(wxDC& dc) const;
    // Draws the label (not the background) into dc, as the paint step does.
    void renderLabel(wxDC& dc);

protected:
    wxBorder GetDefaultBorder() const override { return wxBORDER_NONE; }
    wxSize DoGetBestSize() const override;

private:
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void resizeAndRedraw();
    void layoutAncestors();
    int borderWidth() const;

    TransparentBackground m_background;
    bool m_wordWrap = true;
    bool m_centreVertically = true;

    wxDECLARE_DYNAMIC_CLASS(TransparentText);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
