#include "gui/src/DesktopOpener.h"

#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"
#include "app/src/MessageSeam.h"
#include "core/src/LogEntry.h"
#include "core/src/ShellOpen.h"
#include "settings/src/VariableSet.h"

#include <wx/app.h>
#include <wx/weakref.h>
#include <wx/window.h>

namespace WXUtils {

namespace {

constexpr const char* kLogTag = "src/DesktopOpener";

std::string& openerProgram()
{
    static std::string program;
    return program;
}

// Says that nothing could open the target and where the user finds it himself.
void tellNotOpened(KVController& c, wxWindow* parent, const std::string& shown)
{
    Translation::VariableSet variables;
    variables.set("Target", shown);
    c.showMessage(c.translate("Generic.OpenFailedMessage", variables),
                  c.translate("Generic.OpenFailedTitle", variables), Application::MessageSeam::mbOk, parent);
}

} // namespace

void DesktopOpener::setProgram(const std::string& program)
{
    openerProgram() = program;
}

bool DesktopOpener::open(wxWindow* parent, const std::string& target, const std::string& directory)
{
    if (target.empty())
        return false;
    KVController* c = KVController::getInstance();
    const std::string folder = !directory.empty() || !c ? directory : c->getProgramFolder();
    const auto opener = Utils::startOpener(target, folder, openerProgram());
    if (!c)
        return opener != nullptr;
    // What the user would open by hand: the absolute path or the address.
    const std::string resolved = Utils::shellOpenTarget(target, folder);
    const std::string shown = resolved.empty() ? target : resolved;
    if (!opener) {
        KV_LOG(kLogTag, Log::kWarning) << "Could not open " << shown;
        tellNotOpened(*c, parent, shown);
        return false;
    }
    // An opener that finds no program for the target ends with a failure code (xdg-open:
    // 3, "no method available"); one that found a program may run as long as it does. So
    // its end is taken on the ticks, never waited for here, and told once the tick is
    // over: a modal message inside the tick would hold the tick's work while it is open.
    wxWeakRef<wxWindow> over(parent);
    const bool overWindow = parent != nullptr;
    c->watchChildExit(opener, [over, overWindow, shown](int exitCode) {
        if (exitCode == 0)
            return;
        KV_LOG(kLogTag, Log::kWarning) << "The opener of " << shown << " ended with " << exitCode;
        const auto tell = [over, overWindow, shown] {
            KVController* controller = KVController::getInstance();
            if (!controller)
                return;
            // Over the window that asked, or over the frame once that window has gone; not
            // at all once the frame has gone too (the program is closing).
            wxWindow* parentWindow = over.get();
            if (!parentWindow && overWindow) {
                MainWindowInterface* frame = controller->getMainWindow();
                parentWindow = frame ? static_cast<wxWindow*>(frame->getMessageParent()) : nullptr;
                if (!parentWindow)
                    return;
            }
            tellNotOpened(*controller, parentWindow, shown);
        };
        if (wxTheApp)
            wxTheApp->CallAfter(tell);
        else
            tell();
    });
    return true;
}

} // namespace WXUtils
