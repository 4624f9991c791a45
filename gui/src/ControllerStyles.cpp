// The style operations of the application controller: they forward to the branding's
// styles over the controller's branding tree. They live with the widget kit because the
// controller library itself is built without the GUI toolkit.

#include "app/src/KVAppController.h"
#include "gui/src/BrandStyles.h"
#include "settings/src/Definition.h"

#include <wx/window.h>

namespace KVApp {

void Controller::applyStyle(const std::string& name, wxWindow* window)
{
    if (window)
        WXUtils::BrandStyles(getOEM().getRoot()).applyStyle(name, *window);
}

wxFont Controller::getStyleFont(const std::string& name)
{
    return WXUtils::BrandStyles(getOEM().getRoot()).getStyleFont(name);
}

wxColour Controller::getStyleTextColor(const std::string& name)
{
    return WXUtils::BrandStyles(getOEM().getRoot()).getStyleTextColor(name);
}

wxColour Controller::getStyleBackgroundColor(const std::string& name)
{
    return WXUtils::BrandStyles(getOEM().getRoot()).getStyleBackgroundColor(name);
}

wxColour Controller::getStyleBorderColor(const std::string& name)
{
    return WXUtils::BrandStyles(getOEM().getRoot()).getStyleBorderColor(name);
}

} // namespace KVApp
