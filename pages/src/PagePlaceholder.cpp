/*
 * Builds an empty page window centred on its parent; its styling waits for CreateControls, a
 * separate call after construction.
 */
#include "pages/src/PagePlaceholder.h"

#include "app/src/KVController.h"

PagePlaceholder::PagePlaceholder(wxWindow* parent, int number, const wxSize& size) : m_number(number)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, wxID_ANY, wxDefaultPosition, size, wxTAB_TRAVERSAL);
    CentreOnParent(wxBOTH);
}

void PagePlaceholder::CreateControls()
{
    KVController::getInstance()->applyStyle("Main", this);
}
