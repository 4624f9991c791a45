// The type and brand page: when Next is possible, the four category toggles by mouse and
// keyboard, the brand list's order, rows and selection, and a rebuild after a language
// change.

#include "PageTestSupport.h"

#include "gui/src/GridCellRendererBrand.h"
#include "gui/src/TransparentText.h"
#include "pages/src/PageTypeBrand.h"
#include "settings/src/BrandDefinition.h"

#include <wx/grid.h>

namespace {

using namespace PageTest;

std::vector<int> selectedRows(wxGrid& grid)
{
    std::vector<int> rows;
    for (const int row : grid.GetSelectedRows())
        rows.push_back(row);
    return rows;
}

std::vector<std::string> rowTexts(wxGrid& grid)
{
    std::vector<std::string> texts;
    for (int row = 0; row < grid.GetNumberRows(); ++row)
        texts.push_back(WXUtils::toUtf8(grid.GetCellValue(row, 0)));
    return texts;
}

// Bit n stands for category n, so categories 1 and 3 alone read as 2 + 8 = 10.
int categoryBits(const Wizard& wizard)
{
    return wizard.controller->getSettings().getOrCreateValue("EnabledDataTypeCategories").getInt();
}

// A branding with three brands whose keys sort "1 A", "10 B", "2 C".
class ThreeBrands : public testing::Test {
protected:
    // The set-up is here and not in a constructor because the ASSERT macros return from the
    // function, which a constructor does not allow. A failed one also keeps the test body from
    // running with a null page.
    void SetUp() override
    {
        const std::string folder = machine.path("branding");
        const std::string problem = packEditedBranding(folder, [](std::string& manifest) {
            // The keys are written in reverse, so each possible order gives a different list: file
            // order C, B, A, numeric order A, C, B, and text order A, B, C, since "10 B" sorts
            // before "2 C".
            replaceLines(manifest, "group Brands", "group MetaInfo",
                         "  group Brands\n"
                         "    string \"2 C\" \".\"\n"
                         "    string \"10 B\" \".\"\n"
                         "    string \"1 A\" \".\"\n");
        });
        ASSERT_TRUE(problem.empty()) << problem;
        wizard = std::make_unique<Wizard>(folder + "/KV5.OEM");
        ASSERT_NE(wizard->frame, nullptr);
        page = wizard->show<PageTypeBrand>(1);
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override { wizard.reset(); }

    // Holds the folder of the packed branding and is declared before the wizard, so it outlives
    // it. The wizard's rig has a machine of its own.
    AppTest::Machine machine;
    std::unique_ptr<Wizard> wizard;
    // Borrowed from the wizard; it must not be used once TearDown has reset that.
    PageTypeBrand* page = nullptr;
};

TEST_F(ThreeBrands, BrandsInKeyOrderAndTheirRows)
{
    wxGrid& list = *page->getBrandList();
    EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(list.GetColLabelSize(), 0);
    EXPECT_EQ(list.GetRowLabelSize(), 0);
    EXPECT_FALSE(list.IsEditable());
    EXPECT_EQ(list.GetDefaultRowSize(), page->getRenderer()->getMetrics().itemHeight);
    // The single column takes the whole client width, so no empty strip is left beside the rows.
    EXPECT_EQ(list.GetColSize(0), list.GetClientSize().x);
    // Untranslated brands show the translation service's placeholder, as a branding
    // without their texts would.
    EXPECT_EQ(page->getRenderer()->getLines("B"), (std::vector<wxString>{"[UDS:PageTypeBrand.Brands.BLine1]"}));
    EXPECT_TRUE(selectedRows(list).empty());
}

TEST_F(ThreeBrands, MouseAndArrowKeysStoreTheBrand)
{
    wxGrid& list = *page->getBrandList();
    wxUIActionSimulator simulator;
    // CellToRect answers in the coordinates of the grid's inner cell window, not of the grid
    // itself, so that window converts them to the screen. The list is not scrolled here, so row 0
    // needs no further offset.
    const wxRect rect = list.CellToRect(0, 0);
    simulator.MouseMove(list.GetGridWindow()->ClientToScreen(rect.GetPosition() + wxPoint(20, rect.height / 2)));
    simulator.MouseClick();
    // Simulated input arrives through the event loop, so the setting is polled instead of read at
    // once. What is stored is the name "A", without the sorting number of its key "1 A".
    ASSERT_TRUE(pumpUntil([&] { return wizard->setting("SelectedBrand") == "A"; })) << wizard->setting("SelectedBrand");
    EXPECT_EQ(selectedRows(list), std::vector<int>{0});
    // Without a window manager the keyboard follows the pointer, which is over the list.
    simulator.Char(WXK_DOWN);
    ASSERT_TRUE(pumpUntil([&] { return wizard->setting("SelectedBrand") == "B"; })) << wizard->setting("SelectedBrand");
    EXPECT_TRUE(pumpUntil([&] { return selectedRows(list) == std::vector<int>{1}; }));
    simulator.Char(WXK_DOWN);
    ASSERT_TRUE(pumpUntil([&] { return wizard->setting("SelectedBrand") == "C"; })) << wizard->setting("SelectedBrand");
    simulator.Char(WXK_UP);
    ASSERT_TRUE(pumpUntil([&] { return wizard->setting("SelectedBrand") == "B"; })) << wizard->setting("SelectedBrand");
}

TEST_F(ThreeBrands, LanguageChangeRebuildsTheRowsAndSelectsTheBrandAgain)
{
    // The page is already shown, so the selection has to follow the controller's setter without a
    // call to UpdateContents.
    wizard->controller->setSelectedBrand("C");
    wxGrid& list = *page->getBrandList();
    EXPECT_EQ(selectedRows(list), std::vector<int>{2});
    // What the frame does after the Options dialog: texts, then contents.
    wizard->controller->setLanguage("en");
    page->UpdateTexts();
    EXPECT_TRUE(selectedRows(list).empty()) << "the rows were rebuilt";
    // UpdateContents takes the selection back from the stored brand. It has to come second: called
    // before UpdateTexts, its selection would be lost with the old rows.
    page->UpdateContents();
    EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(selectedRows(list), std::vector<int>{2});
    // The grid cursor is separate from the selection, and the arrow keys move from the cursor, so
    // both must be back on row 2.
    EXPECT_EQ(list.GetGridCursorRow(), 2);
}

TEST_F(ThreeBrands, NextNeedsABrandAndACategory)
{
    struct Case {
        const char* brand;
        int categories;
        bool next;
    };
    const Case cases[] = {
        {"", 0, false}, {"", 0xF, false}, {"B", 0, false}, {"B", 1, true},  {"B", 8, true},
        {"A", 0xF, true}, {"Z", 0xF, false}, // a name that is no brand is stored as no brand
        {"B", 0, false},                     // the last category off: Next off at once
    };
    // The cases share one wizard, so each sets the brand and all four categories anew. The number
    // is a bit mask: 8 >> 3 & 1 is 1, so 8 turns on category 3 alone.
    for (const Case& c : cases) {
        wizard->controller->setSelectedBrand(c.brand);
        for (int category = 0; category < 4; ++category)
            wizard->controller->setCategoryEnabled(category, (c.categories >> category) & 1);
        // Next is checked before UpdateContents because the setters alone must switch it; the
        // toggles are compared only after that call.
        EXPECT_EQ(wizard->nextEnabled(), c.next) << "'" << c.brand << "' " << c.categories;
        EXPECT_EQ(page->CanGoNext(), c.next);
        page->UpdateContents();
        for (int category = 0; category < 4; ++category)
            EXPECT_EQ(page->getToggle(category).isDown(), ((c.categories >> category) & 1) != 0) << category;
    }
}

TEST_F(ThreeBrands, TogglesSetTheCategoryBitsByClickAndBySpace)
{
    // Starting from all off makes the expected value exact: the clicks raise it through 1, 3, 7
    // and 15, and the Space presses lower it through 14, 12, 8 and 0.
    for (int category = 0; category < 4; ++category)
        wizard->controller->setCategoryEnabled(category, false);
    int expected = 0;
    for (int category = 0; category < 4; ++category) {
        clickOn(*page->getButton(category));
        expected |= 1 << category;
        EXPECT_TRUE(pumpUntil([&] { return categoryBits(*wizard) == expected; }))
            << "click " << category << ": " << categoryBits(*wizard);
        EXPECT_TRUE(page->getToggle(category).isDown());
    }
    wxUIActionSimulator simulator;
    for (int category = 0; category < 4; ++category) {
        WXUtils::TransparentButton* button = page->getButton(category);
        simulator.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
        button->SetFocus();
        // A Space sent before the focus has arrived would go to another control, so the test stops
        // here if it never does.
        ASSERT_TRUE(pumpUntil([&] { return button->HasFocus(); })) << category;
        simulator.Char(WXK_SPACE);
        expected &= ~(1 << category);
        EXPECT_TRUE(pumpUntil([&] { return categoryBits(*wizard) == expected; }))
            << "Space " << category << ": " << categoryBits(*wizard);
    }
}

TEST_F(ThreeBrands, PressDragOffAndReleaseOutsideChangesNothing)
{
    wizard->controller->setCategoryEnabled(1, false);
    WXUtils::TransparentButton* button = page->getButton(1);
    wxUIActionSimulator simulator;
    simulator.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
    // Each pause lets the last simulated event be handled before the next, so the button sees a
    // press, a leave and a release as separate steps.
    settle(30);
    simulator.MouseDown();
    settle(30);
    simulator.MouseMove(page->getBrandHeading()->GetScreenRect().GetPosition() + wxPoint(2, 2));
    settle(30);
    simulator.MouseUp();
    // There is no change to poll for when nothing should happen, so a fixed time is given in which
    // a wrong toggle would show.
    settle(100);
    EXPECT_FALSE(wizard->controller->isCategoryEnabled(1));
    EXPECT_FALSE(page->getToggle(1).isDown());
}

TEST(PageTypeBrand, StoredBrandThatIsNoBrandSelectsNoRow)
{
    Wizard wizard;
    ASSERT_NE(wizard.frame, nullptr);
    // Written straight into the settings, because setSelectedBrand would store an unknown name as
    // no brand and the case would not arise.
    wizard.controller->getSettings().getOrCreateValue("SelectedBrand").setString("No such camera");
    // With a category on, only the unknown brand can keep Next off.
    wizard.controller->setCategoryEnabled(0, true);
    auto* page = wizard.show<PageTypeBrand>(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getBrandList()->GetNumberRows(),
              static_cast<int>(wizard.controller->getBrands().size()));
    EXPECT_TRUE(selectedRows(*page->getBrandList()).empty());
    EXPECT_FALSE(wizard.nextEnabled());
    // The default branding's brands are translated: the row of "Canon" reads "Canon".
    EXPECT_EQ(page->getRenderer()->getLines("Canon"), (std::vector<wxString>{"Canon"}));
    // Looks and texts again (a branding reload): no control is added.
    const std::size_t children = page->GetChildren().size();
    // A second call must reuse the existing controls; the child count and the single column would
    // grow otherwise.
    page->CreateControls();
    page->UpdateTexts();
    EXPECT_EQ(page->GetChildren().size(), children);
    EXPECT_EQ(page->getBrandList()->GetNumberCols(), 1);
}

// The default branding in the program's 800 x 600 frame: the list shows at least six of its
// brands at once (the rest behind its scroll bar), the catch-all entry comes first with a
// picture of its own while the camera brands stay text, and it reads in the page's language.
TEST(PageTypeBrand, DefaultListShowsSixRowsAndTheCatchAllFirst)
{
    Wizard wizard;
    ASSERT_NE(wizard.frame, nullptr);
    auto* page = wizard.show<PageTypeBrand>(1);
    ASSERT_NE(page, nullptr);
    wxGrid& list = *page->getBrandList();
    // With six brands or fewer the check of visible rows below would say nothing about scrolling.
    ASSERT_GT(list.GetNumberRows(), 6);
    // The client height means nothing until the list has been laid out on screen, so it is awaited
    // before measuring.
    EXPECT_TRUE(pumpUntil([&] { return isOnScreen(list) && list.GetClientSize().y > 0; }));
    const int rowHeight = list.GetDefaultRowSize();
    ASSERT_GT(rowHeight, 0);
    // The integer division counts whole rows only: a height of 250 with rows of 40 gives 6, and
    // the partly visible seventh does not count.
    EXPECT_GE(list.GetClientSize().y / rowHeight, 6)
        << "the list is " << list.GetClientSize().y << " high for rows of " << rowHeight;
    const std::vector<std::string> rows = rowTexts(list);
    // The cell holds the brand's own name, which also finds its picture and its lines; the
    // translated text comes from the renderer.
    EXPECT_EQ(rows.front(), "All file types");
    KVController& c = *wizard.controller;
    EXPECT_TRUE(GridCellRendererBrand::loadBrandBitmap(c, "All file types").IsOk()) << "the catch-all is marked";
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_FALSE(GridCellRendererBrand::loadBrandBitmap(c, rows[i]).IsOk()) << rows[i] << " stays text";
    EXPECT_EQ(page->getRenderer()->getLines("All file types"), (std::vector<wxString>{"All file types (any camera)"}));
    c.setLanguage("de");
    // UpdateTexts alone must bring the German line, without a call to UpdateContents.
    page->UpdateTexts();
    EXPECT_EQ(page->getRenderer()->getLines("All file types"),
              (std::vector<wxString>{"Alle Dateitypen (jede Kamera)"}));
}

TEST(PageTypeBrand, NoBrandsNoRowsAndNoNext)
{
    AppTest::Machine machine;
    const std::string folder = machine.path("branding");
    const std::string problem = packEditedBranding(folder, [](std::string& manifest) {
        // The group stays in the manifest but has no entries, so an empty list is tested and not a
        // missing group.
        replaceLines(manifest, "group Brands", "group MetaInfo", "  group Brands\n");
    });
    ASSERT_TRUE(problem.empty()) << problem;
    Wizard wizard(folder + "/KV5.OEM");
    auto* page = wizard.show<PageTypeBrand>(1);
    ASSERT_NE(page, nullptr);
    wizard.controller->setCategoryEnabled(0, true);
    // "Canon" is a brand of the default branding but not of this one, so it cannot enable Next
    // even with a category on.
    wizard.controller->setSelectedBrand("Canon");
    EXPECT_EQ(page->getBrandList()->GetNumberRows(), 0);
    EXPECT_FALSE(wizard.nextEnabled());
}

} // namespace
