#include "gui/src/DesktopOpener.h"

#include "app/src/KVController.h"
#include "app/src/MessageSeam.h"
#include "core/src/LogEntry.h"
#include "core/src/ShellOpen.h"
#include "settings/src/VariableSet.h"

#include <wx/window.h>

namespace WXUtils {

namespace {

std::string& openerProgram()
{
    static std::string program;
    return program;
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
    const std::string& program = openerProgram();
    const bool started =
        program.empty() ? Utils::shellOpen(target, folder) : Utils::shellOpenWith(program, target, folder);
    if (started || !c)
        return started;
    // What the user would open by hand: the absolute path or the address.
    const std::string resolved = Utils::shellOpenTarget(target, folder);
    Translation::VariableSet variables;
    variables.set("Target", resolved.empty() ? target : resolved);
    KV_LOG("src/DesktopOpener", Log::kWarning) << "Could not open " << (resolved.empty() ? target : resolved);
    c->showMessage(c->translate("Generic.OpenFailedMessage", variables),
                   c->translate("Generic.OpenFailedTitle", variables), Application::MessageSeam::mbOk, parent);
    return false;
}

} // namespace WXUtils
