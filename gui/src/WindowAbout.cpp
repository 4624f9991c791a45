/*
 * Builds the About dialog in code, fills it with branded pictures and translated texts, and
 * handles its links, keys and closing. The constructor creates the controls first, and
 * createControls ends by calling loadResources, which styles and fills them; only then is the
 * window fitted and centred. The agreement goes through two static steps, agreementText choosing
 * the source and fillAgreement writing it to the text box as plain or styled text. Clicks on the
 * two link lines end in m_opener, which the caller may replace.
 */
#include "gui/src/WindowAbout.h"

#include "app/src/KVController.h"
#include "core/src/RTFReader.h"
#include "gui/src/DesktopOpener.h"
#include "gui/src/GuiThread.h"
#include "gui/src/TransparentBitmap.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowPlacement.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace WXUtils {

namespace {

// The smallest agreement box: a few short lines.
constexpr int kAgreementMinimumWidth = 200;
constexpr int kAgreementMinimumHeight = 60;

wxString translate(const std::string& key)
{
    return fromWide(KVController::getInstance()->translate(key, Translation::VariableSet::empty()));
}

} // namespace

wxIMPLEMENT_CLASS(WindowAbout, wxDialog);

wxBEGIN_EVENT_TABLE(WindowAbout, wxDialog)
    EVT_BUTTON(WindowAbout::kCloseId, WindowAbout::onClose)
    EVT_INIT_DIALOG(WindowAbout::onInitDialog)
    EVT_CHAR_HOOK(WindowAbout::onCharHook)
wxEND_EVENT_TABLE()

WindowAbout::WindowAbout(wxWindow* parent, const wxString& title, const wxSize& size, Opener opener)
    : m_opener(std::move(opener))
{
    requireGuiThread("WindowAbout::WindowAbout");
    // The default opener captures this window as the parent for DesktopOpener, so it may be called
    // only while the window lives.
    if (!m_opener)
        m_opener = [this](const std::string& address) { DesktopOpener::open(this, address); };
    // Command events from the controls stop at this dialog instead of climbing to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, kWindowId, title, wxDefaultPosition, size, wxCAPTION | wxTAB_TRAVERSAL, "dialog");
    // The controls and their texts must be in place before the size is fitted, as the sizer
    // measures them.
    createControls();
    WindowPlacement::fitClientSize(*this, size);
    WindowPlacement::centreOverParent(*this);
    WindowPlacement::refitWhenShown(*this, size);
}

WindowAbout::~WindowAbout()
{
    // Members are destroyed before the base class deletes the child windows, so the button
    // outlives m_closeController and must be released first.
    m_closeController.setButton(nullptr);
}

