#include "gui/src/MessageWindow.h"

#include "gui/src/BrandStyles.h"
#include "gui/src/FocusCue.h"
#include "gui/src/GuiThread.h"
#include "gui/src/WindowPlacement.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace WXUtils {

namespace {

struct ButtonKind {
    int flag;
    const char* key;
};

// The fixed order of the row.
constexpr ButtonKind kButtons[] = {
    {MessageWindow::mbYes, "MessageBox.Yes"},
    {MessageWindow::mbNo, "MessageBox.No"},
    {MessageWindow::mbOk, "MessageBox.Ok"},
    {MessageWindow::mbCancel, "MessageBox.Cancel"},
};

// The border around the message text: of its row in the column, and of the text in its row.
constexpr int kTextBorder = 5;

constexpr int kAnyButton = MessageWindow::mbYes | MessageWindow::mbNo | MessageWindow::mbOk | MessageWindow::mbCancel;

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(MessageWindow, wxDialog);

wxBEGIN_EVENT_TABLE(MessageWindow, wxDialog)
    EVT_WINDOW_CREATE(MessageWindow::onCreate)
    EVT_CHAR_HOOK(MessageWindow::onCharHook)
    EVT_SHOW(MessageWindow::onShow)
wxEND_EVENT_TABLE()

MessageWindow::MessageWindow() = default;

MessageWindow::MessageWindow(wxWindow* parent, const BrandStyles& styles, Translator translate, const wxString& title,
                             const wxPoint& position, const wxSize& size)
    : m_styles(&styles), m_translate(std::move(translate))
{
    create(parent, title, position, size);
}

bool MessageWindow::create(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size)
{
    requireGuiThread("MessageWindow::create");
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, kWindowId, title, position, size, wxCAPTION | wxTAB_TRAVERSAL, "dialog"))
        return false;
    createControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    return true;
}

void MessageWindow::createControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* textRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(textRow, 0, wxEXPAND | wxALL, kTextBorder);
    m_messageText = new wxStaticText(this, wxID_STATIC, "Static text", wxDefaultPosition, wxDefaultSize,
                                     wxALIGN_CENTRE);
    textRow->Add(m_messageText, 1, wxALIGN_CENTER_VERTICAL | wxALL, kTextBorder);
    column->Add(5, 5, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_buttonRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(m_buttonRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void MessageWindow::prepare(const wxString& message, const wxString& caption, int flags, const ButtonTexts& texts)
{
    requireGuiThread("MessageWindow::prepare");
    if (!(flags & kAnyButton))
        flags |= mbOk;
    m_shownFlags = flags & kAnyButton;
    if (m_styles) {
        m_styles->applyStyle("Main", *this);
        m_styles->applyStyle("Main", *m_messageText);
    }
    int nextId = kFirstButtonId;
    wxButton* defaultButton = nullptr;
    for (const ButtonKind& kind : kButtons) {
        if (!(flags & kind.flag))
            continue;
        const auto named = texts.find(kind.flag);
        const wxString label = named != texts.end() && !named->second.empty() ? named->second
                               : m_translate                                   ? m_translate(kind.key)
                                                                               : wxString(kind.key);
        auto* button =
            new wxButton(this, nextId, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
        m_buttonRow->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        button->Bind(wxEVT_BUTTON, &MessageWindow::onButton, this);
        if (m_styles)
            m_styles->applyStyle("TextButton", *button);
        m_buttonCodes[nextId] = kind.flag;
        if (kind.flag == mbNo && (flags & mbDefaultNo)) {
            button->SetDefault();
            defaultButton = button;
        }
        ++nextId;
    }
    SetTitle(caption);
    fitMessage(message);
    WindowPlacement::fitClientSize(*this);
    WindowPlacement::centreOverParent(*this);
    // The default button also takes the focus, so that Enter chooses it.
    if (defaultButton)
        defaultButton->SetFocus();
}

int MessageWindow::widthLimit() const
{
    int limit = 0;
    for (wxWindow* window = GetParent(); window; window = window->GetParent()) {
        if (window->IsTopLevel())
            limit = std::max(limit, window->GetSize().x);
    }
    if (limit > 0)
        return limit;
    const int display = wxDisplay::GetFromWindow(this);
    return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea().width;
}

void MessageWindow::fitMessage(const wxString& message)
{
    m_message = message;
    m_messageText->SetLabelText(message);
    // What the window adds around the text: its frame, the row's and the text's borders.
    const int around = (GetSize().x - GetClientSize().x) + 4 * kTextBorder;
    const int textLimit = std::max(widthLimit() - around, 1);
    if (m_messageText->GetBestSize().x > textLimit)
        m_messageText->Wrap(textLimit);
    m_messageText->InvalidateBestSize();
    m_messageText->SetInitialSize(wxDefaultSize);
}

int MessageWindow::answerFor(int endCode, int shownFlags)
{
    for (const ButtonKind& kind : kButtons) {
        if (endCode == kind.flag && (shownFlags & kind.flag))
            return endCode;
    }
    if (shownFlags & mbCancel)
        return mbCancel;
    if (shownFlags & mbNo)
        return mbNo;
    return mbOk;
}

int MessageWindow::showModal(const wxString& message, const wxString& caption, int flags, const ButtonTexts& texts)
{
    prepare(message, caption, flags, texts);
    return answerFor(ShowModal(), m_shownFlags);
}

void MessageWindow::onButton(wxCommandEvent& event)
{
    event.StopPropagation();
    const auto found = m_buttonCodes.find(event.GetId());
    if (found != m_buttonCodes.end())
        EndModal(found->second);
}

void MessageWindow::onShow(wxShowEvent& event)
{
    event.Skip();
    if (!event.IsShown())
        return;
    // GTK measures a text in its style's font only once the window is realized: the
    // message is wrapped again to the width limit in that font, and the window takes the
    // size its text really needs and centres again.
    fitMessage(m_message);
    WindowPlacement::fitClientSize(*this);
    WindowPlacement::centreOverParent(*this);
    // The toolkit has just decided at the showing whether focus marks are drawn (only once a
    // key was pressed): the window shows which button Enter answers from the start.
    FocusCue::showNativeFocus(*this);
}

void MessageWindow::onCreate(wxWindowCreateEvent& event)
{
    event.Skip();
}

void MessageWindow::onCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE && IsModal()) {
        EndModal(wxID_CANCEL);
        return;
    }
    event.Skip();
}

} // namespace WXUtils
