#include "pages/tests/FileDialogTyper.h"

#include "gui/tests/GuiTestSupport.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

namespace PageTest {

namespace {

// The pause between two steps: the server and GTK take the keys in their own time.
constexpr std::chrono::milliseconds kStepPause{400};

} // namespace

FileDialogTyper::FileDialogTyper(std::string path) : m_path(std::move(path))
{
    Register();
    wxTheApp->Bind(wxEVT_IDLE, &FileDialogTyper::onIdle, this);
}

FileDialogTyper::~FileDialogTyper()
{
    wxTheApp->Unbind(wxEVT_IDLE, &FileDialogTyper::onIdle, this);
    Unregister();
}

int FileDialogTyper::Enter(wxDialog* dialog)
{
    if (dynamic_cast<wxFileDialog*>(dialog) && !m_dialog) {
        m_dialog = dialog;
        m_open = true;
        ++m_dialogsSeen;
        m_step = kWaiting;
        m_stepAt = m_seenAt = std::chrono::steady_clock::now();
    }
    return wxID_NONE;
}

void FileDialogTyper::Exit(wxDialog* dialog)
{
    if (dialog == m_dialog)
        m_open = false;
}

void FileDialogTyper::onIdle(wxIdleEvent& event)
{
    event.Skip();
    if (!m_open || m_gaveUp || !m_dialog)
        return;
    if (std::chrono::steady_clock::now() - m_seenAt > std::chrono::seconds(30)) {
        m_gaveUp = true;
        m_dialog->EndModal(wxID_CANCEL);
        return;
    }
    advance(*m_dialog);
    // Idle events keep coming while the dialog waits for the next step.
    event.RequestMore();
}

void FileDialogTyper::advance(wxDialog& dialog)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_stepAt < kStepPause)
        return;
    m_stepAt = now;
    switch (m_step) {
    case kWaiting: {
        // Without a window manager the keys go to the window under the pointer; the dialog
        // opens centred over its parent's window.
        wxWindow* parent = dialog.GetParent() ? wxGetTopLevelParent(dialog.GetParent()) : nullptr;
        const wxRect rect = parent ? parent->GetScreenRect() : dialog.GetScreenRect();
        m_simulator.MouseMove(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
        m_step = kPointed;
        break;
    }
    case kPointed:
        // Opened and placed by now.
        m_parent = dialog.GetParent();
        m_frame = GuiTest::serverGeometry(dialog).frame;
        // The location entry; whatever it shows already is selected, so typing replaces it.
        m_simulator.Char('l', wxMOD_CONTROL);
        m_simulator.Char('a', wxMOD_CONTROL);
        m_step = kLocation;
        break;
    case kLocation:
        m_simulator.Text(m_path.c_str());
        m_step = kTyped;
        break;
    case kTyped:
        m_simulator.Char(WXK_RETURN);
        m_step = kDone;
        break;
    default:
        // The entry's completion may take the first Return: another one opens the file.
        if (m_extraReturns < 3) {
            ++m_extraReturns;
            m_simulator.Char(WXK_RETURN);
        }
        break;
    }
}

} // namespace PageTest