void WindowAbout::createControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* headerRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(headerRow, 0, wxEXPAND | wxALL, 5);
    m_icon = new TransparentBitmap(this);
    headerRow->Add(m_icon, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* lines = new wxBoxSizer(wxVERTICAL);
    headerRow->Add(lines, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Each entry pairs the member to fill with a placeholder label; loadResources replaces the
    // placeholders. The order of the entries is the order of the lines on screen.
    const std::pair<TransparentText**, const char*> texts[] = {
        {&m_header, "LabelAboutHeader"}, {&m_title, "LabelAboutTitle"},   {&m_company, "LabelAboutCompany"},
        {&m_address, "LabelAboutAddress"}, {&m_web, "LabelAboutWeb"}, {&m_email, "LabelAboutEmail"},
    };
    for (const auto& [field, placeholder] : texts) {
        *field = new TransparentText(this, placeholder);
        lines->Add(*field, 0, wxALIGN_RIGHT | wxALL, 5);
    }
    // On Windows a plain edit control ignores text styles; the rich flags let fillAgreement show
    // bold, italic and coloured runs.
    m_agreement = new wxTextCtrl(this, kAgreementId, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_RICH2);
    // The box scrolls: its text wraps to the window's width and asks for no room of its own
    // beyond a few lines.
    m_agreement->SetMinSize(wxSize(kAgreementMinimumWidth, kAgreementMinimumHeight));
    // The only row with a proportion above 0, so the agreement takes all the height that the
    // header and the bottom row leave.
    column->Add(m_agreement, 1, wxEXPAND | wxALL, 5);
    // The three columns share the width 1 : 5 : 1. The left one holds nothing but a spacer and
    // balances the Close button on the right, which keeps the logo in the middle.
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    column->Add(bottom, 0, wxEXPAND | wxALL, 5);
    auto* left = new wxBoxSizer(wxVERTICAL);
    bottom->Add(left, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    left->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* middle = new wxBoxSizer(wxVERTICAL);
    bottom->Add(middle, 5, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_logo = new TransparentBitmap(this);
    middle->Add(m_logo, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    middle->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* right = new wxBoxSizer(wxVERTICAL);
    bottom->Add(right, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_closeButton = new TransparentButton(this, kCloseId);
    right->Add(m_closeButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_closeLabel = new TransparentText(this, "LabelClose");
    right->Add(m_closeLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // Both lines share the same handlers, which tell them apart by the event's sender.
    for (TransparentText* link : {m_web, m_email}) {
        link->Bind(wxEVT_LEFT_DOWN, &WindowAbout::onLinkClick, this);
        link->Bind(wxEVT_ENTER_WINDOW, &WindowAbout::onLinkEnter, this);
        link->Bind(wxEVT_LEAVE_WINDOW, &WindowAbout::onLinkLeave, this);
    }
    // Must stay last: it writes to the controls made above without checking them for null.
    loadResources();
}

void WindowAbout::loadResources()
{
    KVController& c = *KVController::getInstance();
    c.applyStyle("Main", this);
    c.applyStyle("AboutHeader", m_header);
    c.applyStyle("AboutTitle", m_title);
    for (TransparentText* line : {m_company, m_address, m_web, m_email})
        c.applyStyle("AboutText", line);
    c.applyStyle("ButtonLabel", m_closeLabel);
    m_logo->SetBitmap(UIResources::loadBitmap(c.getOEMValue("UI/Graphics/WindowAbout/Logo")));
    m_icon->SetBitmap(UIResources::loadBitmap(c.getOEMValue("UI/Graphics/WindowAbout/Icon")));
    // The controller has its images before it gets the button, so the best size taken below is
    // that of a button with its pictures set.
    m_closeController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowAbout/ButtonClose"));
    m_closeController.setButton(m_closeButton);
    m_closeButton->SetInitialSize(m_closeButton->GetBestSize());

    SetTitle(translate("WindowAbout.Title"));
    m_header->SetLabel(translate("WindowAbout.AboutHeader"));
    m_title->SetLabel(translate("WindowAbout.AboutTitle"));
    m_company->SetLabel(translate("WindowAbout.AboutCompany"));
    m_address->SetLabel(translate("WindowAbout.AboutAddress"));
    m_web->SetLabel(translate("WindowAbout.AboutWeb"));
    m_email->SetLabel(translate("WindowAbout.AboutEmail"));
    m_closeLabel->SetLabel(translate("WindowAbout.Close"));

    // The style comes before the text: fillAgreement reads the control's font and colour as the
    // base for every rich text run.
    c.applyStyle("License", m_agreement);
    fillAgreement(*m_agreement, agreementText(c));
    // The new labels and pictures differ in size from the placeholders, so the sizers place
    // everything again.
    Layout();
}

std::string WindowAbout::agreementText(KVController& controller)
{
    const Translation::TranslationManager* translations = controller.getTranslations();
    // The key is looked up first, so a missing translation leads to the branding's text and
    // whatever translate gives for an unknown key is not shown.
    if (translations && translations->hasString(kAgreementKey)) {
        std::string text = controller.translateUtf8(kAgreementKey, Translation::VariableSet::empty());
        if (!text.empty())
            return text;
    }
    // A branding may bring an agreement of its own (plain or rich text) for language files
    // without one.
    if (!controller.hasOEMValue("Settings/License"))
        return std::string();
    const Utils::Variant& licence = controller.getOEMValue("Settings/License").getData();
    // Only a byte value counts as an agreement; another type or a null pointer gives an empty
    // text.
    if (licence.getType() != Utils::vtBytes || !licence.getBytes())
        return std::string();
    // The length is passed along, so the text needs no closing zero and is not cut at one inside
    // it. The result is a copy that no longer depends on the branding's storage.
    return std::string(reinterpret_cast<const char*>(licence.getBytes()), licence.getByteCount());
}

void WindowAbout::fillAgreement(wxTextCtrl& control, std::string_view text)
{
    control.Clear();
    if (!Utils::RTFReader::isRTF(text)) {
        // ChangeValue, unlike SetValue, sends no text-changed event.
        control.ChangeValue(fromUtf8(text));
    } else {
        // Each styled run goes in with its own attributes over the control's font and colour.
        const wxFont base = control.GetFont();
        // Font and colour are read once, before SetDefaultStyle changes the style of appended
        // text.
        const wxColour foreground = control.GetForegroundColour();
        for (const Utils::RTFRun& run : Utils::RTFReader::read(text)) {
            // Every run starts from the base font and sets all three traits, so bold from one run
            // cannot carry over into the next.
            wxFont font = base;
            font.SetWeight(run.bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
            font.SetStyle(run.italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
            font.SetUnderlined(run.underline);
            wxTextAttr attributes(run.hasColour ? wxColour(run.red, run.green, run.blue) : foreground);
            attributes.SetFont(font);
            control.SetDefaultStyle(attributes);
            control.AppendText(fromUtf8(run.text));
        }
        // Puts the default style back, so text added later does not take on the look of the last
        // run.
        control.SetDefaultStyle(wxTextAttr(foreground, wxNullColour, base));
    }
    // Appending leaves the caret and the view at the end; a long agreement should open at its
    // first line.
    control.SetInsertionPoint(0);
    control.ShowPosition(0);
}

void WindowAbout::onClose(wxCommandEvent& event)
{
    event.StopPropagation();
    // EndModal may be called only while a modal loop runs; a window shown without one stays open.
    if (IsModal())
        EndModal(kClosed);
}

void WindowAbout::onInitDialog(wxInitDialogEvent& event)
{
    // wxDialog's own handler still has to run, as it moves data to the controls.
    event.Skip();
    // Not the agreement text, the first control that takes the focus: a text box would keep
    // Enter and Escape to itself.
    m_closeButton->SetFocus();
}

void WindowAbout::onCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Escape with a modifier, such as Shift+Escape, is not taken here and goes on to the focused
    // control.
    if (key == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        if (IsModal())
            EndModal(kClosed);
        return;
    }
    // The read-only text box would keep Tab: it moves on as everywhere else.
    if (key == WXK_TAB && (event.GetModifiers() & ~wxMOD_SHIFT) == 0 && wxWindow::FindFocus() == m_agreement) {
        // Reached for Tab and Shift+Tab only: masking out Shift leaves 0 for both, while Ctrl+Tab
        // keeps its Ctrl bit and is passed on below.
        m_agreement->Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    }
    // A char hook that is not skipped swallows the key, so without this no control would receive
    // any typing.
    event.Skip();
}

void WindowAbout::onLinkClick(wxMouseEvent& event)
{
    event.StopPropagation();
    // The address is translated at the moment of the click, so it follows the language in use
    // then.
    wxObject* source = event.GetEventObject();
    // A line without an address (an empty text in the language file) opens nothing.
    const std::string address = source == m_web     ? toUtf8(translate("WindowAbout.ClickWebURL"))
                                : source == m_email ? toUtf8(translate("WindowAbout.ClickEMailURL"))
                                                    : std::string();
    if (!address.empty())
        m_opener(address);
}

void WindowAbout::underline(wxWindow* line, bool on)
{
    // The font is changed on a copy and set again, because GetFont does not give access to the
    // window's own font.
    wxFont font = line->GetFont();
    font.SetUnderlined(on);
    line->SetFont(font);
    line->Refresh();
}

void WindowAbout::onLinkEnter(wxMouseEvent& event)
{
    // The sender comes as a plain wxObject; the cast finds the window whose font changes, and a
    // sender that is no window is ignored.
    event.StopPropagation();
    if (auto* line = dynamic_cast<wxWindow*>(event.GetEventObject()))
        underline(line, true);
}

void WindowAbout::onLinkLeave(wxMouseEvent& event)
{
    event.StopPropagation();
    if (auto* line = dynamic_cast<wxWindow*>(event.GetEventObject()))
        underline(line, false);
}

} // namespace WXUtils
