#pragma once

#include <string>

namespace Application {

// A listener of the controller chain. Construction registers it with the controller that
// exists at that moment (through the process-wide pointer), destruction unregisters it;
// both may happen inside a notification (see Controller's registry rules).
class ControllerEventHandler {
public:
    ControllerEventHandler();
    virtual ~ControllerEventHandler();
    ControllerEventHandler(const ControllerEventHandler&) = delete;
    ControllerEventHandler& operator=(const ControllerEventHandler&) = delete;

    virtual void onBrandingChanged() = 0;
    virtual void onTranslationsChanged() = 0;
    virtual void onSettingsChanged() = 0;
    virtual void onMessage(const std::string& message) = 0;
    virtual void onCommand(const std::string& command) {}
};

} // namespace Application
