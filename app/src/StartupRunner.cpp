/*
 * Builds the controller chain, turning two kinds of start-up exception into a null pointer and a
 * reason, and offers a run without windows on top of it. runHeadless creates its session before
 * the controller and destroys the controller first, so the chain lives entirely within the
 * session's life.
 */
#include "app/src/StartupRunner.h"

#include "app/src/FatalError.h"
#include "app/src/HeadlessSession.h"
#include "app/src/TickCounter.h"
#include "core/src/LogEntry.h"
#include "settings/src/OEMError.h"

#include <iostream>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/StartupRunner";

} // namespace

std::unique_ptr<KVController> startController(const Application::StartupOptions& options, const UISeams& seams,
                                              std::string& failure)
{
    // Exceptions of other types are not caught here and reach the caller.
    try {
        return std::make_unique<KVController>(options, seams);
    } catch (const Application::FatalError& error) {
        failure = error.what();
    } catch (const OEM::OEMError& error) {
        // Raised by a link that did not expect it: the same end as a missing branding.
        failure = "Could not load OEM";
        // The log gets the exception's own text, while the caller and standard error get the
        // general one.
        KV_LOG(kLogTag, Log::kError) << error.what();
        std::cerr << failure << '\n';
    }
    return nullptr;
}

int runHeadless(const Application::StartupOptions& options, int ticks)
{
    Application::HeadlessSession session;
    std::string failure;
    std::unique_ptr<KVController> controller = startController(options, UISeams{}, failure);
    if (!controller)
        return 1;
    // With a tick count of zero or less the chain is only built and taken down again.
    if (session.isReady() && ticks > 0) {
        TickCounter counter;
        session.runUntil([&counter, ticks] { return counter.ticks >= ticks; }, 5000);
    }
    controller.reset();
    return 0;
}

} // namespace KVApp
