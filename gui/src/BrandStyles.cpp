/*
 * Looks up a named style group in the branding tree and turns its entries into fonts, colours,
 * sizes and images. In applyStyle every lookup comes first and every change to the window second,
 * so an exception from a lookup leaves the window as it was. The getters go through the same
 * styleGroup and touch no window.
 */
#include "gui/src/BrandStyles.h"

#include "gui/src/GradientPanel.h"
#include "gui/src/GuiThread.h"
#include "gui/src/StateIndicator.h"
#include "gui/src/UIResources.h"
#include "settings/src/Group.h"

#include <wx/window.h>

#include <optional>

namespace WXUtils {

// Both arguments are kept as references, so the branding tree and the metrics must outlive this
// object.
BrandStyles::BrandStyles(const OEM::Group& root, const UIResources::ScreenMetrics& metrics)
    : m_root(root), m_metrics(metrics)
{
}

const OEM::Group& BrandStyles::styleGroup(const std::string& name) const
{
    return m_root.getGroup("UI/Styles/" + name);
}

void BrandStyles::applyStyle(const std::string& name, wxWindow& window) const
{
    requireGuiThread("BrandStyles::applyStyle");
    const OEM::Group& group = styleGroup(name);

    // Everything is read first: a missing entry raises before the window changes.
    std::optional<wxFont> font;
    // An optional left empty means the style is silent on that property, and the window keeps its
    // own.
    if (group.hasGroup("Font"))
        font = UIResources::loadFont(group.getGroup("Font"), m_metrics);
    std::optional<wxColour> background, text;
    if (group.hasValue("BackgroundColor"))
        background = UIResources::loadColour(group.getValue("BackgroundColor"));
    if (group.hasValue("TextColor"))
        text = UIResources::loadColour(group.getValue("TextColor"));
    const bool hasHeight = group.hasValue("FixedHeight");
    const bool hasWidth = group.hasValue("FixedWidth");
    // A dimension the style does not give stays -1, the toolkit's default: FixedWidth 200 alone
    // sets the width to 200, keeps the current height and leaves the height without limits.
    const int width = hasWidth ? UIResources::intOf(group.getValue("FixedWidth")) : -1;
    const int height = hasHeight ? UIResources::intOf(group.getValue("FixedHeight")) : -1;

    // The window's runtime type decides which further entries are required; for other windows the
    // cast gives null and they are not looked up.
    auto* panel = dynamic_cast<GradientPanel*>(&window);
    wxColour gradientStart, gradientEnd;
    std::int32_t gradientStyle = 1;
    if (panel) {
        gradientStart = UIResources::loadColour(group.getValue("GradientStartColor"));
        gradientEnd = UIResources::loadColour(group.getValue("GradientEndColor"));
        if (group.hasValue("GradientStyle"))
            gradientStyle = UIResources::intOf(group.getValue("GradientStyle"));
    }
    auto* indicator = dynamic_cast<StateIndicator*>(&window);
    wxBitmap onImage, offImage;
    if (indicator) {
        onImage = UIResources::loadBitmap(group.getValue("OnImage"));
        offImage = UIResources::loadBitmap(group.getValue("OffImage"));
    }

    // Changes start here; a new lookup that can raise belongs above this point.
    if (font)
        window.SetFont(*font);
    if (background)
        window.SetBackgroundColour(*background);
    if (text)
        window.SetForegroundColour(*text);
    if (hasHeight || hasWidth) {
        window.SetSize(width, height);
        window.SetMinSize(wxSize(width, height));
        window.SetMaxSize(wxSize(width, height));
    }
    if (panel) {
        panel->setStartColour(gradientStart);
        panel->setEndColour(gradientEnd);
        panel->setGradientStyle(gradientStyle);
    }
    if (indicator) {
        indicator->setOnImage(onImage);
        indicator->setOffImage(offImage);
    }
    // Only queues the repaint, background included; the window is painted later from the event
    // loop.
    window.Refresh(true);
}

// Asks for the Font group without the hasGroup test of applyStyle, so here the style must have
// one.
wxFont BrandStyles::getStyleFont(const std::string& name) const
{
    return UIResources::loadFont(styleGroup(name).getGroup("Font"), m_metrics);
}

wxColour BrandStyles::getStyleTextColor(const std::string& name) const
{
    return UIResources::loadColour(styleGroup(name).getValue("TextColor"));
}

wxColour BrandStyles::getStyleBackgroundColor(const std::string& name) const
{
    return UIResources::loadColour(styleGroup(name).getValue("BackgroundColor"));
}

// applyStyle does not use BorderColor; a caller that draws a border fetches it here.
wxColour BrandStyles::getStyleBorderColor(const std::string& name) const
{
    return UIResources::loadColour(styleGroup(name).getValue("BorderColor"));
}

} // namespace WXUtils
