#pragma once

#include "pages/src/WXBasePage.h"

// A page whose own controls are not built yet: the page area in the "Main" style, nothing
// to operate, Previous and Next always possible. It stands in for pages 1 to 4.
class PagePlaceholder : public WXBasePage {
public:
    PagePlaceholder(wxWindow* parent, int number, const wxSize& size);

    void CreateControls() override;
    void UpdateTexts() override {}
    void UpdateControlStates() override {}
    void UpdateContents() override {}

    int getNumber() const { return m_number; }

private:
    int m_number;
};
