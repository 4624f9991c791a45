/*
 * Offers the file categories and the brands, and writes each choice straight into the controller,
 * which keeps the state. The constructor only builds widgets with placeholder texts;
 * CreateControls then styles them, ties the toggles to their buttons and gives the grid its
 * renderer. UpdateTexts fills the captions and the brand rows, and UpdateContents brings the
 * controller's choices back into the widgets. It finds the chosen brand by the name in a cell, so
 * the rows must be filled before it runs. While the page changes the grid itself, m_updating keeps
 * the resulting events from being stored as a choice.
 */
#include "pages/src/PageTypeBrand.h"

#include "app/src/KVController.h"
#include "gui/src/GridCellRendererBrand.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXText.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/VariableSet.h"

#include <wx/grid.h>
#include <wx/sizer.h>

namespace {

// The instance is dereferenced without a check, so the controller has to exist before a method
// that uses it runs.
KVController& controller()
{
    return *KVController::getInstance();
}

// The button ids and branding groups of the categories 0 Image, 1 Video, 2 Audio, 3 Other.
constexpr int kButtonIds[PageTypeBrand::kCategoryCount] = {PageTypeBrand::idImage, PageTypeBrand::idVideo,
                                                           PageTypeBrand::idMusic, PageTypeBrand::idOther};
// The arrays here share one index, the category: index 2 pairs idMusic with ButtonMusic and
// LabelMusic. A change of order in one has to be made in the others.
constexpr const char* kButtonGroups[PageTypeBrand::kCategoryCount] = {
    "UI/Graphics/PageTypeBrand/ButtonImage", "UI/Graphics/PageTypeBrand/ButtonVideo",
    "UI/Graphics/PageTypeBrand/ButtonMusic", "UI/Graphics/PageTypeBrand/ButtonOther"};
constexpr const char* kLabelKeys[PageTypeBrand::kCategoryCount] = {
    "PageTypeBrand.LabelImage", "PageTypeBrand.LabelVideo", "PageTypeBrand.LabelMusic", "PageTypeBrand.LabelOther"};

// Looks the id up in kButtonIds, so idMusic gives 2. An id that is not in the table gives -1,
// which the caller must catch before it indexes an array.
int categoryOf(int buttonId)
{
    for (int category = 0; category < PageTypeBrand::kCategoryCount; ++category)
        if (kButtonIds[category] == buttonId)
            return category;
    return -1;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(PageTypeBrand, WXBasePage);

// The four buttons share one handler, which tells them apart by the event's id. The grid entry
// takes no id, so it would also catch the selection events of a second grid placed on this page.
wxBEGIN_EVENT_TABLE(PageTypeBrand, WXBasePage)
    EVT_BUTTON(PageTypeBrand::idImage, PageTypeBrand::onCategoryClicked)
    EVT_BUTTON(PageTypeBrand::idVideo, PageTypeBrand::onCategoryClicked)
    EVT_BUTTON(PageTypeBrand::idMusic, PageTypeBrand::onCategoryClicked)
    EVT_BUTTON(PageTypeBrand::idOther, PageTypeBrand::onCategoryClicked)
    EVT_GRID_SELECT_CELL(PageTypeBrand::onBrandSelected)
wxEND_EVENT_TABLE()

PageTypeBrand::PageTypeBrand() = default;

// The default constructor creates no window and leaves the widget pointers null; this one creates
// the window and its children. Styles, texts and contents still have to come from the later calls.
PageTypeBrand::PageTypeBrand(wxWindow* parent, const wxSize& size)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, kPageId, wxDefaultPosition, size,
           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    buildLayout();
    CentreOnParent(wxBOTH);
}

PageTypeBrand::~PageTypeBrand()
{
    // The toggles let go of their buttons before the window tree goes.
    for (auto& toggle : m_toggles)
        toggle.setButton(nullptr);
}

// The page, as parent, owns the widgets, and SetSizer hands it the sizers too. The member pointers
// only refer to them and must not be deleted.
void PageTypeBrand::buildLayout()
{
    auto* page = new wxBoxSizer(wxVERTICAL);
    SetSizer(page);
    const int centred = wxALIGN_CENTER_HORIZONTAL | wxALL;
    page->Add(5, 5, 0, centred, 5);
    m_fileTypesHeading = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
    page->Add(m_fileTypesHeading, 0, centred, 5);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    page->Add(buttonRow, 0, centred, 5);
    for (int category = 0; category < kCategoryCount; ++category) {
        auto* column = new wxBoxSizer(wxVERTICAL);
        buttonRow->Add(column, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        m_buttons[category] = new WXUtils::TransparentButton(this, kButtonIds[category], "button");
        column->Add(m_buttons[category], 0, centred, 5);
        m_labels[category] = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
        column->Add(m_labels[category], 0, centred, 5);
    }
    page->Add(5, 5, 0, centred, 5);
    m_brandHeading = new WXUtils::TransparentText(this, "Static text", 0, "staticText");
    page->Add(m_brandHeading, 0, centred, 5);
    // The brand list takes the page's free height, so that it shows as many brands as fit.
    auto* brandRow = new wxBoxSizer(wxHORIZONTAL);
    page->Add(brandRow, 1, wxEXPAND | wxALL, 5);
    // The proportions 10, 30 and 10 centre the grid and give it about three fifths of the width:
    // of 500 free pixels roughly 300, with 100 on either side.
    brandRow->Add(5, 5, 10, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_brandList = new wxGrid(this, idBrandList, wxDefaultPosition, wxSize(200, 150), wxVSCROLL | wxBORDER_SUNKEN,
                             "grid");
    m_brandList->SetDefaultColSize(50);
    m_brandList->SetDefaultRowSize(25);
    m_brandList->SetColLabelSize(25);
    m_brandList->SetRowLabelSize(50);
    // The single column is the column 0 that the other methods read and write. The single row is
    // only a start; fillBrandList replaces it.
    m_brandList->CreateGrid(1, 1, wxGrid::wxGridSelectCells);
    brandRow->Add(m_brandList, 30, wxEXPAND | wxALL, 5);
    brandRow->Add(5, 5, 10, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    page->Add(5, 5, 0, centred, 5);
}

void PageTypeBrand::CreateControls()
{
    KVController& c = controller();
    c.applyStyle("Main", this);
    for (int category = 0; category < kCategoryCount; ++category)
        m_toggles[category].setButton(m_buttons[category]);
    for (int category = 0; category < kCategoryCount; ++category)
        m_toggles[category].loadFromOEM(c.getOEMGroup(kButtonGroups[category]));
    c.applyStyle("GenericTitle", m_fileTypesHeading);
    c.applyStyle("GenericTitle", m_brandHeading);
    for (WXUtils::TransparentText* label : m_labels)
        c.applyStyle("ButtonLabel", label);

    // The renderer is complete (numbers, styles, pictures) before the grid may draw it.
    auto* renderer = new GridCellRendererBrand();
    // Until the grid takes the renderer over, this method holds its only reference. If loading
    // throws, DecRef drops that reference, which frees the renderer, and the exception goes on to
    // the caller.
    try {
        renderer->loadMetrics(c);
        renderer->setKeyPrefix("PageTypeBrand.Brands.");
        renderer->loadResources(c);
    } catch (...) {
        renderer->DecRef();
        throw;
    }
    // Set only after loading has succeeded, so a failed load does not leave the member pointing at
    // a freed renderer.
    m_renderer = renderer;
    GridCellRenderer::configureGrid(*m_brandList, renderer);
    c.applyStyle("BrandList", m_brandList);
    // At least this many rows stay in view; the scroll bar shows the rest.
    constexpr int kVisibleRows = 6;
    // The width of -1 sets no minimum. The row height is read after the renderer and the style are
    // in place, so a height set by them counts; at 25 pixels a row the minimum is 6 * 25 + 4 =
    // 154.
    m_brandList->SetMinSize(wxSize(-1, kVisibleRows * m_brandList->GetDefaultRowSize() + 4));
}

// The column is fitted after the rows are filled, because its width may depend on the new names.
// Refilling does not mark the stored brand again; UpdateContents does that.
void PageTypeBrand::UpdateTexts()
{
    const auto text = [](const char* key) {
        return WXUtils::fromWide(controller().translate(key, Translation::VariableSet::empty()));
    };
    // The toggles' pictures are symbols; their captions are the labels below them.
    for (int category = 0; category < kCategoryCount; ++category)
        m_labels[category]->SetLabel(text(kLabelKeys[category]));
    m_fileTypesHeading->SetLabel(text("PageTypeBrand.LabelSelectFileTypes"));
    m_brandHeading->SetLabel(text("PageTypeBrand.LabelSelectBrand"));
    fillBrandList();
    GridCellRenderer::fitColumn(*m_brandList);
    Layout();
}

// Rows follow the order of the controller's brands. The flag covers the whole rebuild, so a
// selection event raised while rows go and come cannot overwrite the stored brand.
void PageTypeBrand::fillBrandList()
{
    const auto& brands = controller().getBrands();
    m_updating = true;
    // An empty grid has no row 0 to delete, and wxGrid's table treats such a call as an error.
    if (m_brandList->GetNumberRows() > 0)
        m_brandList->DeleteRows(0, m_brandList->GetNumberRows());
    m_brandList->AppendRows(static_cast<int>(brands.size()));
    for (std::size_t i = 0; i < brands.size(); ++i)
        m_brandList->SetCellValue(static_cast<int>(i), 0, WXUtils::fromUtf8(brands[i]->getDisplayName()));
    m_updating = false;
}

void PageTypeBrand::UpdateContents()
{
    KVController& c = controller();
    GridCellRenderer::fitColumn(*m_brandList);
    for (int category = 0; category < kCategoryCount; ++category) {
        const bool down = c.isCategoryEnabled(category);
        // A toggle that already shows the right state is left alone.
        if (m_toggles[category].isDown() != down)
            m_toggles[category].setDown(down);
    }
    const std::string selected = c.getSelectedBrand();
    // SetGridCursor sends the same selection event as a user's move, so without the flag
    // onBrandSelected would take it for a new choice.
    m_updating = true;
    m_brandList->ClearSelection();
    // The first row with the stored name wins. With no stored brand, or one that is not in the
    // list, no row is selected.
    for (int row = 0; row < m_brandList->GetNumberRows(); ++row) {
        if (!selected.empty() && WXUtils::toUtf8(m_brandList->GetCellValue(row, 0)) == selected) {
            // The cursor follows, so the arrow keys go on from the selected row.
            m_brandList->SetGridCursor(row, 0);
            m_brandList->SelectRow(row);
            m_brandList->MakeCellVisible(row, 0);
            break;
        }
    }
    m_updating = false;
}

// Asks the controller rather than the widgets, so what counts is the stored choice: a brand with
// all four categories off still gives false.
bool PageTypeBrand::CanGoNext()
{
    KVController& c = controller();
    return !c.getSelectedBrand().empty() && c.anyCategoryEnabled();
}

void PageTypeBrand::onCategoryClicked(wxCommandEvent& event)
{
    const int category = categoryOf(event.GetId());
    if (category < 0)
        return;
    // Nothing is flipped here; the state the toggle reports at this moment is what gets stored.
    controller().setCategoryEnabled(category, m_toggles[category].isDown());
}

void PageTypeBrand::onBrandSelected(wxGridEvent& event)
{
    // The grid selects the row after this event (a keyboard move too), so the event's row
    // is the choice, whether it came from the mouse or the keyboard.
    event.Skip();
    if (m_updating)
        return;
    const int row = event.GetRow();
    if (row < 0 || row >= m_brandList->GetNumberRows())
        return;
    // The name is stored, not the row number, because UpdateContents looks the brand up by name
    // and the rows may be refilled in between.
    controller().setSelectedBrand(WXUtils::toUtf8(m_brandList->GetCellValue(row, 0)));
}
