/*
 * Hands the exception being handled to the controller.
 */
#include "gui/src/MainLoopException.h"

#include "app/src/KVController.h"

#include <wx/event.h>

#include <exception>

namespace WXUtils {

bool reportMainLoopException()
{
    KVController* controller = KVController::getInstance();
    // Null when no exception is being handled, which makes the result false.
    const std::exception_ptr error = std::current_exception();
    return controller && error && controller->reportLoopException(error);
}

void runReported(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        // Must stay inside the catch block, where the exception is still current.
        wxEvtHandler::WXConsumeException();
    }
}

} // namespace WXUtils
