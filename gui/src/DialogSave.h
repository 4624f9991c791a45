#pragma once

#include "core/src/Result.h"
#include "gui/src/WXPushButtonController.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <string>

class wxGauge;

namespace Devices {
class BackupThread;
}
namespace Translation {
class VariableSet;
}
namespace WXUtils {
class TransparentButton;
class TransparentText;
} // namespace WXUtils

// The modal progress dialog of the device-to-image copy: copies the selected device into
// an image file on a worker thread, shows whole percents in a gauge, lets the user cancel,
// reports the outcome in a message and answers whether the copy succeeded. It cannot be
// closed while the copy runs. The GUI thread never blocks on the copy: it polls the
// thread's locked progress, its finished flag and, once it ended, its result. After
// Cancel, a copy stuck in a read longer than the stuck limit is handed to the application
// (joined once it ends, never killed) and the dialog reports the cancellation.
class DialogSave : public wxDialog {
public:
    enum EId { idDialog = 10061, idGauge = 10062, idCancel = 10063 };
    static constexpr int kPollMilliseconds = 100;
    static constexpr int kStuckMilliseconds = 30000;

    DialogSave();
    DialogSave(wxWindow* parent, const wxString& title = "DialogSave", const wxSize& size = wxSize(400, 300));
    ~DialogSave() override;
    bool create(wxWindow* parent, const wxString& title, const wxSize& size);

    // Copies the selected device into the file at the path while the dialog is shown
    // modally; true exactly when the copy ended with resOK. Called once per dialog.
    bool startBackup(const std::string& path);

    // How long a cancelled copy may go on before the dialog stops waiting for it.
    void setStuckLimit(std::chrono::milliseconds limit) { m_stuckLimit = limit; }

    wxGauge* getGauge() const { return m_gauge; }
    WXUtils::TransparentButton* getCancelButton() const { return m_cancelButton; }
    WXUtils::TransparentText* getHeader() const { return m_header; }
    WXUtils::TransparentText* getCancelLabel() const { return m_cancelLabel; }
    bool isFinished() const { return m_finished; }
    Utils::Result getOutcome() const { return m_outcome; }
    Devices::BackupThread* getThread() const { return m_thread.get(); }

protected:
    // The copy of the selected device into the path, not started; null when there is no
    // selected device to copy. Tests put their own devices behind it.
    virtual std::unique_ptr<Devices::BackupThread> createThread(const std::string& path);

private:
    void createControls();
    void deviceVariables(Translation::VariableSet& variables) const;
    void finish(Utils::Result outcome);
    void onTimer(wxTimerEvent& event);
    void onClose(wxCloseEvent& event);
    void onCancel(wxCommandEvent& event);

    WXUtils::TransparentText* m_header = nullptr;
    wxGauge* m_gauge = nullptr;
    WXUtils::TransparentButton* m_cancelButton = nullptr;
    WXUtils::TransparentText* m_cancelLabel = nullptr;
    wxTimer m_timer;
    std::unique_ptr<Devices::BackupThread> m_thread;
    bool m_finished = false;
    bool m_cancelled = false;
    Utils::Result m_outcome = Utils::resBusy;
    std::chrono::steady_clock::time_point m_cancelTime;
    std::chrono::milliseconds m_stuckLimit{kStuckMilliseconds};
    WXUtils::WXPushButtonController m_cancelLook;

    wxDECLARE_DYNAMIC_CLASS(DialogSave);
    wxDECLARE_EVENT_TABLE();
};
