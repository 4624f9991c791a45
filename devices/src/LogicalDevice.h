#pragma once

#include "devices/src/Device.h"

namespace Devices {

// A volume: a partition, a whole-disk file system, or the medium of an optical or floppy
// drive.
class LogicalDevice : public Device {
public:
    virtual ELogicalDeviceType getDeviceType() = 0;
    virtual std::uint32_t getMountPointCount() = 0;
    // The folder the volume is mounted on; null when index is not below the count.
    virtual const char* getMountPoint(std::uint32_t index) = 0;
    // Disks the volume lies on, as identifiers resolved through the manager.
    virtual std::uint32_t getPhysicalDeviceCount() = 0;
    virtual const char* getPhysicalDeviceIdentifier(std::uint32_t index) = 0;
    // UTF-8.
    virtual const char* getVolumeLabel() = 0;
    // The file system's serial number or UUID as the file system tools print it
    // ("1A2B-3C4D" for FAT).
    virtual const char* getVolumeSerial() = 0;
    // A file system was recognised on the volume.
    virtual bool isFormatted() = 0;
    virtual std::uint64_t getFreeBlockCount() = 0;
    virtual std::uint64_t getUsedBlockCount() = 0;
    // Free blocks not available to the current user.
    virtual std::uint64_t getFreeReservedBlockCount() = 0;
    // The file-system type name ("vfat", "ext4"); empty when none was recognised.
    virtual const char* getFileSystemType() = 0;
};

} // namespace Devices
