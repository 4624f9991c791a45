#include "KV5App.h"

#include "SessionEndSignals.h"

#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"
#include "app/src/StartupRunner.h"
#include "gui/src/MainLoopException.h"
#include "gui/src/WXImageKit.h"

#include <wx/event.h>
#include <wx/image.h>
#include <wx/window.h>

#include <iostream>

namespace {

bool g_startupFailed = false;

std::uint32_t keyModifiers(const wxKeyEvent& event)
{
    std::uint32_t flags = Application::kmNone;
    if (event.AltDown())
        flags |= Application::kmAlt;
    if (event.RawControlDown())
        flags |= Application::kmControl;
    if (event.ShiftDown())
        flags |= Application::kmShift;
    if (event.MetaDown())
        flags |= Application::kmMeta;
    return flags;
}

} // namespace

wxBEGIN_EVENT_TABLE(KV5App, wxApp)
    EVT_IDLE(KV5App::onIdle)
wxEND_EVENT_TABLE()

bool KV5App::startupFailed()
{
    return g_startupFailed;
}

bool KV5App::OnInit()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    // BMP and TIFF for the image caches' producers, and their kit installed before any
    // cache exists.
    Image::WXImageKit::installDefault();

    std::string failure;
    UISeams seams;
    seams.messages = &m_messageSeam;
    seams.windows = &m_windows;
    seams.pages = &m_windows;
    std::unique_ptr<KVController> controller = KVApp::startController({}, seams, failure);
    if (!controller) {
        g_startupFailed = true;
        return false;
    }
    m_controller = controller.release();
    m_controller->setDeviceIconDecoder(&m_deviceIconDecoder);
    m_controller->useImageCaches(&m_bitmapMaker);
    // SIGTERM, SIGHUP and SIGINT (the session ends) close the main window without a veto:
    // the program leaves through its normal exit, saves its settings and keeps its finds.
    SessionEndSignals::install();
    if (!m_controller->getMainWindow()) {
        // The windows are not part of this build yet: the chain has started; stop it again.
        std::cerr << "kelvane: started without a main window; stopping\n";
        CallAfter([this] { ExitMainLoop(); });
    }
    return true;
}

int KV5App::OnExit()
{
    delete m_controller;
    m_controller = nullptr;
    return wxApp::OnExit();
}

int KV5App::FilterEvent(wxEvent& event)
{
    KVController* controller = KVController::getInstance();
    if (!controller || event.GetEventType() != wxEVT_KEY_DOWN)
        return Event_Skip;
    const wxKeyEvent& key = static_cast<const wxKeyEvent&>(event);
    return controller->filterKey({keyModifiers(key), key.GetKeyCode()}) ? Event_Processed : Event_Skip;
}

bool KV5App::OnExceptionInMainLoop()
{
    // Reported: the report has ended the process; a seam that returns leaves the loop.
    if (WXUtils::reportMainLoopException())
        return false;
    return wxApp::OnExceptionInMainLoop();
}

void KV5App::onIdle(wxIdleEvent& event)
{
    event.Skip();
    WXUtils::runReported([] {
        if (KVController* controller = KVController::getInstance())
            controller->onIdle();
    });
}
