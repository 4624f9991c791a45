#include "SessionEndSignals.h"

#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "core/src/LogEntry.h"

#include <chrono>
#include <csignal>
#include <vector>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
// How long the frame waits for the questions answered to return; a dialog kept open past its
// answer does not hold the end longer.
constexpr std::chrono::seconds kQuestionsReturnWithin{2};

// The questions answered for the end of the session that have not returned yet to the code
// that asked them: the frame stays until they have, as closing it destroys the page whose
// code is waiting for the answer.
std::vector<wxWeakRef<wxDialog>>& answeredQuestions()
{
    static std::vector<wxWeakRef<wxDialog>> questions;
    return questions;
}

std::chrono::steady_clock::time_point& questionsAnsweredAt()
{
    static std::chrono::steady_clock::time_point at;
    return at;
}

bool g_ended = false;

void onSignal(int)
{
    SessionEndSignals::endSession();
}

} // namespace

bool SessionEndSignals::install()
{
    if (!wxTheApp)
        return false;
    bool installed = true;
    for (const int signal : kSignals)
        installed = wxTheApp->SetSignalHandler(signal, onSignal) && installed;
    return installed;
}

void SessionEndSignals::uninstall()
{
    if (!wxTheApp)
        return;
    for (const int signal : kSignals)
        wxTheApp->SetSignalHandler(signal, SIG_DFL);
}

bool SessionEndSignals::hasEnded()
{
    return g_ended;
}

void SessionEndSignals::endSession()
{
    std::vector<wxWeakRef<wxDialog>>& questions = answeredQuestions();
    std::erase_if(questions, [](const wxWeakRef<wxDialog>& question) { return !question; });
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            questions.emplace_back(dialog);
            questionsAnsweredAt() = std::chrono::steady_clock::now();
        }
    }
    if (!questions.empty() && std::chrono::steady_clock::now() - questionsAnsweredAt() < kQuestionsReturnWithin) {
        if (wxTheApp)
            wxTheApp->CallAfter(&SessionEndSignals::endSession);
        return;
    }
    questions.clear();
    KVController* current = KVController::getInstance();
    auto* frame = current ? dynamic_cast<wxWindow*>(current->getMainWindow()) : nullptr;
    KV_LOG("wx/SessionEndSignals", Log::kInfo) << "The session ends: the finds not saved are kept for the next start";
    g_ended = true;
    if (frame)
        frame->Close(true);
    else if (wxTheApp)
        wxTheApp->ExitMainLoop();
}
