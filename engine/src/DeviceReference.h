#pragma once

#include "devices/src/Device.h"
#include "devices/src/DeviceTypes.h"
#include "devices/src/LogicalDevice.h"
#include "devices/src/PhysicalDevice.h"
#include "devices/src/VirtualDevice.h"

#include <cstdint>

namespace KV {

class KelvaneImpl;

// The engine's handle on one device: a volume, a disk or an image file. References are
// created and deleted only by the engine, which binds them to the newly listed device
// objects after each device refresh, so a reference stays valid as long as its device is
// listed. Every operation forwards to the device; without one it answers the stated
// neutral value.
class DeviceReference {
public:
    DeviceReference(KelvaneImpl* engine, Devices::LogicalDevice* logical, Devices::PhysicalDevice* physical,
                    Devices::VirtualDevice* virtualDevice);
    DeviceReference(const DeviceReference&) = delete;
    DeviceReference& operator=(const DeviceReference&) = delete;

    // dcLogical, else dcPhysical, else dcVirtual by the pointer that is set; dcUnknown
    // without a device.
    Devices::EDeviceClass getDeviceClass() const;
    // Null without a device.
    const char* getIdentifier() const;
    const char* getUniquePath() const;
    const char* getPropertyIdentifier() const;
    bool hasReadAccess() const;
    bool hasWriteAccess() const;
    bool isReadOnly() const;
    bool isReady() const;
    std::uint32_t getBlockSize() const;
    std::uint64_t getBlockCount() const;
    // True when the device is no hardware device.
    bool isImageFile() const;

    Devices::LogicalDevice* getLogicalDevice() const { return m_logical; }
    Devices::PhysicalDevice* getPhysicalDevice() const { return m_physical; }
    Devices::VirtualDevice* getVirtualDevice() const { return m_virtual; }
    // Whichever device is set, or null.
    Devices::Device* getDevice() const;

    // Of a volume: the engine's reference of the volume's first disk; null when unknown.
    DeviceReference* getFirstPhysicalDevice() const;
    // Of a disk: the engine's reference of the disk's first volume; null when unknown.
    DeviceReference* getFirstLogicalDevice() const;

    KelvaneImpl* getEngine() const { return m_engine; }

private:
    friend class KelvaneImpl;

    KelvaneImpl* m_engine;
    Devices::LogicalDevice* m_logical;
    Devices::PhysicalDevice* m_physical;
    Devices::VirtualDevice* m_virtual;
};

} // namespace KV
