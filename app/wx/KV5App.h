#pragma once

#include "WXWindowFactory.h"

#include "gui/src/WXDeviceIconDecoder.h"
#include "gui/src/WXMessageSeam.h"
#include "gui/src/WXScanBitmapMaker.h"

#include <wx/app.h>

class KVController;

// The process's GUI application: registers the image handlers, creates the global
// controller (the whole controller chain), routes every event through its key-sequence
// filter and every idle event to its deferred actions, and deletes it at exit.
class KV5App : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    int FilterEvent(wxEvent& event) override;
    // An exception out of an event handler: a missing branding value becomes the fatal-error
    // report (the toolkit would otherwise rethrow it out of the main loop); others go on to
    // the toolkit's handling.
    bool OnExceptionInMainLoop() override;

    // Whether start-up failed (the process then ends with exit code 1).
    static bool startupFailed();

private:
    void onIdle(wxIdleEvent& event);

    KVController* m_controller = nullptr;
    WXDeviceIconDecoder m_deviceIconDecoder;
    // Questions and notices in the program's own message window.
    WXUtils::WXMessageSeam m_messageSeam;
    // The main frame and the wizard pages.
    WXWindowFactory m_windows;
    // Thumbnails and previews become toolkit bitmaps on the GUI thread.
    WXScanBitmapMaker m_bitmapMaker;

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(KV5App);
