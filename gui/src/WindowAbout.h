#pragma once

#include "gui/src/WXPushButtonController.h"

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <string_view>

class KVController;
class wxTextCtrl;

namespace WXUtils {

class TransparentBitmap;
class TransparentButton;
class TransparentText;

// The modal About window: an icon and six translated lines (header, title, company,
// address, web, e-mail), the agreement text in a read-only text box (the language's
// "WindowAbout.License"; the branding's "Settings/License" when the language files have
// none), a logo and a Close button (answer 4). The web and e-mail lines are
// links: underlined under the pointer, opening their translated address when clicked.
// The agreement text is rich text (RTF) when it starts with "{\rtf", shown with its bold,
// italic, underlined and coloured runs; anything else is taken as UTF-8 text. The window
// opens with the focus on Close; Tab and Shift+Tab leave the agreement text as any other
// control, and Escape closes the window as Close does.
class WindowAbout : public wxDialog {
public:
    static constexpr int kWindowId = 10049;
    static constexpr int kAgreementId = 10056;
    static constexpr int kCloseId = 10057;
    static constexpr int kClosed = 4;
    // Opens an address (the shell's open; tests record instead).
    using Opener = std::function<void(const std::string& address)>;

    WindowAbout(wxWindow* parent, const wxString& title = "WindowAbout", const wxSize& size = wxSize(450, 400),
                Opener opener = {});
    ~WindowAbout() override;

    static constexpr const char* kAgreementKey = "WindowAbout.License";

    // Replaces the control's text with the agreement text (rich or UTF-8) and shows its start.
    static void fillAgreement(wxTextCtrl& control, std::string_view text);
    // The agreement text in the current language: its "WindowAbout.License" when that is not
    // empty, else the branding's "Settings/License" (empty when it has none).
    static std::string agreementText(KVController& controller);

    TransparentText* getWebLine() const { return m_web; }
    TransparentText* getEmailLine() const { return m_email; }
    TransparentText* getHeader() const { return m_header; }
    wxTextCtrl* getAgreement() const { return m_agreement; }
    TransparentButton* getCloseButton() const { return m_closeButton; }
    TransparentText* getCloseLabel() const { return m_closeLabel; }

private:
    void createControls();
    void loadResources();
    void onClose(wxCommandEvent& event);
    void onInitDialog(wxInitDialogEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onLinkClick(wxMouseEvent& event);
    void onLinkEnter(wxMouseEvent& event);
    void onLinkLeave(wxMouseEvent& event);
    void underline(wxWindow* line, bool on);

    TransparentBitmap* m_icon = nullptr;
    TransparentText* m_header = nullptr;
    TransparentText* m_title = nullptr;
    TransparentText* m_company = nullptr;
    TransparentText* m_address = nullptr;
    TransparentText* m_web = nullptr;
    TransparentText* m_email = nullptr;
    wxTextCtrl* m_agreement = nullptr;
    TransparentBitmap* m_logo = nullptr;
    TransparentButton* m_closeButton = nullptr;
    TransparentText* m_closeLabel = nullptr;
    WXPushButtonController m_closeController;
    Opener m_opener;

    wxDECLARE_CLASS(WindowAbout);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
