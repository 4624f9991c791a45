#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxPanel;
class wxStaticText;

namespace Translation {
struct TranslationInfo;
}

namespace WXUtils {

// The modal Options dialog: the user-interface language (one of the loaded translations),
// whether the debug log is written, and its file. The current values are read when it
// opens; OK applies all three (log off, file, log on as ticked, language), Cancel nothing.
// Enter presses OK, Escape Cancel.
class WindowOptions : public wxDialog {
public:
    enum EId { idWindow = 10045, idLanguage = 10046, idDebugLog = 10047, idLogPanel = 10048, idBrowse = 10050,
               idOK = 10051, idCancel = 10052 };
    static constexpr int kOK = 4;
    static constexpr int kCancel = 16;
    // The file chooser: message, folder, file name, wildcard, parent; the chosen path or
    // empty. The GTK file dialog by default; tests answer it.
    using Chooser = std::function<wxString(const wxString& message, const wxString& folder, const wxString& file,
                                           const wxString& wildcard, wxWindow* parent)>;

    WindowOptions(wxWindow* parent, const wxString& title = "WindowOptions", const wxSize& size = wxSize(600, 200),
                  Chooser chooser = {});

    // Fills, shows modally and applies on OK; true when the user confirmed.
    bool run();
    // The parts of run, for tests: reading the current state, and applying.
    void fill();
    void apply();
    void updateTexts();
    void updateControlStates();

    // "[" id "] " English language (" (" country ")") " / " local language (" (" country ")").
    static wxString formatLanguageEntry(const Translation::TranslationInfo& info);

    wxChoice* getLanguageChoice() const { return m_language; }
    wxCheckBox* getDebugLogBox() const { return m_debugLog; }
    wxStaticText* getLogFilePath() const { return m_logFilePath; }
    wxStaticText* getLogFileLabel() const { return m_logFileLabel; }
    wxButton* getBrowseButton() const { return m_browse; }
    wxButton* getOKButton() const { return m_ok; }
    wxButton* getCancelButton() const { return m_cancel; }

private:
    static void showEnabled(wxWindow& control, bool enabled, const wxColour& textColour);
    void createControls();
    std::string selectedLanguage() const;
    void onLanguageSelected(wxCommandEvent& event);
    void onDebugLogClicked(wxCommandEvent& event);
    void onBrowseLogFile(wxCommandEvent& event);
    void onOK(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onShow(wxShowEvent& event);

    wxStaticText* m_languageLabel = nullptr;
    wxChoice* m_language = nullptr;
    wxStaticText* m_debugLogLabel = nullptr;
    wxCheckBox* m_debugLog = nullptr;
    wxStaticText* m_logFileLabel = nullptr;
    wxPanel* m_logFilePanel = nullptr;
    wxStaticText* m_logFilePath = nullptr;
    wxButton* m_browse = nullptr;
    wxButton* m_ok = nullptr;
    wxButton* m_cancel = nullptr;
    Chooser m_chooser;
    // The client size the dialog is designed for; it grows where its texts need more.
    wxSize m_designedSize;
    std::vector<std::string> m_languageIds;

    wxDECLARE_CLASS(WindowOptions);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
