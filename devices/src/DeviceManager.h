#pragma once

#include "core/src/BlockReader.h"
#include "core/src/BlockWriter.h"
#include "core/src/Result.h"
#include "devices/src/LogicalDevice.h"
#include "devices/src/PhysicalDevice.h"
#include "devices/src/VirtualDevice.h"

#include <cstdint>

namespace Devices {

// Owns every device. refresh rebuilds the lists of disks and volumes (invalidating every
// disk and volume pointer handed out before); image files added by the caller stay until
// removed. No locks: one thread at a time.
class DeviceManager {
public:
    virtual ~DeviceManager() = default;

    // Floppy drives are left out unless included (default false); optical drives are
    // included unless switched off (default true). Both take effect at the next refresh.
    virtual void setIncludeFloppy(bool include) = 0;
    virtual void setIncludeOptical(bool include) = 0;
    // Always resOK: what cannot be enumerated is logged and left out.
    virtual Utils::Result refresh() = 0;

    virtual std::uint32_t getPhysicalDeviceCount() = 0;
    // First device in list order whose identifier equals the text exactly; null when none.
    virtual PhysicalDevice* findPhysicalDevice(const char* identifier) = 0;
    // Null when index is not below the count.
    virtual PhysicalDevice* getPhysicalDevice(std::uint32_t index) = 0;
    virtual std::uint32_t getLogicalDeviceCount() = 0;
    virtual LogicalDevice* findLogicalDevice(const char* identifier) = 0;
    virtual LogicalDevice* getLogicalDevice(std::uint32_t index) = 0;
    virtual std::uint32_t getVirtualDeviceCount() = 0;
    virtual VirtualDevice* findVirtualDevice(const char* identifier) = 0;
    virtual VirtualDevice* getVirtualDevice(std::uint32_t index) = 0;

    // Opens bytes [start, end) of the file as a device cut into blocks of blockSize bytes;
    // start equal to end means the whole file (from start). resInvalidParameter for a path
    // already open, a block size of 0 or an end before the start. A file that cannot be
    // opened still yields a listed device that is not ready. An image whose copy map
    // (ImageFileMap) does not fit it yields no device: resInvalidConfiguration.
    virtual Utils::Result addVirtualDevice(const char* path, std::uint64_t startOffset, std::uint64_t endOffset,
                                           std::uint32_t blockSize) = 0;
    // resNotFound when no image file with that path is open. Readers of the device must
    // have been released before.
    virtual Utils::Result removeVirtualDevice(const char* path) = 0;
    // Delete the object (null is ignored).
    virtual void releaseReader(Utils::BlockReader* reader) = 0;
    virtual void releaseWriter(Utils::BlockWriter* writer) = 0;
};

// A manager over this machine's devices, with empty lists until the first refresh.
DeviceManager* createDeviceManager();
// Deletes a manager made by createDeviceManager; null is ignored.
void destroyDeviceManager(DeviceManager* manager);

} // namespace Devices
