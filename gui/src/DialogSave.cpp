#include "gui/src/DialogSave.h"

#include "app/src/Devices/DeviceProperties.h"
#include "app/src/KVController.h"
#include "app/src/MessageSeam.h"
#include "core/src/LogEntry.h"
#include "devices/src/BackupThread.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/GuiThread.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowPlacement.h"
#include "settings/src/VariableSet.h"

#include <wx/gauge.h>
#include <wx/sizer.h>

namespace {

constexpr const char* kLogTag = "src/DialogSave";

KVController& controller()
{
    return *KVController::getInstance();
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(DialogSave, wxDialog);

wxBEGIN_EVENT_TABLE(DialogSave, wxDialog)
    EVT_CLOSE(DialogSave::onClose)
    EVT_BUTTON(DialogSave::idCancel, DialogSave::onCancel)
wxEND_EVENT_TABLE()

DialogSave::DialogSave() : m_timer(this) {}

DialogSave::DialogSave(wxWindow* parent, const wxString& title, const wxSize& size) : m_timer(this)
{
    create(parent, title, size);
}

DialogSave::~DialogSave()
{
    m_timer.Stop();
    m_cancelLook.setButton(nullptr);
    // A copy still running here (the dialog was destroyed without its modal run ending)
    // goes to the application rather than blocking the GUI thread.
    if (m_thread && !m_thread->isFinished() && KVController::getInstance()) {
        m_thread->requestStop();
        controller().adoptThread(std::move(m_thread));
    }
}

bool DialogSave::create(wxWindow* parent, const wxString& title, const wxSize& size)
{
    WXUtils::requireGuiThread("DialogSave::create");
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, idDialog, title, wxDefaultPosition, size, wxCAPTION | wxTAB_TRAVERSAL, "dialog"))
        return false;
    createControls();
    WXUtils::WindowPlacement::fitClientSize(*this);
    WXUtils::WindowPlacement::centreOverParent(*this);
    WXUtils::WindowPlacement::refitWhenShown(*this);
    return true;
}

