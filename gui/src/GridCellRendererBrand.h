#pragma once

#include "gui/src/GridCellRenderer.h"

#include <map>

// The camera-brand list's rows: the cell holds a brand name; the icon is the branding's
// picture "UI/Graphics/Brands/" + name (none: no icon), the lines are
// "<prefix><name>Line<i>" without variables. The pictures are decoded when the owner
// loads the resources, not while painting.
class GridCellRendererBrand : public GridCellRenderer {
public:
    GridCellRendererBrand() : GridCellRenderer("BrandList") {}
    wxGridCellRenderer* Clone() const override { return new GridCellRendererBrand(*this); }

    // Styles and the brand pictures of the controller's brands.
    void loadResources(KVApp::Controller& controller) override;
    // The picture of a known brand from "UI/Graphics/Brands/" + name; an invalid bitmap
    // for an unknown brand or one without a picture.
    static wxBitmap loadBrandBitmap(KVApp::Controller& controller, const std::string& name);

protected:
    bool describeRow(const std::string& identifier, RowContent& row) override;
    std::string lineKey(const std::string& identifier, int line) const override;

private:
    GridCellRendererBrand(const GridCellRendererBrand& other) = default;

    std::map<std::string, wxBitmap> m_icons;
};
