#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

namespace Devices::Linux {

// Tells whether writing at a path would write to something being read: a recovery tool
// must never change the medium it recovers from. Knows the sources by identity, not by
// name, so that every way of naming a source (symbolic links, hard links, "//", "..",
// the device node of a loop device backed by an image) is recognised.
//
// A path is refused when it is a source itself (same inode, or the same device node),
// when the file system that would hold it lives on a source block device, on one of its
// partitions or on a device built on top of it (device-mapper holders), or on a loop
// device backed by a source file or source device. A source block device stands for its
// whole physical disk: a partition brings in its disk and every other partition of it, a
// mapped device the devices below it (slaves), since deleted data of one volume may lie
// anywhere on the disk and a failing disk should not be written at all. The kernel's view (sysfs) is read
// when sources are added; loop devices set up later are not seen.
class ScanSourceGuard {
public:
    explicit ScanSourceGuard(std::string sysRoot = "/sys");

    // Adds what is read: an image file or a block-device node, by any name. False (with
    // errno set by stat) when the path cannot be examined.
    bool addSource(const std::string& path);

    // True when a file written at path (created there, or written in place when it
    // exists) would land on a source. A path that does not exist yet is judged by the
    // nearest folder above it that exists, where it would be made.
    bool isOnSource(const std::string& path) const;
    // The same for a file already open, by its file system (st_dev) and inode.
    bool isOnSource(dev_t fileSystem, ino_t inode) const;

private:
    using FileId = std::pair<dev_t, ino_t>;

    void addBlockDevice(dev_t device, int depth);
    void addLoopDevicesBackedBy(const FileId* file, dev_t device, int depth);
    std::string folderOf(dev_t device) const;
    bool readDeviceNumber(const std::string& file, dev_t& device) const;

    std::string m_sysRoot;
    std::set<FileId> m_files;
    std::set<dev_t> m_devices;
};

} // namespace Devices::Linux
