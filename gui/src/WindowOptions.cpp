#include "gui/src/WindowOptions.h"

#include "app/src/KVController.h"
#include "gui/src/FocusCue.h"
#include "gui/src/GuiThread.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowPlacement.h"
#include "settings/src/Translation.h"
#include "settings/src/TranslationInfo.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/VariableSet.h"

#include <wx/anybutton.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <set>

namespace WXUtils {

namespace {

KVController& controller()
{
    return *KVController::getInstance();
}

wxString translate(const std::string& key)
{
    return fromWide(controller().translate(key, Translation::VariableSet::empty()));
}

wxString chooseWithToolkit(const wxString& message, const wxString& folder, const wxString& file,
                           const wxString& wildcard, wxWindow* parent)
{
    wxFileDialog dialog(parent, message, folder, file, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    WindowPlacement::fitOverFrame(dialog);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

} // namespace

wxIMPLEMENT_CLASS(WindowOptions, wxDialog);

wxBEGIN_EVENT_TABLE(WindowOptions, wxDialog)
    EVT_CHOICE(WindowOptions::idLanguage, WindowOptions::onLanguageSelected)
    EVT_CHECKBOX(WindowOptions::idDebugLog, WindowOptions::onDebugLogClicked)
    EVT_BUTTON(WindowOptions::idBrowse, WindowOptions::onBrowseLogFile)
    EVT_BUTTON(WindowOptions::idOK, WindowOptions::onOK)
    EVT_BUTTON(WindowOptions::idCancel, WindowOptions::onCancel)
    EVT_CHAR_HOOK(WindowOptions::onCharHook)
    EVT_SHOW(WindowOptions::onShow)
wxEND_EVENT_TABLE()

WindowOptions::WindowOptions(wxWindow* parent, const wxString& title, const wxSize& size, Chooser chooser)
    : m_chooser(chooser ? std::move(chooser) : Chooser(chooseWithToolkit)), m_designedSize(size)
{
    requireGuiThread("WindowOptions::WindowOptions");
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, idWindow, title, wxDefaultPosition, size, wxCAPTION | wxTAB_TRAVERSAL, "dialog");
    createControls();
    WindowPlacement::fitClientSize(*this, m_designedSize);
    WindowPlacement::centreOverParent(*this);
    WindowPlacement::refitWhenShown(*this, m_designedSize);
}

void WindowOptions::createControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    const int item = wxALIGN_CENTER_VERTICAL | wxALL;
    auto row = [&](int flags) {
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        column->Add(sizer, 0, flags, 5);
        return sizer;
    };
    wxBoxSizer* first = row(wxEXPAND | wxALL);
    m_languageLabel = new wxStaticText(this, wxID_STATIC, "LabelLanguage");
    first->Add(m_languageLabel, 10, item, 5);
    m_language = new wxChoice(this, idLanguage);
    first->Add(m_language, 20, item, 5);
    wxBoxSizer* second = row(wxEXPAND | wxALL);
    m_debugLogLabel = new wxStaticText(this, wxID_STATIC, "LabelDebugLog");
    second->Add(m_debugLogLabel, 10, item, 5);
    m_debugLog = new wxCheckBox(this, idDebugLog, "CBDebugLog");
    second->Add(m_debugLog, 20, item, 5);
    wxBoxSizer* third = row(wxEXPAND | wxALL);
    m_logFileLabel = new wxStaticText(this, wxID_STATIC, "LabelDebugLogFilePrefix");
    third->Add(m_logFileLabel, 10, item, 5);
    m_logFilePanel = new wxPanel(this, idLogPanel, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    third->Add(m_logFilePanel, 20, wxALIGN_CENTER_VERTICAL, 5);
    auto* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    m_logFilePanel->SetSizer(panelSizer);
    m_logFilePath = new wxStaticText(m_logFilePanel, wxID_STATIC, "LabelDebugLogFileValue");
    panelSizer->Add(m_logFilePath, 1, item, 5);
    m_browse = new wxButton(m_logFilePanel, idBrowse, "ButtonDebugLogFile");
    panelSizer->Add(m_browse, 0, item, 5);
    wxBoxSizer* fourth = row(wxALIGN_RIGHT | wxALL);
    m_ok = new wxButton(this, idOK, "ButtonOK");
    fourth->Add(m_ok, 0, item, 5);
    m_cancel = new wxButton(this, idCancel, "ButtonCancel");
    fourth->Add(m_cancel, 0, item, 5);
    // Enter confirms with OK (while it is enabled) unless a button has the focus, which it
    // presses; Escape cancels.
    m_ok->SetDefault();
    SetAffirmativeId(idOK);
    SetEscapeId(idCancel);
}

wxString WindowOptions::formatLanguageEntry(const Translation::TranslationInfo& info)
{
    std::string text = "[" + info.id + "] " + info.englishLanguageName;
    if (!info.englishCountryName.empty())
        text += " (" + info.englishCountryName + ")";
    text += " / " + info.localLanguageName;
    if (!info.localCountryName.empty())
        text += " (" + info.localCountryName + ")";
    return fromUtf8(text);
}

void WindowOptions::fill()
{
    KVController& c = controller();
    c.applyStyle("Main", this);
    c.applyStyle("Main", m_logFilePanel);
    for (wxButton* button : {m_ok, m_cancel, m_browse})
        c.applyStyle("TextButton", button);
    for (wxStaticText* text : {m_languageLabel, m_debugLogLabel, m_logFileLabel, m_logFilePath})
        c.applyStyle("GenericText", text);

    Translation::TranslationManager* manager = c.getTranslations();
    const std::string current = manager ? manager->getCurrentLanguageID() : std::string();
    std::set<std::string> ids;
    if (manager)
        manager->getTranslationIDs(ids);
    m_language->Clear();
    m_languageIds.clear();
    for (const std::string& id : ids) {
        const Translation::Translation* translation = manager->findTranslation(id);
        if (!translation)
            continue;
        const int index = m_language->Append(formatLanguageEntry(translation->getInfo()));
        m_languageIds.push_back(id);
        if (id == current)
            m_language->SetSelection(index);
    }
    m_debugLog->SetValue(c.isDebugLogEnabled());
    m_logFilePath->SetLabelText(fromUtf8(c.getDebugLogFile()));
    updateControlStates();
    updateTexts();
}

std::string WindowOptions::selectedLanguage() const
{
    const int selection = m_language->GetSelection();
    return selection >= 0 && selection < static_cast<int>(m_languageIds.size()) ? m_languageIds[selection]
                                                                                : std::string();
}

void WindowOptions::apply()
{
    KVController& c = controller();
    c.setDebugLogEnabled(false);
    c.setDebugLogFile(toUtf8(m_logFilePath->GetLabelText()));
    c.setDebugLogEnabled(m_debugLog->GetValue());
    c.setLanguage(selectedLanguage());
}

bool WindowOptions::run()
{
    fill();
    WindowPlacement::centreOverParent(*this);
    if (ShowModal() != kOK)
        return false;
    apply();
    return true;
}

void WindowOptions::updateControlStates()
{
    const bool logging = m_debugLog->GetValue();
    KVController& c = controller();
    const wxColour text = c.getStyleTextColor("GenericText");
    const wxColour buttonText = c.getStyleTextColor("TextButton");
    showEnabled(*m_logFileLabel, logging, text);
    showEnabled(*m_logFilePath, logging, text);
    showEnabled(*m_browse, logging, buttonText);
    showEnabled(*m_ok, m_language->GetSelection() != wxNOT_FOUND && !(logging && m_logFilePath->GetLabelText().empty()),
                buttonText);
}

void WindowOptions::showEnabled(wxWindow& control, bool enabled, const wxColour& textColour)
{
    // A text colour set by a style holds in every state of a GTK widget: a disabled control
    // takes the theme's grey text instead, so that it looks disabled.
    control.Enable(enabled);
    control.SetForegroundColour(enabled ? textColour : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    control.Refresh();
}

void WindowOptions::updateTexts()
{
    m_languageLabel->SetLabelText(translate("WindowOptions.LabelLanguage"));
    m_debugLogLabel->SetLabelText(translate("WindowOptions.LabelDebugLog"));
    m_debugLog->SetLabel(wxString());
    m_logFileLabel->SetLabelText(translate("WindowOptions.LabelDebugLogFile"));
    m_browse->SetLabel(translate("WindowOptions.ButtonDebugLogFile"));
    m_ok->SetLabel(translate("WindowOptions.ButtonOK"));
    m_cancel->SetLabel(translate("WindowOptions.ButtonCancel"));
    SetTitle(translate("WindowOptions.Title"));
    // Another language's texts may need more room than the designed size gives; a dialog
    // that changes its size stays centred over the frame.
    const wxSize before = GetSize();
    WindowPlacement::fitClientSize(*this, m_designedSize);
    if (GetSize() != before)
        WindowPlacement::centreOverParent(*this);
    Layout();
}

void WindowOptions::onLanguageSelected(wxCommandEvent& event)
{
    event.StopPropagation();
    updateTexts();
    updateControlStates();
}

void WindowOptions::onDebugLogClicked(wxCommandEvent& event)
{
    event.StopPropagation();
    updateControlStates();
}

void WindowOptions::onBrowseLogFile(wxCommandEvent& event)
{
    event.StopPropagation();
    const wxString path = m_logFilePath->GetLabelText();
    const int slash = path.Find('/', true);
    const wxString folder = slash == wxNOT_FOUND ? wxString() : path.Left(static_cast<size_t>(slash));
    const wxString file = slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
    // The filter named in the user's language (the toolkit would name a bare pattern in English).
    const wxString chosen = m_chooser(translate("WindowOptions.DebugLogBrowseMessage"), folder, file,
                                      translate("WindowOptions.LogFiles") + " (*.log)|*.LOG;*.log", this);
    if (chosen.empty())
        return;
    m_logFilePath->SetLabelText(chosen);
    updateControlStates();
}

void WindowOptions::onOK(wxCommandEvent& event)
{
    event.StopPropagation();
    EndModal(kOK);
}

void WindowOptions::onCancel(wxCommandEvent& event)
{
    event.StopPropagation();
    EndModal(kCancel);
}

void WindowOptions::onShow(wxShowEvent& event)
{
    event.Skip();
    // The toolkit has just decided at the showing whether focus marks are drawn (only once a
    // key was pressed): the dialog shows where the keys act from the start, as the frame does.
    if (event.IsShown())
        FocusCue::showNativeFocus(*this);
}

void WindowOptions::onCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const bool enter = (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && event.GetModifiers() == wxMOD_NONE;
    // The check box and the language list would take Enter for themselves (GTK toggles or
    // opens them): there it means OK. A focused button is pressed by it.
    if (enter && !dynamic_cast<wxAnyButton*>(wxWindow::FindFocus())) {
        if (m_ok->IsEnabled())
            EmulateButtonClickIfPresent(idOK);
        return;
    }
    event.Skip();
}

} // namespace WXUtils
