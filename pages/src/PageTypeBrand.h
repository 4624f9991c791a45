#pragma once

#include "gui/src/WXToggleButtonController.h"
#include "pages/src/WXBasePage.h"

#include <array>
#include <cstdint>

class GridCellRendererBrand;
class wxGrid;
class wxGridEvent;

namespace WXUtils {
class TransparentButton;
class TransparentText;
} // namespace WXUtils

// Page 1: four toggle buttons switch the file categories (photos, videos, music, other
// files) on and off, and a list picks the camera brand. Both are the application
// controller's settings ("EnabledDataTypeCategories", "SelectedBrand"); the page only
// shows and changes them. Next waits for a brand and at least one category.
class PageTypeBrand : public WXBasePage {
public:
    static constexpr int kPageId = 10016;
    enum EId { idImage = 10106, idVideo = 10105, idMusic = 10103, idOther = 10104, idBrandList = 10068 };
    static constexpr int kCategoryCount = 4;

    PageTypeBrand();
    PageTypeBrand(wxWindow* parent, const wxSize& size);
    ~PageTypeBrand() override;

    void CreateControls() override;
    void UpdateTexts() override;
    void UpdateControlStates() override {}
    void UpdateContents() override;
    bool CanGoNext() override;

    // Category 0 Image, 1 Video, 2 Audio, 3 Other.
    WXUtils::TransparentButton* getButton(int category) const { return m_buttons[category]; }
    WXUtils::TransparentText* getLabel(int category) const { return m_labels[category]; }
    const WXUtils::WXToggleButtonController& getToggle(int category) const { return m_toggles[category]; }
    wxGrid* getBrandList() const { return m_brandList; }
    GridCellRendererBrand* getRenderer() const { return m_renderer; }
    WXUtils::TransparentText* getFileTypesHeading() const { return m_fileTypesHeading; }
    WXUtils::TransparentText* getBrandHeading() const { return m_brandHeading; }

private:
    void buildLayout();
    void fillBrandList();
    void onCategoryClicked(wxCommandEvent& event);
    void onBrandSelected(wxGridEvent& event);

    WXUtils::TransparentText* m_fileTypesHeading = nullptr;
    std::array<WXUtils::TransparentButton*, kCategoryCount> m_buttons{};
    std::array<WXUtils::TransparentText*, kCategoryCount> m_labels{};
    WXUtils::TransparentText* m_brandHeading = nullptr;
    wxGrid* m_brandList = nullptr;
    // Owned by the grid once it is the default renderer.
    GridCellRendererBrand* m_renderer = nullptr;
    std::array<WXUtils::WXToggleButtonController, kCategoryCount> m_toggles;
    // Set while the page itself changes the list's selection.
    bool m_updating = false;

    wxDECLARE_DYNAMIC_CLASS(PageTypeBrand);
    wxDECLARE_EVENT_TABLE();
};
