/*
 * Looks the device up afresh on each call and keeps the row's line kind and variables in members.
 * lineKey() reads that state, so it gives the right key only after describeRow() has returned true
 * for the same device.
 */
#include "gui/src/GridCellRendererDevice.h"

#include "app/src/Devices/DeviceProperties.h"
#include "app/src/KVAppController.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/WXDeviceIconDecoder.h"

bool GridCellRendererDevice::describeRow(const std::string& identifier, RowContent& row)
{
    KVApp::Controller* controller = KVApp::Controller::getInstance();
    const KV::DeviceReference* device = controller ? controller->findDevice(identifier) : nullptr;
    if (!device)
        return false;
    switch (device->getDeviceClass()) {
    case Devices::dcLogical: m_kind = "LogicalDeviceLine"; break;
    case Devices::dcPhysical: m_kind = "PhysicalDeviceLine"; break;
    case Devices::dcVirtual: m_kind = "VirtualDeviceLine"; break;
    // Another class leaves the kind empty, so the key is just prefix and number.
    default: m_kind.clear(); break;
    }
    m_variables = Translation::VariableSet();
    KVApp::getDeviceProperties(*device, m_variables);
    // The row points at the member, which the next call overwrites.
    row.variables = &m_variables;
    // The icon bitmaps are made by the program's decoder, which the toolkit layer installs.
    if (const auto icon = std::dynamic_pointer_cast<const WXDeviceIconBitmap>(controller->getDeviceIcon(*device)))
        row.icon = icon->getBitmap();
    return true;
}

std::string GridCellRendererDevice::lineKey(const std::string&, int line) const
{
    return getKeyPrefix() + m_kind + std::to_string(line);
}
