#pragma once

#include "devices/Linux/src/SystemContext.h"
#include "scratch/src/WorkVolume.h"

#include <vector>

namespace KV {
class DeviceReference;
}

namespace KVApp {

// What the work directories learn of the devices the application lists: for each volume
// its mount points, whether it lies on a fixed disk, how its disk is attached (read from
// sysfs by the volume's device node), and whether that disk also holds the volume mounted
// at "/".
class WorkVolumes {
public:
    // Where the attachment of the disks is looked up: the running system's sysfs unless a
    // test points it elsewhere.
    explicit WorkVolumes(Devices::Linux::SystemContext system = {}) : m_system(std::move(system)) {}

    // One record per volume among devices, in their order; disks and image files give none.
    std::vector<WorkVolume> describe(const std::vector<const KV::DeviceReference*>& devices) const;

private:
    Devices::Linux::SystemContext m_system;
};

} // namespace KVApp
