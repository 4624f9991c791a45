#pragma once

#include "core/src/BlockRange.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Devices {

// The kinds of device the enumeration lists, in the order the manager walks them.
enum EInterfaceClass : std::uint32_t {
    icDisk = 0,
    icCdrom = 1,
    icWriteOnceDisk = 2,
    icFloppy = 3,
    icVolume = 4,
};

inline constexpr EInterfaceClass interfaceClasses[] = {icDisk, icCdrom, icWriteOnceDisk, icFloppy, icVolume};

// "Disk", "CDROM", "WriteOnceDisk", "Floppy", "Volume".
const char* interfaceClassName(EInterfaceClass interfaceClass);

// The disk number of an extent whose disk is not known.
inline constexpr std::uint32_t kUnknownDiskNumber = 0xFFFFFFFFu;

// The description of one present disk, drive or volume, collected before any device object
// exists. A value: copied into the manager's working maps and into the device
// constructors.
class DeviceInfo {
public:
    EInterfaceClass interfaceClass = icDisk;
    // Stable for the same hardware across runs: built from bus, vendor, model and serial
    // (or the physical location when there is no serial); volumes add their partition.
    std::string instanceId;
    // The sysfs device folder ("/devices/pci0000:00/.../block/sdb").
    std::string physicalDeviceObjectName;
    // Bus tag the bus type is derived from ("USBSTOR", "ATA", "IDE", "SCSI", ...).
    std::string enumeratorName;
    // "DiskDrive", "CDROM", "FloppyDisk" or "Volume".
    std::string deviceClassName;
    // The kernel driver bound to the drive ("sd", "sr", "virtio_blk").
    std::string driverName;

    // Device nodes under which the device can be opened, by kind.
    std::set<std::string> volumePaths;
    std::set<std::string> diskPaths;
    std::set<std::string> cdromPaths;
    std::set<std::string> writeOnceDiskPaths;
    std::set<std::string> floppyPaths;

    // For a disk its partitions (or, for a whole-disk file system, the whole disk); for a
    // volume where it lies. The owner of a range is the kernel's device number of the whole
    // disk (kUnknownDiskNumber when unknown).
    std::vector<DeviceUtils::BlockRange> extents;
    // USB port of the drive, 0 when unknown.
    std::uint32_t portNumber = 0;

    // Linux particulars.
    std::string kernelName;      // "sdb1"
    std::string diskKernelName;  // the whole disk: "sdb" (the device itself for a disk)
    std::string deviceNumber;    // "8:17", empty when unknown
    std::int32_t partitionNumber = -1;
    // For a volume: the kind of drive holding it (icDisk, icCdrom, icFloppy).
    EInterfaceClass driveClass = icDisk;

    // The record at debug level, one log line per field.
    void dump() const;
};

} // namespace Devices
