#pragma once

#include "app/src/GeometryWindow.h"

#include <wx/event.h>
#include <wx/gdicmn.h>

class wxTopLevelWindow;

// The geometry of a top-level window for the controller's save and restore. GTK cannot
// tell the rectangle a maximised or iconised window returns to, so the last rectangle the
// window had while it was neither is tracked from its move and size events.
class WXFrameGeometry : public Application::GeometryWindow {
public:
    explicit WXFrameGeometry(wxTopLevelWindow& window);
    ~WXFrameGeometry() override;
    WXFrameGeometry(const WXFrameGeometry&) = delete;
    WXFrameGeometry& operator=(const WXFrameGeometry&) = delete;

    bool getNormalRectangle(int& x, int& y, int& width, int& height) const override;
    void moveTo(int x, int y) override;
    void resizeTo(int width, int height) override;
    bool hasResizeBorder() const override;

private:
    void track();
    void onMoveOrSize(wxEvent& event);

    wxTopLevelWindow& m_window;
    wxRect m_normal;
    bool m_known = false;
};
