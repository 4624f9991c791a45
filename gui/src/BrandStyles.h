#pragma once

#include "gui/src/ScreenMetrics.h"

#include <wx/colour.h>
#include <wx/font.h>

#include <string>

class wxWindow;

namespace OEM {
class Group;
}

namespace WXUtils {

// The named styles of the branding ("UI/Styles/" + name below the branding root) applied
// to windows: font, background and text colours, fixed width and height, and for a
// gradient panel its gradient, for a state indicator its images. Every value a style gives
// is read here, when the style is applied; the windows' painters only use what they were
// given, so no branding error can leave a paint handler. A missing style group, a missing
// font value, and a missing value that the window's kind requires raise OEM::OEMError
// before the window is changed. The application controller's style operations forward here.
class BrandStyles {
public:
    explicit BrandStyles(const OEM::Group& root, const UIResources::ScreenMetrics& metrics =
                                                     UIResources::ScreenMetrics::display());

    void applyStyle(const std::string& name, wxWindow& window) const;
    wxFont getStyleFont(const std::string& name) const;
    wxColour getStyleTextColor(const std::string& name) const;
    wxColour getStyleBackgroundColor(const std::string& name) const;
    wxColour getStyleBorderColor(const std::string& name) const;

private:
    const OEM::Group& styleGroup(const std::string& name) const;

    const OEM::Group& m_root;
    const UIResources::ScreenMetrics& m_metrics;
};

} // namespace WXUtils
