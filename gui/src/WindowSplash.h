#pragma once

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/timer.h>

class KVController;
class wxGenericStaticBitmap;

namespace WXUtils {

// The branding's start-up picture ("UI/Graphics/WindowSplash/Splash"), without caption,
// as large as the picture, closing itself after the display time. When the branding gives
// the subtitle's place ("UI/Config/Splash/SubtitleTop", its top in the picture), the
// subtitle "WindowSplash.Subtitle" of the current language is drawn over the picture there,
// centred, in the style "SplashSubtitle" (font and text colour). Nobody keeps a
// reference: it destroys itself when it closes, and a modal window closes it first (a
// window that stays on top would hide the question). Stay-on-top is only a hint to the
// window manager.
class WindowSplash : public wxDialog {
public:
    static constexpr int kWindowId = 10067;
    // Display times above this many seconds are cut to it.
    static constexpr int kMaximumSeconds = 60;
    static constexpr const char* kSubtitleKey = "WindowSplash.Subtitle";
    static constexpr const char* kSubtitleTopPath = "UI/Config/Splash/SubtitleTop";
    static constexpr const char* kSubtitleStyle = "SplashSubtitle";

    WindowSplash(const wxString& title, const wxSize& size, int displayTimeSeconds);

    // Closes every splash that is still open (before a modal window).
    static void closeAll();
    // Raises every splash that is still open above the other windows (after the frame is
    // shown).
    static void raiseAll();
    // Centres every splash that is still open over the screen rectangle (the frame's, which
    // opens after the splash: over it, not where the window manager finds room beside).
    static void centreAllOver(const wxRect& area);
    // The timer period for a branding display time in seconds: 1 to 60 s in milliseconds.
    static int periodMilliseconds(int displayTimeSeconds);

    wxGenericStaticBitmap* getPicture() const { return m_picture; }
    // The subtitle drawn over the picture (empty when the branding places none) and where it
    // goes in the picture.
    const wxString& getSubtitle() const { return m_subtitle; }
    wxRect getSubtitleRect() const;

private:
    void loadSubtitle(KVController& controller);
    void onPicturePaint(wxPaintEvent& event);
    void onTimer(wxTimerEvent& event);
    void onClose(wxCloseEvent& event);

    wxGenericStaticBitmap* m_picture = nullptr;
    wxString m_subtitle;
    int m_subtitleTop = -1;
    wxFont m_subtitleFont;
    wxColour m_subtitleColour;
    wxTimer m_timer;

    wxDECLARE_CLASS(WindowSplash);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
