/*
 * Decodes a picture for each of the controller's brands when resources load, keyed by display
 * name. Drawing a row then just looks the cell's name up in that map and builds its text keys from
 * the same name.
 */
#include "gui/src/GridCellRendererBrand.h"

#include "app/src/KVAppController.h"
#include "gui/src/UIResources.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"

wxBitmap GridCellRendererBrand::loadBrandBitmap(KVApp::Controller& controller, const std::string& name)
{
    const std::string path = "UI/Graphics/Brands/" + name;
    if (!controller.findBrand(name) || !controller.getOEM().getRoot().hasValue(path))
        return wxBitmap();
    return UIResources::loadBitmap(controller.getOEMValue(path));
}

void GridCellRendererBrand::loadResources(KVApp::Controller& controller)
{
    GridCellRenderer::loadResources(controller);
    // Filled aside and moved in last, so an exception while decoding leaves the previous pictures
    // in place.
    std::map<std::string, wxBitmap> icons;
    for (const auto& brand : controller.getBrands())
        icons[brand->getDisplayName()] = loadBrandBitmap(controller, brand->getDisplayName());
    m_icons = std::move(icons);
}

bool GridCellRendererBrand::describeRow(const std::string& identifier, RowContent& row)
{
    const auto found = m_icons.find(identifier);
    if (found != m_icons.end())
        row.icon = found->second;
    // A name without an entry still counts as a row.
    return true;
}

std::string GridCellRendererBrand::lineKey(const std::string& identifier, int line) const
{
    return getKeyPrefix() + identifier + "Line" + std::to_string(line);
}
