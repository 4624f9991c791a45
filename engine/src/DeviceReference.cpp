/*
 * Answers questions about one device by passing them to whichever of the three typed pointers is
 * set. The pointer is looked up anew on each call, so a device bound later is used from the next
 * call on. The two lookups that cross between volumes and disks take an identifier from the device
 * and let the engine find the reference for it.
 */
#include "engine/src/DeviceReference.h"

#include "engine/src/KelvaneImpl.h"

namespace KV {

// All three pointers may be null: DeviceReferenceList::rebind creates a reference that way and
// sets its one slot right after.
DeviceReference::DeviceReference(KelvaneImpl* engine, Devices::LogicalDevice* logical,
                                 Devices::PhysicalDevice* physical, Devices::VirtualDevice* virtualDevice)
    : m_engine(engine), m_logical(logical), m_physical(physical), m_virtual(virtualDevice)
{
}

// Tests the pointers in the same order as getDevice, so the class named is that of the device the
// other calls reach. Change both together.
Devices::EDeviceClass DeviceReference::getDeviceClass() const
{
    if (m_logical)
        return Devices::dcLogical;
    if (m_physical)
        return Devices::dcPhysical;
    if (m_virtual)
        return Devices::dcVirtual;
    return Devices::dcUnknown;
}

Devices::Device* DeviceReference::getDevice() const
{
    if (m_logical)
        return m_logical;
    if (m_physical)
        return m_physical;
    return m_virtual;
}

const char* DeviceReference::getIdentifier() const
{
    Devices::Device* device = getDevice();
    return device ? device->getIdentifier() : nullptr;
}

const char* DeviceReference::getUniquePath() const
{
    Devices::Device* device = getDevice();
    return device ? device->getUniquePath() : nullptr;
}

const char* DeviceReference::getPropertyIdentifier() const
{
    Devices::Device* device = getDevice();
    return device ? device->getPropertyIdentifier() : nullptr;
}

bool DeviceReference::hasReadAccess() const
{
    Devices::Device* device = getDevice();
    return device && device->hasReadAccess();
}

bool DeviceReference::hasWriteAccess() const
{
    Devices::Device* device = getDevice();
    return device && device->hasWriteAccess();
}

bool DeviceReference::isReadOnly() const
{
    Devices::Device* device = getDevice();
    return device && device->isReadOnly();
}

bool DeviceReference::isReady() const
{
    Devices::Device* device = getDevice();
    return device && device->isReady();
}

// Without a device the size is 0, so test it before dividing by it.
std::uint32_t DeviceReference::getBlockSize() const
{
    Devices::Device* device = getDevice();
    return device ? device->getBlockSize() : 0;
}

std::uint64_t DeviceReference::getBlockCount() const
{
    Devices::Device* device = getDevice();
    return device ? device->getBlockCount() : 0;
}

// False also covers a reference without a device, so it does not prove hardware.
bool DeviceReference::isImageFile() const
{
    Devices::Device* device = getDevice();
    return device && !device->isHardware();
}

DeviceReference* DeviceReference::getFirstPhysicalDevice() const
{
    // Index 0 may be asked for only once the count is known not to be 0.
    if (!m_logical || !m_engine || m_logical->getPhysicalDeviceCount() == 0)
        return nullptr;
    const char* identifier = m_logical->getPhysicalDeviceIdentifier(0);
    return identifier ? m_engine->findPhysicalDevice(identifier) : nullptr;
}

DeviceReference* DeviceReference::getFirstLogicalDevice() const
{
    if (!m_physical || !m_engine || m_physical->getLogicalDeviceCount() == 0)
        return nullptr;
    const char* identifier = m_physical->getLogicalDeviceIdentifier(0);
    return identifier ? m_engine->findLogicalDevice(identifier) : nullptr;
}

} // namespace KV
