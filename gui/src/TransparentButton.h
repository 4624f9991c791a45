#pragma once

#include "gui/src/TransparentBackground.h"

#include <wx/bitmap.h>
#include <wx/control.h>

#include <vector>

namespace WXUtils {

// A button drawn entirely from its state bitmaps over its parent's background: normal,
// current (under the mouse), pressed, focused and disabled, as set by a button controller.
// The native GTK button paints a theme box and sends no paint events, so this is the
// program's own button with the bitmap button's surface: its best size is the normal
// bitmap's, it takes the focus, and it raises the button event (wxEVT_BUTTON) when the
// left button is released over it after a press on it, and on Space or Enter. While it
// has the keyboard focus it draws the focus mark (FocusCue) over its bitmap.
//
// The button's shape is its current-state bitmap's, taken whenever a state bitmap is set:
// the pixels its mask or alpha leaves visible. Presses outside the shape go to the parent.
class TransparentButton : public wxControl {
public:
    enum State { State_Normal, State_Current, State_Pressed, State_Disabled, State_Focused, State_Max };

    TransparentButton();
    TransparentButton(wxWindow* parent, wxWindowID id, const wxString& name = "TransparentButton");
    bool Create(wxWindow* parent, wxWindowID id, const wxString& name = "TransparentButton");

    void SetBitmap(const wxBitmap& bitmap) { DoSetBitmap(bitmap, State_Normal); }
    void SetBitmapLabel(const wxBitmap& bitmap) { DoSetBitmap(bitmap, State_Normal); }
    void SetBitmapPressed(const wxBitmap& bitmap) { DoSetBitmap(bitmap, State_Pressed); }
    void SetBitmapDisabled(const wxBitmap& bitmap) { DoSetBitmap(bitmap, State_Disabled); }
    void SetBitmapCurrent(const wxBitmap& bitmap) { DoSetBitmap(bitmap, State_Current); }
    void SetBitmapFocus(const wxBitmap& bitmap) { DoSetBitmap(bitmap, State_Focused); }
    const wxBitmap& GetBitmap(State state) const { return m_bitmaps[state]; }
    const wxBitmap& GetBitmapLabel() const { return m_bitmaps[State_Normal]; }
    const wxBitmap& GetBitmapCurrent() const { return m_bitmaps[State_Current]; }
    const wxBitmap& GetBitmapPressed() const { return m_bitmaps[State_Pressed]; }
    const wxBitmap& GetBitmapDisabled() const { return m_bitmaps[State_Disabled]; }
    const wxBitmap& GetBitmapFocus() const { return m_bitmaps[State_Focused]; }

    bool HasTransparentBackground() override { return true; }

    // Whether a point (client coordinates) lies on the button's shape.
    bool hitTest(const wxPoint& point) const;
    // The state whose look the button shows now, and the bitmap it draws for it.
    State getDisplayedState() const;
    wxBitmap getDisplayedBitmap() const;
    bool isPressed() const { return m_pressed; }
    // Whether the keyboard-focus mark is drawn over the bitmap: while the button has the
    // focus and is enabled. The controllers give the focused state the normal image, so
    // without the mark a focused button would look like any other.
    bool showsFocusCue() const { return HasFocus() && IsEnabled(); }
    // Where the mark lies (client coordinates): just inside the displayed bitmap.
    wxRect getFocusCueRect() const;
    // The label a button controller drew into the state pictures and its box there (in the
    // pictures' logical pixels); empty when the pictures carry no text. The layout checks
    // read it: a label wider than its picture is cut.
    void setPictureText(const wxString& text, const wxRect& box)
    {
        m_pictureText = text;
        m_pictureTextBox = box;
    }
    const wxString& getPictureText() const { return m_pictureText; }
    const wxRect& getPictureTextBox() const { return m_pictureTextBox; }

protected:
    virtual void DoSetBitmap(const wxBitmap& bitmap, State which);
    wxSize DoGetBestSize() const override;
    // Presses and releases outside the shape go to the parent before any handler of the
    // button (a controller's included) sees them, as if the button were not there.
    bool TryBefore(wxEvent& event) override;
    wxBorder GetDefaultBorder() const override { return wxBORDER_NONE; }

private:
    void updateShape();
    wxPoint bitmapOrigin(const wxBitmap& bitmap) const;
    void click();
    bool forwardToParent(wxMouseEvent& event);
    void setHover(bool hover);

    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onEnter(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
    void onCaptureLost(wxMouseCaptureLostEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onKeyUp(wxKeyEvent& event);
    void onFocus(wxFocusEvent& event);

    enum EShape { shWholeWindow, shBitmapRect, shPixels };

    TransparentBackground m_background;
    wxBitmap m_bitmaps[State_Max];
    EShape m_shape = shWholeWindow;
    // The shape's size in the window's (logical) pixels, and its pixels, of which a picture
    // made for a scaled screen has scale times as many in each direction.
    wxSize m_shapeSize;
    wxSize m_shapePixelSize;
    double m_shapeScale = 1.0;
    std::vector<bool> m_shapePixels;
    bool m_hover = false;
    bool m_pressed = false;
    bool m_keyPressed = false;
    wxString m_pictureText;
    wxRect m_pictureTextBox;

    wxDECLARE_DYNAMIC_CLASS(TransparentButton);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
