#include "app/src/Devices/WorkVolumes.h"

#include "devices/Linux/src/DiskAttachment.h"
#include "devices/src/LogicalDevice.h"
#include "engine/src/DeviceReference.h"

namespace KVApp {

std::vector<WorkVolume> WorkVolumes::describe(const std::vector<const KV::DeviceReference*>& devices) const
{
    std::vector<WorkVolume> volumes;
    for (const KV::DeviceReference* device : devices) {
        Devices::LogicalDevice* logical = device ? device->getLogicalDevice() : nullptr;
        if (!logical)
            continue;
        WorkVolume volume;
        for (std::uint32_t i = 0; i < logical->getMountPointCount(); ++i)
            if (const char* mountPoint = logical->getMountPoint(i))
                volume.mountPoints.emplace_back(mountPoint);
        volume.fixedDisk = logical->getDeviceType() == Devices::ldtFixedDisk;
        // Only a fixed disk's volume can be a candidate, so only its disk is looked up.
        if (volume.fixedDisk) {
            const char* node = device->getUniquePath();
            const Devices::Linux::DiskAttachment::EKind kind =
                Devices::Linux::DiskAttachment(m_system).ofNode(node ? node : "");
            volume.detachable = Devices::Linux::DiskAttachment::isDetachable(kind);
            volume.attachment = Devices::Linux::DiskAttachment::describe(kind);
        }
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

} // namespace KVApp
