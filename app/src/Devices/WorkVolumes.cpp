/*
 * Reduces the device list to one record per volume for choosing work places. A first pass collects
 * the disks under "/", and a second builds the records and compares each fixed volume's disks with
 * that set. The set must be complete before the second pass, since the root volume may come after
 * others on its disk.
 */
#include "app/src/Devices/WorkVolumes.h"

#include "devices/Linux/src/DiskAttachment.h"
#include "devices/src/LogicalDevice.h"
#include "engine/src/DeviceReference.h"

#include <set>
#include <string>

namespace KVApp {

namespace {

// The disks that hold the volume mounted at "/": their volumes' mount points are a system
// disk's roots.
std::set<std::string> systemDisks(const std::vector<const KV::DeviceReference*>& devices)
{
    std::set<std::string> disks;
    for (const KV::DeviceReference* device : devices) {
        // Null entries are tolerated, and references without a volume are skipped.
        Devices::LogicalDevice* logical = device ? device->getLogicalDevice() : nullptr;
        if (!logical)
            continue;
        bool root = false;
        for (std::uint32_t i = 0; i < logical->getMountPointCount(); ++i)
            if (const char* mountPoint = logical->getMountPoint(i))
                root = root || std::string(mountPoint) == "/";
        // The loop runs only for the root volume, and adds every disk it spans.
        for (std::uint32_t i = 0; root && i < logical->getPhysicalDeviceCount(); ++i)
            if (const char* disk = logical->getPhysicalDeviceIdentifier(i))
                disks.insert(disk);
    }
    return disks;
}

} // namespace

std::vector<WorkVolume> WorkVolumes::describe(const std::vector<const KV::DeviceReference*>& devices) const
{
    const std::set<std::string> system = systemDisks(devices);
    std::vector<WorkVolume> volumes;
    for (const KV::DeviceReference* device : devices) {
        Devices::LogicalDevice* logical = device ? device->getLogicalDevice() : nullptr;
        if (!logical)
            continue;
        WorkVolume volume;
        for (std::uint32_t i = 0; i < logical->getMountPointCount(); ++i)
            if (const char* mountPoint = logical->getMountPoint(i))
                volume.mountPoints.emplace_back(mountPoint);
        // For other types, detachable, attachment and systemDisk keep their default values.
        volume.fixedDisk = logical->getDeviceType() == Devices::ldtFixedDisk;
        // Only a fixed disk's volume can be a candidate, so only its disk is looked up.
        if (volume.fixedDisk) {
            const char* node = device->getUniquePath();
            const Devices::Linux::DiskAttachment::EKind kind =
                Devices::Linux::DiskAttachment(m_system).ofNode(node ? node : "");
            volume.detachable = Devices::Linux::DiskAttachment::isDetachable(kind);
            volume.attachment = Devices::Linux::DiskAttachment::describe(kind);
            // One shared disk is enough: if "/" lies on disk A, a volume spanning A and B is
            // marked as well.
            for (std::uint32_t i = 0; i < logical->getPhysicalDeviceCount(); ++i)
                if (const char* disk = logical->getPhysicalDeviceIdentifier(i))
                    volume.systemDisk = volume.systemDisk || system.count(disk) != 0;
        }
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

} // namespace KVApp
