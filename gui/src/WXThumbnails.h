#pragma once

#include "app/src/Scan/ThumbnailStrip.h"
#include "gui/src/ThumbnailGeometry.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class wxScrollBar;
class wxTextCtrl;
class wxDC;

namespace WXUtils {

class WXThumbnails;

// The strip's look: the sizes of its geometry, its colours and the label font.
struct WXThumbnailsAppearance {
    ThumbnailGeometry::Sizes sizes;
    wxColour imageBackground{128, 135, 227};
    wxColour imageBackgroundHover{146, 152, 231};
    wxColour frame{179, 124, 228};
    wxColour frameHover{193, 150, 233};
    wxColour frameSelected{7, 24, 237};
    wxColour frameSelectedHover{32, 48, 249};
    wxColour label{0, 0, 0};
    wxColour labelHover{49, 49, 49};
    wxColour labelInvalidName{255, 0, 0};
    wxColour backgroundLeft{0, 0, 0};
    wxColour backgroundRight{255, 255, 255};
    wxFont font;
};

// One item of the strip: a key the owner gives it, a label, a check box and a bitmap.
class WXThumbnailsItem : public wxObject, public KVApp::ThumbnailStripItem {
public:
    WXThumbnailsItem(const std::string& label, WXThumbnails& strip, std::int32_t index);

    std::int32_t getIndex() const override { return m_index; }
    const std::string& getKey() const override { return m_key; }
    void setKey(const std::string& key) override { m_key = key; }
    std::string getLabel() const override { return m_label; }
    bool isChecked() const override { return m_checked; }
    // The bitmap is shared with its owner (a cache keeps it too); null shows an empty box.
    void setBitmap(const KVApp::ScanBitmapRef& bitmap) override;
    // Shown on a band along the foot of the picture, cut to its width with "..." where
    // longer.
    void setMark(const std::string& mark) override;
    const wxString& getMark() const { return m_mark; }
    void setName(const std::string& label);
    void setChecked(bool checked);
    const KVApp::ScanBitmapRef& getBitmapRef() const { return m_bitmap; }
    // The toolkit bitmap shown, invalid when none.
    const wxBitmap& getBitmap() const;
    const wxString& getDisplayLabel() const { return m_displayLabel; }

private:
    friend class WXThumbnails;

    std::string m_key;
    std::int32_t m_index;
    KVApp::ScanBitmapRef m_bitmap;
    WXThumbnails& m_strip;
    std::string m_label;
    wxString m_displayLabel;
    wxString m_mark;
    bool m_checked = true;
};

// The owner-drawn strip on the scan page: one row of framed thumbnails with a label and a
// check box each, scrolled by two held buttons (at a speed in pixels per second read from
// a clock, each tick counting a tenth of a second at most), a scroll bar and the keys;
// hover and selection highlighting; in-place editing of a label. Everything it learns from
// the user goes to its event handler. All drawing goes to a back buffer the size of the
// strip, redrawn only when something changed, and only the visible items are drawn. GUI
// thread only.
class WXThumbnails : public wxPanel, public KVApp::ThumbnailStrip {
public:
    static constexpr int kWindowId = 10025;
    enum EButtonImage { biNormal, biHover, biPushing, biDisabled, biCount };
    enum ECheckboxImage { ciNormalUnchecked, ciNormalChecked, ciHoverUnchecked, ciHoverChecked, ciCount };

    // The mark as drawn into a width in the dc's font: whole where it fits, else cut with
    // "..." to fit.
    static wxString fitMark(wxDC& dc, const wxString& mark, int width);

    explicit WXThumbnails(wxWindow* parent);
    ~WXThumbnails() override;

    // KVApp::ThumbnailStrip
    std::int32_t getFirstVisibleIndex() const override;
    std::int32_t getVisibleEnd() const override;
    std::int32_t getItemCount() const override { return static_cast<std::int32_t>(m_items.size()); }
    KVApp::ThumbnailStripItem* getItem(std::int32_t index) override { return item(index); }
    KVApp::ThumbnailStripItem* insertItem(std::int32_t index, const std::string& label) override;
    void removeItem(std::int32_t index) override;
    void setEventHandler(KVApp::ThumbnailStripEventHandler* handler) override { m_handler = handler; }
    std::int32_t getItemPitch() const override { return m_geometry.getItemPitch(); }
    std::int32_t getScreenWidth() const override;

    WXThumbnailsItem* item(std::int32_t index) const;
    WXThumbnailsItem* insertThumbnail(std::int32_t index, const std::string& label);

    void setAppearance(const WXThumbnailsAppearance& appearance);
    const WXThumbnailsAppearance& getAppearance() const { return m_appearance; }
    void setLeftButtonBitmaps(const wxBitmap& normal, const wxBitmap& hover, const wxBitmap& pushing,
                              const wxBitmap& disabled);
    void setRightButtonBitmaps(const wxBitmap& normal, const wxBitmap& hover, const wxBitmap& pushing,
                               const wxBitmap& disabled);
    void setCheckboxBitmaps(const wxBitmap& normalUnchecked, const wxBitmap& normalChecked,
                            const wxBitmap& hoverUnchecked, const wxBitmap& hoverChecked);

    void setSelection(std::int32_t index);
    std::int32_t getSelection() const { return m_selected; }
    void setScrollPosition(std::int64_t position);
    std::int32_t getScrollPosition() const { return m_scrollPosition; }
    std::int32_t getMaximumScroll() const;
    void ensureVisible(std::int32_t index);
    bool isItemVisible(const WXThumbnailsItem& item) const;

