#pragma once

#include "devices/Linux/src/SystemContext.h"

#include <string>

namespace Devices::Linux {

// How the disk under a block device is attached to the machine, read from sysfs: a loop
// device (an image file), a disk on a bus for media that come and go (USB, SD/MMC,
// FireWire, Thunderbolt), or an internal disk. Device-mapper and software-RAID volumes
// take the attachment of the disks below them.
class DiskAttachment {
public:
    enum EKind { internal, unknown, loop, usb, memoryCard, fireWire, thunderbolt };

    explicit DiskAttachment(SystemContext context) : m_context(std::move(context)) {}

    // Of the block device at a node path ("/dev/sdb1", or a link to one below /dev);
    // unknown when the node names no block device that sysfs lists.
    EKind ofNode(const std::string& node) const;
    // Of the block device with this kernel name ("sdb1", "loop3p1", "dm-0").
    EKind ofKernelName(const std::string& name) const;

    // Loop devices and disks on buses for media that come and go.
    static bool isDetachable(EKind kind) { return kind >= loop; }
    // "internal", "unknown", "loop device", "USB", "SD/MMC", "FireWire", "Thunderbolt".
    static const char* describe(EKind kind);

private:
    EKind ofKernelName(const std::string& name, int depth) const;
    // Whether a device folder above the disk is a PCI device behind a port the firmware
    // marks as external (Thunderbolt and USB4 attach PCIe devices this way).
    bool isBehindExternalPort(const std::string& devicePath) const;

    SystemContext m_context;
};

} // namespace Devices::Linux
