// The entry of the program. With a display it runs the GUI application; without one it
// runs the start-up chain on the toolkit's base event loop, lets it tick once and stops
// it again, so that the program never fails on a machine without a display.

#include "KV5App.h"

#include "app/src/KVController.h"
#include "app/src/StartupRunner.h"
#include "core/src/OpenFileLimit.h"

#include <wx/log.h>

#include <cstdlib>
#include <iostream>

wxIMPLEMENT_APP_NO_MAIN(KV5App);

namespace {

bool hasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace

int main(int argc, char** argv)
{
    // Every found file has a scratch file; a card with many of them must not meet the
    // desktop's default soft limit of open files while a hard limit allows more.
    Utils::raiseOpenFileLimit();
    if (!hasDisplay()) {
        std::cerr << "kelvane: no display (DISPLAY and WAYLAND_DISPLAY are unset); running the start-up chain "
                     "without windows\n";
        return KVApp::runHeadless({}, 1);
    }
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Message);
    const int result = wxEntry(argc, argv);
    return KV5App::startupFailed() ? 1 : result;
}
