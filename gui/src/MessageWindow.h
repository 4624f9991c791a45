#pragma once

#include <wx/dialog.h>

#include <functional>
#include <map>
#include <string>

class wxBoxSizer;
class wxStaticText;

namespace WXUtils {

class BrandStyles;

// The program's own modal message box: a message, a caption and a row of translated
// buttons in the fixed order Yes, No, Ok, Cancel, chosen by the message-box flags
// (Yes 0x02, No 0x08, Ok 0x04, Cancel 0x10; 0x80 makes No the default button). The answer
// is the code of the button chosen: Yes 2, Ok 4, No 8, Cancel 16. Flags without any button
// get Ok, since a modal window without buttons or close box could not end. An end that is
// no button (Escape, the window manager's close) answers Cancel when it was offered, else
// No, else Ok. Message and caption are shown literally: they can hold names from media.
// A question may name its answers on the buttons instead of the generic words. The message
// wraps at word boundaries so that the window is no wider than the widest window it opens
// over (the frame, also when a dialog over the frame is the parent; the screen without a
// parent), and the window opens centred over its parent.
class MessageWindow : public wxDialog {
public:
    enum EButton : int { mbYes = 0x02, mbOk = 0x04, mbNo = 0x08, mbCancel = 0x10, mbDefaultNo = 0x80 };
    static constexpr int kWindowId = 10034;
    static constexpr int kFirstButtonId = 30000;
    // The text of a translation key.
    using Translator = std::function<wxString(const std::string& key)>;
    // Button texts by button flag (mbYes, mbNo, mbOk, mbCancel); a button not named here
    // gets the translation of its generic word.
    using ButtonTexts = std::map<int, wxString>;

    MessageWindow();
    MessageWindow(wxWindow* parent, const BrandStyles& styles, Translator translate,
                  const wxString& title = "MessageWindow", const wxPoint& position = wxPoint(0, 0),
                  const wxSize& size = wxSize(400, 300));
    bool create(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size);

    // Builds the window for the message and runs it modally; the code of the answer.
    int showModal(const wxString& message, const wxString& caption, int flags, const ButtonTexts& texts = {});
    // The building part of showModal: styles, buttons, texts, size and place.
    void prepare(const wxString& message, const wxString& caption, int flags, const ButtonTexts& texts = {});
    // The widest the window may be: the widest top-level window in its parent chain, else
    // the client area of the screen it is on.
    int widthLimit() const;
    // The answer for the code that ended the modal loop, given the buttons shown.
    static int answerFor(int endCode, int shownFlags);

    const std::map<int, int>& getButtonCodes() const { return m_buttonCodes; }
    wxStaticText* getMessageText() const { return m_messageText; }
    wxBoxSizer* getButtonRow() const { return m_buttonRow; }
    int getShownFlags() const { return m_shownFlags; }

private:
    void createControls();
    void fitMessage(const wxString& message);
    void onButton(wxCommandEvent& event);
    void onCreate(wxWindowCreateEvent& event);
    void onShow(wxShowEvent& event);
    void onCharHook(wxKeyEvent& event);

    std::map<int, int> m_buttonCodes;
    wxStaticText* m_messageText = nullptr;
    // The message as given, before it was wrapped.
    wxString m_message;
    wxBoxSizer* m_buttonRow = nullptr;
    const BrandStyles* m_styles = nullptr;
    Translator m_translate;
    int m_shownFlags = 0;

    wxDECLARE_DYNAMIC_CLASS(MessageWindow);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
