#pragma once

#include "gui/src/GridCellRenderer.h"
#include "settings/src/VariableSet.h"

// The device list's rows: the cell holds a device identifier; the icon is the one the
// branding's device-icon rules choose, the lines are "<prefix>LogicalDeviceLine<i>",
// "PhysicalDeviceLine<i>" or "VirtualDeviceLine<i>" by the device's class, with the
// device's property map as variables (texts read from a medium stay literal). A
// device that is no longer listed draws the background only.
class GridCellRendererDevice : public GridCellRenderer {
public:
    GridCellRendererDevice() : GridCellRenderer("DeviceList") {}
    wxGridCellRenderer* Clone() const override { return new GridCellRendererDevice(*this); }

protected:
    bool describeRow(const std::string& identifier, RowContent& row) override;
    std::string lineKey(const std::string& identifier, int line) const override;

private:
    GridCellRendererDevice(const GridCellRendererDevice& other) = default;

    // The row being drawn: its line kind and variables.
    std::string m_kind;
    Translation::VariableSet m_variables;
};
