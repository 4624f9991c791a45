#pragma once

#include "app/src/KVController.h"

#include <memory>
#include <string>

namespace KVApp {

// Builds the whole controller chain. A start-up failure (a fatal report, a branding file
// that lacks a required entry) gives null and the reason, which has been logged and
// written to standard error already.
std::unique_ptr<KVController> startController(const Application::StartupOptions& options, const UISeams& seams,
                                              std::string& failure);

// Starts the chain without windows on the toolkit's base event loop, lets the timer tick
// `ticks` times and stops it again. 0, or 1 after a start-up failure.
int runHeadless(const Application::StartupOptions& options, int ticks);

} // namespace KVApp
