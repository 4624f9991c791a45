#include "pages/src/PageWelcome.h"

#include "app/src/KVController.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "settings/src/VariableSet.h"

#include <wx/generic/statbmpg.h>
#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(PageWelcome, WXBasePage);

wxBEGIN_EVENT_TABLE(PageWelcome, WXBasePage)
wxEND_EVENT_TABLE()

PageWelcome::PageWelcome() = default;

PageWelcome::PageWelcome(wxWindow* parent, const wxSize& size)
{
    // The Welcome page lets its events through to the frame and is centred only once.
    Create(parent, kPageId, wxDefaultPosition, size, wxTAB_TRAVERSAL);
    buildLayout();
}

void PageWelcome::buildLayout()
{
    auto* page = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(page);
    auto* left = new wxBoxSizer(wxVERTICAL);
    page->Add(left, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The generic picture control: the native GTK one cannot show the page's background.
    m_logo = new wxGenericStaticBitmap(this, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize, 0,
                                       "staticBitmap");
    left->Add(m_logo, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* right = new wxBoxSizer(wxVERTICAL);
    page->Add(right, 1, wxEXPAND | wxALL, 5);
    m_title = new WXUtils::TransparentText(this, "Title", wxALIGN_CENTRE, "staticText");
    right->Add(m_title, 0, wxEXPAND | wxALL, 5);
    m_subtitle = new WXUtils::TransparentText(this, "SubTitle", wxALIGN_CENTRE, "staticText");
    right->Add(m_subtitle, 0, wxEXPAND | wxALL, 5);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_description = new WXUtils::TransparentText(this, "Description", 0, "staticText");
    right->Add(m_description, 1, wxEXPAND | wxALL, 5);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_startText = new WXUtils::TransparentText(this, "StartText", 0, "staticText");
    right->Add(m_startText, 1, wxEXPAND | wxALL, 5);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_keptFindsText = new WXUtils::TransparentText(this, "", 0, "staticText");
    right->Add(m_keptFindsText, 0, wxEXPAND | wxALL, 5);
    m_keptFindsText->Hide();
}

void PageWelcome::CreateControls()
{
    KVController& controller = *KVController::getInstance();
    controller.applyStyle("Main", this);
    m_logo->SetBitmap(UIResources::loadBitmap(controller.getOEMValue("UI/Graphics/PageWelcome/Logo")));
    controller.applyStyle("GenericTitle", m_title);
    controller.applyStyle("WelcomeSubTitle", m_subtitle);
    controller.applyStyle("GenericText", m_description);
    controller.applyStyle("GenericText", m_startText);
    controller.applyStyle("GenericText", m_keptFindsText);
}

void PageWelcome::UpdateTexts()
{
    KVController& controller = *KVController::getInstance();
    const auto text = [&controller](const char* key) {
        return WXUtils::fromWide(controller.translate(key, Translation::VariableSet::empty()));
    };
    m_title->SetLabel(text("PageWelcome.Title"));
    m_subtitle->SetLabel(text("PageWelcome.SubTitle"));
    m_description->SetLabel(text("PageWelcome.DescriptionText"));
    m_startText->SetLabel(text("PageWelcome.StartText"));
    // Finds of runs that were killed or stopped, kept at start-up: the user learns where.
    const std::u16string kept = controller.describeKeptFinds();
    m_keptFindsText->SetLabel(WXUtils::fromWide(kept));
    m_keptFindsText->Show(!kept.empty());
    Layout();
}
