/*
 * Ties a listener's registration to its lifetime; when no controller exists at construction or
 * destruction, that step is skipped.
 */
#include "app/src/ControllerEventHandler.h"

#include "app/src/ApplicationController.h"

namespace Application {

ControllerEventHandler::ControllerEventHandler()
{
    if (Controller* controller = Controller::getInstance())
        controller->addListener(this);
}

ControllerEventHandler::~ControllerEventHandler()
{
    if (Controller* controller = Controller::getInstance())
        controller->removeListener(this);
}

} // namespace Application
