#pragma once

// Answers the next file dialog that opens (GTK's own chooser) the way a user types a path:
// the pointer over the dialog, Ctrl+L for its location entry (Ctrl+A selects what it
// shows), the full path typed key by key through the X server, then Return (again while
// the dialog stays open: its completion may take one). Runs on the
// application's idle events, which the dialog's modal loop sends too. The path must be
// typable without Shift (lower-case letters, digits, "/", "-" and "."). A dialog still
// open 30 s after it appeared is cancelled, so that a test that fails does not hang.

#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>

#include <chrono>
#include <string>

class wxWindow;

namespace PageTest {

class FileDialogTyper : private wxModalDialogHook {
public:
    explicit FileDialogTyper(std::string path);
    ~FileDialogTyper();
    FileDialogTyper(const FileDialogTyper&) = delete;
    FileDialogTyper& operator=(const FileDialogTyper&) = delete;

    // How many dialogs were seen, and whether Return was pressed in one.
    int dialogsSeen() const { return m_dialogsSeen; }
    bool done() const { return m_step >= kDone; }
    // The dialog did not take the path and was cancelled.
    bool gaveUp() const { return m_gaveUp; }
    // The first dialog's parent, and where the X server showed it once it had opened (its
    // frame with a window manager's title bar and borders, in the server's pixels).
    wxWindow* dialogParent() const { return m_parent; }
    const wxRect& dialogFrame() const { return m_frame; }

private:
    enum Step { kWaiting, kPointed, kLocation, kTyped, kDone };
    // GTK's native file dialog is no toolkit top-level window: the modal hook tells when it
    // opens and closes.
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;
    void onIdle(wxIdleEvent& event);
    void advance(wxDialog& dialog);

    std::string m_path;
    wxUIActionSimulator m_simulator;
    wxDialog* m_dialog = nullptr;
    bool m_open = false;
    int m_dialogsSeen = 0;
    int m_step = kWaiting;
    std::chrono::steady_clock::time_point m_stepAt;
    std::chrono::steady_clock::time_point m_seenAt;
    bool m_gaveUp = false;
    int m_extraReturns = 0;
    wxWindow* m_parent = nullptr;
    wxRect m_frame;
};

} // namespace PageTest
