#pragma once

#include "app/src/KVControllerEventHandler.h"

#include <string>

// A listener that counts the controller's ticks and passes over its other notices: for
// runs that end after a few ticks (the start-up check, kvtool app) and for tests.
class TickCounter : public KVControllerEventHandler {
public:
    void onBrandingChanged() override {}
    void onTranslationsChanged() override {}
    void onSettingsChanged() override {}
    void onMessage(const std::string&) override {}
    void onTick() override { ++ticks; }

    int ticks = 0;
};
