#pragma once

#include "app/src/ControllerEventHandler.h"

// The wizard's listener: the controller chain's notifications plus the tick, the page
// switch and the idle pass. Registered like every ControllerEventHandler.
class KVControllerEventHandler : public Application::ControllerEventHandler {
public:
    virtual void onTick() {}
    virtual void onPageChanging(int previousPage, int newPage) {}
    virtual void onPageChanged(int newPage, int previousPage) {}
    virtual void onIdle() {}
};