void DialogSave::createControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* column = new wxBoxSizer(wxVERTICAL);
    top->Add(column, 0, wxEXPAND | wxALL, 5);
    auto* headerRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(headerRow, 0, wxALIGN_CENTER_HORIZONTAL, 5);
    m_header = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
    headerRow->Add(m_header, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_gauge = new wxGauge(this, idGauge, 100, wxDefaultPosition, wxSize(400, -1), wxGA_HORIZONTAL,
                          wxDefaultValidator, "gauge");
    m_gauge->SetValue(0);
    column->Add(m_gauge, 0, wxEXPAND | wxALL, 5);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttonRow, 0, wxALIGN_RIGHT, 5);
    auto* buttonColumn = new wxBoxSizer(wxVERTICAL);
    buttonRow->Add(buttonColumn, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_cancelButton = new WXUtils::TransparentButton(this, idCancel, "button");
    buttonColumn->Add(m_cancelButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_cancelLabel = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
    buttonColumn->Add(m_cancelLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

std::unique_ptr<Devices::BackupThread> DialogSave::createThread(const std::string& path)
{
    const KV::DeviceReference* device = controller().findSelectedDevice();
    Devices::Device* source = device ? device->getDevice() : nullptr;
    if (!source)
        return nullptr;
    // The file dialog has asked before an existing file is replaced; the copy replaces it
    // only with the finished image, so a failed or cancelled copy leaves it as it was.
    Devices::BackupThread::Options options;
    options.overwrite = true;
    return std::make_unique<Devices::BackupThread>(*source, path, options);
}

void DialogSave::deviceVariables(Translation::VariableSet& variables) const
{
    const KV::DeviceReference* device = controller().findSelectedDevice();
    if (!device)
        return;
    KVApp::getDeviceProperties(*device, variables);
    // The device as the wizard shows it (the review page's line), never its internal
    // identifier; an image file by its path alone, as the messages already speak of image
    // files ("the image file of image file ..." otherwise).
    if (device->getDeviceClass() == Devices::dcVirtual && !variables.find("FileName").empty()) {
        variables.set("DeviceName", std::string(variables.find("FileName")));
        return;
    }
    const char* line = device->getDeviceClass() == Devices::dcPhysical  ? "PageReview.LabelPhysicalDevice"
                       : device->getDeviceClass() == Devices::dcVirtual ? "PageReview.LabelVirtualDevice"
                                                                        : "PageReview.LabelLogicalDevice";
    variables.set("DeviceName", WXUtils::toUtf8(WXUtils::fromWide(controller().translate(line, variables))));
}

bool DialogSave::startBackup(const std::string& path)
{
    KVController& c = controller();
    m_finished = false;
    m_cancelled = false;
    m_outcome = Utils::resBusy;
    c.applyStyle("Main", this);
    c.applyStyle("GenericText", m_header);
    c.applyStyle("ButtonLabel", m_cancelLabel);
    m_cancelLook.loadFromOEM(c.getOEMGroup("UI/Graphics/DialogSave/ButtonCancel"));
    m_cancelLook.setButton(m_cancelButton);
    const auto text = [&c](const char* key, const Translation::VariableSet& variables) {
        return WXUtils::fromWide(c.translate(key, variables));
    };
    m_cancelLabel->SetLabel(text("DialogSave.LabelCancel", Translation::VariableSet::empty()));
    SetTitle(text("DialogSave.Title", Translation::VariableSet::empty()));
    Translation::VariableSet variables;
    deviceVariables(variables);
    m_header->SetLabel(text("DialogSave.LabelHeader", variables));
    // Once painted, a label asks for its text's height plus one pixel: the fitted dialog
    // holds that from the start, so its lowest label is not cut off.
    for (WXUtils::TransparentText* label : {m_header, m_cancelLabel})
        label->SetMinSize(wxSize(-1, label->GetBestSize().y + 1));
    WXUtils::WindowPlacement::fitClientSize(*this);
    WXUtils::WindowPlacement::centreOverParent(*this);

    m_thread = createThread(path);
    if (!m_thread) {
        finish(Utils::resNotFound);
        return false;
    }
    if (!m_thread->start()) {
        KV_LOG(kLogTag, Log::kError) << "The copy thread did not start";
        m_thread.reset();
        finish(Utils::resInternalError);
        return false;
    }
    Bind(wxEVT_TIMER, &DialogSave::onTimer, this, m_timer.GetId());
    m_timer.Start(kPollMilliseconds, wxTIMER_CONTINUOUS);
    ShowModal();
    m_timer.Stop();
    Unbind(wxEVT_TIMER, &DialogSave::onTimer, this, m_timer.GetId());
    if (m_thread) {
        if (m_thread->isFinished()) {
            m_thread.reset();
        } else {
            m_thread->requestStop();
            c.adoptThread(std::move(m_thread));
        }
    }
    return m_outcome == Utils::resOK;
}

void DialogSave::onTimer(wxTimerEvent&)
{
    if (!m_thread || m_finished)
        return;
    m_gauge->SetValue(static_cast<int>(std::min<std::uint32_t>(m_thread->getProgress(), 100)));
    if (!m_thread->isFinished()) {
        if (m_cancelled && std::chrono::steady_clock::now() - m_cancelTime >= m_stuckLimit) {
            // A read that hangs keeps the copy from noticing the stop: the dialog stops
            // waiting, and the application joins the thread once it ends.
            KV_LOG(kLogTag, Log::kWarning) << "The cancelled copy into " << m_thread->getDestination()
                                           << " has not ended; it is left to end on its own";
            m_timer.Stop();
            controller().adoptThread(std::move(m_thread));
            finish(Utils::resCancelled);
        }
        return;
    }
    m_timer.Stop();
    const Utils::Result result = m_thread->getResult();
    finish(result);
}

void DialogSave::finish(Utils::Result outcome)
{
    KVController& c = controller();
    m_outcome = outcome;
    Translation::VariableSet variables;
    deviceVariables(variables);
    const auto text = [&c, &variables](const char* key) { return c.translate(key, variables); };
    if (outcome == Utils::resOK) {
        c.showMessage(text("DialogSave.SaveCompletedMessage"), text("DialogSave.SaveCompletedTitle"),
                      Application::MessageSeam::mbOk, this);
    } else {
        Utils::setResultVariable(variables, "Error", outcome);
        Utils::setResultVariable(variables, "ErrorCode", outcome);
        // A destination on the disk being copied is refused for a reason the person can act
        // on: the shared result sentence ("access was refused") would not say it.
        const bool onSource = outcome == Utils::resAccessDenied && m_thread && m_thread->isFinished() &&
                              m_thread->isDestinationOnSource();
        c.showMessage(text(onSource ? "DialogSave.SaveFailedOnSourceMessage" : "DialogSave.SaveFailedMessage"),
                      text("DialogSave.SaveFailedTitle"), Application::MessageSeam::mbOk, this);
    }
    m_finished = true;
    if (IsModal())
        Close();
}

void DialogSave::onClose(wxCloseEvent& event)
{
    if (m_finished) {
        if (IsModal())
            EndModal(wxID_OK);
        else
            Hide();
        return;
    }
    // While the copy runs only Cancel ends it.
    if (event.CanVeto())
        event.Veto();
}

void DialogSave::onCancel(wxCommandEvent&)
{
    if (!m_thread || m_cancelled)
        return;
    m_thread->requestStop();
    m_cancelled = true;
    m_cancelTime = std::chrono::steady_clock::now();
    m_cancelButton->Disable();
}
