/*
 * Serves rows from the controller's recorder properties and one shared icon, which loadResources()
 * must have set before a row can show it.
 */
#include "gui/src/GridCellRendererRecorder.h"

#include "app/src/KVController.h"
#include "gui/src/UIResources.h"

void GridCellRendererRecorder::loadResources(KVApp::Controller& controller)
{
    // Loaded before the base class does its work, so an exception here leaves both the styles and
    // the old icon as they were.
    wxBitmap icon = UIResources::loadBitmap(controller.getOEMValue("UI/Config/RecorderList/CDIcon"));
    GridCellRenderer::loadResources(controller);
    m_icon = icon;
}

std::vector<std::string> GridCellRendererRecorder::styleNames() const
{
    const std::string& list = getListName();
    // These names must cover what styleName() returns, "Disabled" last.
    return {list, list + "Selection", list + "Disabled", list + "SelectionDisabled"};
}

std::string GridCellRendererRecorder::styleName(bool selected, bool gridDisabled) const
{
    return GridCellRenderer::styleName(selected, gridDisabled) + (gridDisabled ? "Disabled" : "");
}

bool GridCellRendererRecorder::describeRow(const std::string& identifier, RowContent& row)
{
    const KVController* controller = KVController::getInstance();
    const Translation::VariableSet* properties = controller ? controller->findRecorderProperties(identifier) : nullptr;
    if (!properties)
        return false;
    row.icon = m_icon;
    // Points at the controller's own set, not a copy.
    row.variables = properties;
    return true;
}

std::string GridCellRendererRecorder::lineKey(const std::string&, int line) const
{
    return getKeyPrefix() + "RecorderLine" + std::to_string(line);
}
