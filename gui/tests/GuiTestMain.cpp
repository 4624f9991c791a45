// The main of the window test programs (widget kit, frame and pages): the tests run on a
// real X server (ctest runs them under xvfb-run) inside one toolkit application with the
// program's image handlers.

#include "gui/src/MainLoopException.h"
#include "gui/src/UIResources.h"
#include "testsupport/Prerequisites.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

class GuiTestApp : public wxApp {
public:
    bool OnInit() override
    {
        UIResources::registerImageHandlers();
        return true;
    }
    // As the program: a missing branding value out of an event handler is reported.
    bool OnExceptionInMainLoop() override
    {
        if (WXUtils::reportMainLoopException())
            return false;
        return wxApp::OnExceptionInMainLoop();
    }
};

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

namespace {

const char* programName(char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    const char* display = std::getenv("DISPLAY");
    const bool noXvfb = argc > 1 && std::strcmp(argv[1], "--no-xvfb") == 0;
    if (noXvfb || !display || !*display) {
        std::cerr << programName(argv) << ": no X display (run under xvfb-run; scripts/setup.sh installs xvfb)\n";
        return KvTest::prerequisitesRequired() ? 1 : 0;
    }
    // The tests compare pixels: the same theme and no animations on every machine.
    ::setenv("GTK_THEME", "Adwaita", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    wxDisableAsserts();
    wxApp::SetInstance(new GuiTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::cerr << programName(argv) << ": the GUI toolkit did not start\n";
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
