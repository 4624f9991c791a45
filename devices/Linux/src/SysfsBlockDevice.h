#pragma once

#include "devices/Linux/src/SystemContext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Devices::Linux {

// One entry of <sysfs>/class/block: a whole disk or a partition. Reads its attributes;
// nothing is cached, so every call sees the current state. Missing attributes read as
// empty texts or 0.
class SysfsBlockDevice {
public:
    SysfsBlockDevice(const SystemContext& context, std::string kernelName);

    const std::string& getKernelName() const { return m_name; }
    bool exists() const;
    bool isPartition() const;
    // The whole disk a partition belongs to; the device itself for a whole disk.
    std::string getDiskName() const;

    // An attribute file below the device's folder, trimmed of white space (at most 4 KiB).
    std::string readAttribute(const std::string& relative) const;
    bool readNumber(const std::string& relative, std::uint64_t& value) const;

    // Size in 512-byte units, whatever the logical block size.
    std::uint64_t getSizeSectors() const;
    // Of the whole disk (partitions have no queue of their own); 512 when unreadable.
    std::uint32_t getLogicalBlockSize() const;
    // Of the whole disk.
    bool isRemovable() const;
    // The device's own read-only flag or, for a partition, its disk's.
    bool isReadOnly() const;
    bool isHidden() const;
    bool getDeviceNumber(std::uint32_t& major, std::uint32_t& minor) const;
    // "major:minor", empty when unknown.
    std::string getDeviceNumberText() const;
    // The number of the disk for extents: the kernel's 32-bit device number of the whole
    // disk, 0xFFFFFFFF when unknown.
    std::uint32_t getDiskNumber() const;
    // -1 for a whole disk.
    std::int32_t getPartitionNumber() const;
    std::uint64_t getStartSector() const;

    // The device's folder below the sysfs root with symbolic links resolved
    // ("/devices/pci0000:00/.../block/sdb"); "/class/block/<name>" when it cannot be resolved.
    std::string getDevicePath() const;
    // The block-device node below the /dev root.
    std::string getNodePath() const;
    // Partitions of a whole disk, ordered by partition number.
    std::vector<std::string> getPartitionNames() const;

    // Drive identity, read for whole disks.
    std::string getVendor() const;
    std::string getModel() const;
    std::string getRevision() const;
    std::string getSerial() const;
    // The serial number of an inserted memory card (lowercase hexadecimal), empty when the
    // drive reports none.
    std::string getMediaSerial() const;
    // The bus tag: "USBSTOR", "ATA", "IDE", "SBP2", "NVME", "MMC", "VIRTIO", "FDC", "LOOP",
    // "VIRTUAL", "SCSI" or "OTHER".
    std::string getEnumeratorName() const;
    std::string getDriverName() const;
    // The last number of the USB port path ("1-4.2" gives 2), low byte; 0 when not on USB.
    std::uint32_t getPortNumber() const;
    // The physical location for devices without a serial number: the device path without
    // SCSI host and target numbers (which change when a device is plugged in again).
    std::string getLocation() const;
    // The SCSI logical unit, empty when the device has no SCSI address.
    std::string getLun() const;
    std::string getLoopBackingFile() const;
    std::uint64_t getLoopOffset() const;

private:
    std::string classPath() const;
    std::string diskClassPath() const;
    std::string driveAttribute(const std::string& relative) const;
    std::vector<std::string> devicePathComponents() const;
    std::string findUsbDevicePath() const;

    std::string m_sysRoot;
    std::string m_devRoot;
    std::string m_name;
};

} // namespace Devices::Linux
