/*
 * Brings the wizard up for a test and takes it down again. start() builds the controller from the
 * startup options and seams, then adds the requested extras and notes in flags which ones it
 * installed. stop() undoes just what those flags record and returns early without a controller, so
 * a derived destructor, the base destructor and the idle handler can each call it. frame is a
 * borrowed pointer into the controller's window, null before start() and after stop().
 */
#include "pages/tests/PageTestRig.h"

#include "SessionEndSignals.h"

#include "gui/tests/GuiTestSupport.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/WindowSplash.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/ConfigurationValue.h"

#include <wx/app.h>

#include <cstdlib>

namespace PageTest {

std::string defaultBrandingFile()
{
    return std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";
}

std::string defaultTranslationFolder()
{
    return std::string(KV_BINARY_DIR) + "/bin/lng";
}

Rig::~Rig()
{
    stop();
}

void Rig::start(const Options& options)
{
    Application::StartupOptions startup = machine.options();
    startup.brandingFile = options.brandingFile;
    startup.translationFolder = defaultTranslationFolder();
    startup.deviceManager = options.deviceManager;
    UISeams seams;
    seams.windows = &factory;
    seams.pages = &factory;
    seams.messages = options.messages;
    controller = std::make_unique<KVController>(startup, seams);
    if (options.deviceIcons)
        controller->setDeviceIconDecoder(options.deviceIcons);
    if (options.bitmaps)
        controller->useImageCaches(options.bitmaps);
    frame = dynamic_cast<WXUtils::WindowMain*>(controller->getMainWindow());
    if (options.sessionEndSignals)
        m_signalsInstalled = SessionEndSignals::install();
    m_exitOnSessionEnd = options.exitOnSessionEnd;
    if (options.idleActions && wxTheApp) {
        wxTheApp->Bind(wxEVT_IDLE, &Rig::onApplicationIdle, this);
        m_idleBound = true;
    }
    if (!options.keepSplash)
        WXUtils::WindowSplash::closeAll();
    if (options.waitUntilShown && frame)
        GuiTest::pumpUntil([this] { return GuiTest::isOnScreen(*frame); });
    if (options.settleMilliseconds > 0)
        GuiTest::settle(options.settleMilliseconds);
}

void Rig::stop()
{
    // Signals and the idle binding go first, so the event pumping below cannot re-enter the
    // controller through onApplicationIdle while the frame closes.
    if (m_signalsInstalled) {
        SessionEndSignals::uninstall();
        m_signalsInstalled = false;
    }
    if (m_idleBound && wxTheApp) {
        wxTheApp->Unbind(wxEVT_IDLE, &Rig::onApplicationIdle, this);
        m_idleBound = false;
    }
    if (!controller)
        return;
    // The controller is asked because frame keeps its old value when the window closes by other
    // means.
    if (controller->getMainWindow())
        frame->Close(true);
    GuiTest::settle(30);
    controller.reset();
    frame = nullptr;
}

void Rig::idle()
{
    GuiTest::settle(20);
    controller->onIdle();
    GuiTest::settle(20);
}

bool Rig::nextEnabled() const
{
    return frame->getButton(WXUtils::WindowMain::idNext)->IsEnabled();
}

std::string Rig::setting(const char* key) const
{
    return controller->getSettings().getOrCreateValue(key).getString();
}

void Rig::onApplicationIdle(wxIdleEvent& event)
{
    event.Skip();
    if (m_exitOnSessionEnd && SessionEndSignals::hasEnded()) {
        // _Exit skips static destructors and exit handlers, so the controller must be deleted
        // before it.
        stop();
        std::_Exit(0);
    }
    if (controller)
        controller->onIdle();
}

} // namespace PageTest
