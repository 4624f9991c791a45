/*
 * Answers the basic device queries straight from stored fields, without touching the hardware, so
 * the answers are only as fresh as what the derived class last stored.
 */
#pragma once

#include "devices/src/Device.h"

#include <cstdint>
#include <string>

namespace Devices::Linux {

// The fields and getters every device implementation shares, on top of the abstract
// device class Interface (PhysicalDevice, LogicalDevice or VirtualDevice).
template <class Interface>
class DeviceCommon : public Interface {
public:
    DeviceManager* getManager() override { return m_manager; }
    EDeviceClass getDeviceClass() override { return m_deviceClass; }
    // The returned pointers belong to the strings below. They become invalid when the string
    // changes or the device is deleted.
    const char* getIdentifier() override { return m_identifier.c_str(); }
    const char* getUniquePath() override { return m_uniquePath.c_str(); }
    const char* getPropertyIdentifier() override { return m_propertyIdentifier.c_str(); }
    bool hasReadAccess() override { return m_readAccess; }
    bool hasWriteAccess() override { return m_writeAccess; }
    bool isReadOnly() override { return m_readOnly; }
    bool isReady() override { return m_ready; }
    std::uint32_t getBlockSize() override { return m_blockSize; }
    std::uint64_t getBlockCount() override { return m_blockCount; }
    std::uint32_t getOptimalBlockCount() override { return m_optimalBlockCount; }

protected:
    // Sets only the manager and the class; the derived class has to fill in the rest.
    DeviceCommon(DeviceManager* manager, EDeviceClass deviceClass) : m_manager(manager), m_deviceClass(deviceClass) {}

    // Not owned; the manager must outlive the device.
    DeviceManager* m_manager;
    EDeviceClass m_deviceClass;
    std::string m_identifier;
    std::string m_uniquePath;
    std::string m_propertyIdentifier;
    // Until filled in, a device counts as read-only, not ready, inaccessible and of size zero, so
    // check the block size before dividing by it.
    bool m_readOnly = true;
    bool m_ready = false;
    std::uint32_t m_blockSize = 0;
    std::uint32_t m_optimalBlockCount = 0;
    std::uint64_t m_blockCount = 0;
    bool m_readAccess = false;
    bool m_writeAccess = false;
};

} // namespace Devices::Linux
