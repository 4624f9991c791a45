#pragma once

#include "gui/src/GridCellRenderer.h"

// The disc-recorder list's rows: the cell holds a recorder identifier; the icon is the
// branding's "UI/Config/RecorderList/CDIcon", the lines are "<prefix>RecorderLine<i>" with
// the recorder's property map as variables. While the grid is disabled the rows use the
// styles with "Disabled" appended. A recorder that is no longer listed draws the
// background only.
class GridCellRendererRecorder : public GridCellRenderer {
public:
    GridCellRendererRecorder() : GridCellRenderer("RecorderList") {}
    wxGridCellRenderer* Clone() const override { return new GridCellRendererRecorder(*this); }

    // The four styles and the CD icon (which must exist).
    void loadResources(KVApp::Controller& controller) override;
    std::string styleName(bool selected, bool gridDisabled) const override;
    const wxBitmap& getIcon() const { return m_icon; }

protected:
    bool describeRow(const std::string& identifier, RowContent& row) override;
    std::string lineKey(const std::string& identifier, int line) const override;
    std::vector<std::string> styleNames() const override;

private:
    GridCellRendererRecorder(const GridCellRendererRecorder& other) = default;

    wxBitmap m_icon;
};
