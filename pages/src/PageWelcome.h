#pragma once

#include "pages/src/WXBasePage.h"

class wxGenericStaticBitmap;

namespace WXUtils {
class TransparentText;
}

// Page 0: the branded logo beside a title, a subtitle, a description and how to start.
// Nothing on it is operated; the main window's Next leads on.
class PageWelcome : public WXBasePage {
public:
    static constexpr int kPageId = 10015;

    PageWelcome();
    PageWelcome(wxWindow* parent, const wxSize& size);

    void CreateControls() override;
    void UpdateTexts() override;
    void UpdateControlStates() override {}
    void UpdateContents() override {}
    // The page holds no control: it is no Tab stop of its own.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    wxGenericStaticBitmap* getLogo() const { return m_logo; }
    WXUtils::TransparentText* getTitle() const { return m_title; }
    WXUtils::TransparentText* getSubtitle() const { return m_subtitle; }
    WXUtils::TransparentText* getDescription() const { return m_description; }
    WXUtils::TransparentText* getStartText() const { return m_startText; }
    // Where the finds of runs that were stopped were kept at start-up; hidden when none were.
    WXUtils::TransparentText* getKeptFindsText() const { return m_keptFindsText; }

private:
    void buildLayout();

    wxGenericStaticBitmap* m_logo = nullptr;
    WXUtils::TransparentText* m_title = nullptr;
    WXUtils::TransparentText* m_subtitle = nullptr;
    WXUtils::TransparentText* m_description = nullptr;
    WXUtils::TransparentText* m_startText = nullptr;
    WXUtils::TransparentText* m_keptFindsText = nullptr;

    wxDECLARE_DYNAMIC_CLASS(PageWelcome);
    wxDECLARE_EVENT_TABLE();
};
