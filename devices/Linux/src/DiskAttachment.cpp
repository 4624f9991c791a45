/*
 * Classifies a block device by working from its name down to the whole disk in sysfs. ofNode turns
 * a node path into a kernel name, and ofKernelName first tests that disk's enumerator, then the
 * folders above it, then the devices it is stacked on, calling itself for those. The first test
 * that matches decides, so the order of the tests is part of the result. Whatever sysfs can't
 * answer ends as unknown, not as internal.
 */
#include "devices/Linux/src/DiskAttachment.h"

#include "devices/Linux/src/SysfsBlockDevice.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace Devices::Linux {

namespace {

namespace fs = std::filesystem;

// Stacked devices (device mapper over RAID over partitions) are rarely more than a few
// levels deep; the bound keeps a looping fixture from recursing for ever.
constexpr int kMaximumStackDepth = 8;

// A file that is missing or can't be read gives an empty string, which callers can compare like
// any other value.
std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace

const char* DiskAttachment::describe(EKind kind)
{
    switch (kind) {
    case internal:
        return "internal";
    case loop:
        return "loop device";
    case usb:
        return "USB";
    case memoryCard:
        return "SD/MMC";
    case fireWire:
        return "FireWire";
    case thunderbolt:
        return "Thunderbolt";
    case unknown:
        break;
    }
    return "unknown";
}

DiskAttachment::EKind DiskAttachment::ofNode(const std::string& node) const
{
    if (node.empty())
        return unknown;
    // Following links matters for names such as /dev/mapper/data, whose last part is no kernel
    // name; the node it leads to, say /dev/dm-0, has one. If the path can't be resolved, its last
    // part is tried as it stands.
    std::error_code error;
    const fs::path resolved = fs::canonical(node, error);
    return ofKernelName((error ? fs::path(node) : resolved).filename().string());
}

DiskAttachment::EKind DiskAttachment::ofKernelName(const std::string& name) const
{
    return ofKernelName(name, 0);
}

DiskAttachment::EKind DiskAttachment::ofKernelName(const std::string& name, int depth) const
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return unknown;
    const SysfsBlockDevice device(m_context, name);
    if (!device.exists())
        return unknown;
    const std::string diskName = device.getDiskName();
    if (diskName.empty())
        return unknown;
    const SysfsBlockDevice disk(m_context, diskName);
    const std::string enumerator = disk.getEnumeratorName();
    if (enumerator == "LOOP")
        return loop;
    if (enumerator == "USBSTOR")
        return usb;
    if (enumerator == "MMC")
        return memoryCard;
    if (enumerator == "SBP2")
        return fireWire;
    // Tested after the enumerators, so a USB disk behind an external port is still reported as
    // usb.
    if (isBehindExternalPort(disk.getDevicePath()))
        return thunderbolt;
    // A mapped or RAID volume is where its slowest-to-trust member is.
    std::error_code error;
    const std::string slaves = m_context.sysRoot + "/class/block/" + diskName + "/slaves";
    EKind result = internal;
    if (depth < kMaximumStackDepth && fs::is_directory(slaves, error)) {
        for (const auto& entry : fs::directory_iterator(slaves, error)) {
            const EKind below = ofKernelName(entry.path().filename().string(), depth + 1);
            // One detachable member settles the answer at once, while an unknown one is only
            // remembered, since a later member may still be detachable. Members internal, unknown,
            // usb give usb; internal and unknown give unknown.
            if (isDetachable(below))
                return below;
            if (below == unknown)
                result = unknown;
        }
    } else if (depth >= kMaximumStackDepth) {
        return unknown;
    }
    return result;
}

bool DiskAttachment::isBehindExternalPort(const std::string& devicePath) const
{
    // "/devices/pci0000:00/0000:00:1d.0/0000:05:00.0/nvme/nvme1/nvme1n1": every folder above
    // the block device that carries a "removable" attribute of "removable".
    std::string path = devicePath;
    // Each pass cuts the last folder before testing, so the block device itself is never tested.
    // "/devices/a/b" tests "a", then "devices", and stops when the only slash left is the first.
    while (!path.empty()) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            break;
        path.resize(slash);
        const std::string folder = path.substr(path.rfind('/') + 1);
        if (folder.rfind("thunderbolt", 0) == 0)
            return true;
        if (firstLine(m_context.sysRoot + path + "/removable") == "removable")
            return true;
    }
    return false;
}

} // namespace Devices::Linux
