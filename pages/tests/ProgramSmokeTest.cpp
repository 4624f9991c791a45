// The program itself on the virtual X server: it opens its frame on the welcome page, and
// SIGTERM ends it through the normal exit with exit code 0 and the settings saved. The
// start-up picture stays above the frame that opens after it, over the frame's middle.

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "testsupport/TempFolder.h"

#include <wx/utils.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace GuiTest;

// The program's windows are another process's: they may go at any moment, the start-up
// picture while the tree is walked, and a question about a window gone fails with BadWindow.
// The toolkit's handler of X errors ends the test program on any error, so the questions
// about them are asked under a handler that lets such an answer be the call's failure.
class OtherProgramsWindows {
public:
    explicit OtherProgramsWindows(Display* display) : m_display(display), m_previous(XSetErrorHandler(&ignore)) {}
    ~OtherProgramsWindows()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    OtherProgramsWindows(const OtherProgramsWindows&) = delete;
    OtherProgramsWindows& operator=(const OtherProgramsWindows&) = delete;

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }

    Display* m_display;
    XErrorHandler m_previous;
};

// The first window at or below `window` that has a name, and that name; 0 when none. Without
// a window manager the program's top-level windows are the root's children; under one, the
// root's children are the manager's frames, each holding a program's window.
unsigned long namedWindowBelow(Display* display, Window window, std::string& name)
{
    char* text = nullptr;
    if (XFetchName(display, window, &text) && text) {
        name = text;
        XFree(text);
        return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = namedWindowBelow(display, children[i], name);
        if (children)
            XFree(children);
    }
    return found;
}

// The program's top-level windows that are on screen, from the bottom of the stack to its
// top: each root child that is viewable, with the named window it is or holds.
std::vector<std::pair<std::string, unsigned long>> stackedWindows()
{
    Display* display = static_cast<Display*>(wxGetDisplay());
    XSync(display, False);
    const OtherProgramsWindows guard(display);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<std::pair<std::string, unsigned long>> windows;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        std::string name;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (const unsigned long named = namedWindowBelow(display, children[i], name))
            windows.emplace_back(name, named);
    }
    if (children)
        XFree(children);
    return windows;
}

// The X window whose name starts with the prefix, among the windows on screen; 0 when none.
unsigned long findWindow(const std::string& prefix)
{
    for (const auto& [name, window] : stackedWindows())
        if (name.rfind(prefix, 0) == 0)
            return window;
    return 0;
}

// Where the X server shows the window, in root coordinates.
wxRect screenRectOf(unsigned long window)
{
    Display* display = static_cast<Display*>(wxGetDisplay());
    const OtherProgramsWindows guard(display);
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return wxRect();
    return wxRect(x, y, attributes.width, attributes.height);
}

TEST(ProgramSmoke, OpensTheWelcomePageAndEndsOnSigterm)
{
    const std::string program = std::string(KV_BINARY_DIR) + "/bin/kelvane";
    ASSERT_TRUE(std::filesystem::exists(program));
    KvTest::TempFolder home("kv-smoke");
    std::vector<std::string> environment = {
        "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + "/.config",
        "XDG_DATA_HOME=" + home.path() + "/.local/share", "XDG_CACHE_HOME=" + home.path() + "/.cache",
        std::string("DISPLAY=") + std::getenv("DISPLAY"), "GDK_BACKEND=x11", "GTK_THEME=Adwaita",
        "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"};
    if (const char* authority = std::getenv("XAUTHORITY"))
        environment.push_back(std::string("XAUTHORITY=") + authority);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    unsigned long window = 0;
    const bool shown = pumpUntil([&] { return (window = findWindow("Kelvane")) != 0; }, 30000);
    if (shown) {
        std::ostringstream id;
        id << "0x" << std::hex << window;
        const KvTest::ToolResult result = KvTest::runToolWith(
            {"import", "-window", id.str(), "png:-"}, [] {
                KvTest::ToolOptions options;
                options.environment = {std::string("DISPLAY=") + std::getenv("DISPLAY")};
                options.timeoutSeconds = 30;
                return options;
            }());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        wxMemoryInputStream stream(result.out.data(), result.out.size());
        wxImage frame;
        EXPECT_TRUE(frame.LoadFile(stream, wxBITMAP_TYPE_PNG));
        EXPECT_EQ(frame.GetSize(), wxSize(800, 600)) << "the frame at its default size";
    }
    EXPECT_TRUE(shown) << "no window named Kelvane appeared";

    ::kill(pid, SIGTERM);
    int status = -1;
    const bool ended = pumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "SIGTERM did not end the program";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string settings = readFile(home.path() + "/.config/Software/Kelvane/Kelvane.xml");
    EXPECT_NE(settings.find("<WindowMain"), std::string::npos) << settings;
}

// The names of the windows on screen from the bottom of the stack to its top.
std::vector<std::string> stackedNames()
{
    std::vector<std::string> names;
    for (const auto& [name, window] : stackedWindows())
        names.push_back(name);
    return names;
}

TEST(StartupPicture, StaysAboveTheFrameShownAfterIt)
{
    PageTest::Rig rig;
    PageTest::Rig::Options options;
    options.keepSplash = true;
    rig.start(options);
    ASSERT_NE(rig.frame, nullptr);
    const std::string frameTitle = rig.frame->GetTitle().ToStdString(wxConvUTF8);
    std::vector<std::string> names;
    const auto position = [&names](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    // Both are mapped once the toolkit has run the frame's show; then the order settles.
    pumpUntil([&] {
        names = stackedNames();
        return position(frameTitle) < static_cast<long>(names.size()) &&
               position("WindowSplash") < static_cast<long>(names.size());
    });
    settle(100);
    names = stackedNames();
    ASSERT_LT(position("WindowSplash"), static_cast<long>(names.size())) << "no start-up picture on screen";
    ASSERT_LT(position(frameTitle), static_cast<long>(names.size())) << "no frame on screen";
    EXPECT_GT(position("WindowSplash"), position(frameTitle)) << "the frame covers the start-up picture";
    // The picture shows over the middle of the frame, wherever the frame opens (the
    // branding's default place here), not over one of its corners.
    const wxRect splash = screenRectOf(findWindow("WindowSplash"));
    const wxRect frame = screenRectOf(findWindow(frameTitle));
    ASSERT_FALSE(splash.IsEmpty());
    ASSERT_FALSE(frame.IsEmpty());
    const wxPoint splashCentre = splash.GetPosition() + splash.GetSize() / 2;
    const wxPoint frameCentre = frame.GetPosition() + frame.GetSize() / 2;
    // Half the window manager's title bar either way.
    EXPECT_LE(std::abs(splashCentre.x - frameCentre.x), 15)
        << splash.x << "," << splash.y << " over " << frame.x << "," << frame.y;
    EXPECT_LE(std::abs(splashCentre.y - frameCentre.y), 15)
        << splash.x << "," << splash.y << " over " << frame.x << "," << frame.y;
    rig.stop();
}

} // namespace