    void startEditing(std::int32_t index);
    void completeEditing();
    void cancelEditing();
    bool isEditing() const { return m_editing >= 0; }
    std::int32_t getEditingIndex() const { return m_editing; }
    wxTextCtrl* getEditor() const { return m_editor; }

    void setScrollSpeed(std::uint32_t pixelsPerSecond) { m_scrollSpeed = pixelsPerSecond; }
    std::uint32_t getScrollSpeed() const { return m_scrollSpeed; }
    void setCheckboxesShown(bool shown);
    bool areCheckboxesShown() const { return m_checkboxesShown; }
    void setClock(ScrollClock* clock) { m_clock = clock ? clock : &ScrollClock::system(); }
    KVApp::ThumbnailStripEventHandler* getEventHandler() const { return m_handler; }

    // The client size less the scroll bar's height.
    wxSize getItemAreaSize() const;
    const ThumbnailGeometry& getGeometry() const { return m_geometry; }
    ThumbnailGeometry::Hit getHover() const { return m_hover; }
    ThumbnailGeometry::Hit getPressed() const { return m_pressed; }
    wxScrollBar* getScrollBar() const { return m_scrollBar; }
    std::int32_t getLabelTextHeight() const { return m_labelTextHeight; }

    // The mouse and the timer as the event handlers pass them on (client coordinates);
    // tests drive the strip through them.
    void pressAt(const wxPoint& point);
    void moveTo(const wxPoint& point);
    void releaseAt(const wxPoint& point);
    void leave();
    void scrollTick();
    bool handleKey(int keyCode);
    bool isScrollTimerRunning() const { return m_scrollTimer.IsRunning(); }

    // While the strip has the keyboard focus it marks the selected item's frame (or, with
    // no item selected or in view, the whole strip) with the focus mark (FocusCue).
    bool showsFocusCue() const;
    wxRect getFocusCueRect() const;

    // Renders the strip as it would be painted (layout included) and returns the buffer.
    const wxBitmap& render();
    // Which button image the left and right buttons show now.
    EButtonImage getLeftButtonImage() const;
    EButtonImage getRightButtonImage() const;

    // Redraws when needed.
    void redraw();
    void markDirty() { m_needsRedraw = true; }

    // The strip takes the keyboard focus itself (a panel would hand it to a child), so
    // that the keys reach it.
    void SetFocus() override { wxWindow::SetFocus(); }
    void SetFocusFromKbd() override { wxWindow::SetFocusFromKbd(); }
    // A Tab stop of its own, like a plain window: a panel with children (the scroll bar)
    // would pass the focus on to them and never be a stop itself.
    bool AcceptsFocus() const override { return wxWindow::AcceptsFocus(); }
    bool AcceptsFocusFromKeyboard() const override { return wxWindow::AcceptsFocusFromKeyboard(); }
    bool AcceptsFocusRecursively() const override { return wxWindow::AcceptsFocus(); }

protected:
    wxSize DoGetBestSize() const override;

private:
    void updateMetrics();
    void layoutStrip();
    void layoutScrollBar();
    void syncScrollBar();
    void setHover(ThumbnailGeometry::Hit hover);
    void setPressed(ThumbnailGeometry::Hit pressed);
    void renumberFrom(std::size_t index);
    void drawItem(wxDC& dc, std::int32_t index);
    void drawMark(wxDC& dc, const wxString& mark, const wxRect& imageBox, const wxColour& text, const wxColour& band);
    void updateEditorColour();
    void positionEditor();
    bool validate(std::int32_t index, const std::string& text);
    const wxBitmap& buttonImage(bool left) const;

    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onSize(wxSizeEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onFocusChanged(wxFocusEvent& event);
    void onScroll(wxScrollEvent& event);
    void onTimer(wxTimerEvent& event);
    void onStartEditing(wxCommandEvent& event);
    void onEditorKey(wxKeyEvent& event);
    void onEditorText(wxCommandEvent& event);
    void onEditorEnter(wxCommandEvent& event);
    void onEditorFocusLost(wxFocusEvent& event);

    std::array<wxBitmap, biCount> m_leftImages;
    std::array<wxBitmap, biCount> m_rightImages;
    std::array<wxBitmap, ciCount> m_checkboxImages;
    std::deque<std::unique_ptr<WXThumbnailsItem>> m_items;
    KVApp::ThumbnailStripEventHandler* m_handler = nullptr;
    std::int32_t m_editing = -1;
    bool m_checkboxesShown = true;
    std::uint32_t m_scrollSpeed = 1000;
    WXThumbnailsAppearance m_appearance;
    ThumbnailGeometry m_geometry;
    std::int32_t m_labelTextHeight = 8;
    ThumbnailGeometry::Hit m_hover;
    ThumbnailGeometry::Hit m_pressed;
    wxBitmap m_buffer;
    std::int32_t m_scrollPosition = 0;
    bool m_needsRedraw = true;
    wxTimer m_scrollTimer;
    wxScrollBar* m_scrollBar = nullptr;
    wxTextCtrl* m_editor = nullptr;
    std::int32_t m_selected = -1;
    std::int64_t m_scrollStartTime = 0;
    std::int32_t m_scrollStartPosition = 0;
    // When the held button's last tick (or its press) read the clock.
    std::int64_t m_lastScrollTick = 0;
    ScrollClock* m_clock = &ScrollClock::system();
    bool m_sizesLogged = false;

    wxDECLARE_EVENT_TABLE();
};

// Posted by a click on a label; handled after the click, it starts editing that label.
wxDECLARE_EVENT(EVT_THUMBNAILS_START_EDITING, wxCommandEvent);

} // namespace WXUtils
