#pragma once

#include "devices/Linux/src/SystemContext.h"
#include "devices/src/DeviceInfo.h"

#include <cstddef>
#include <deque>

namespace Devices {

// The present devices of one kind, found by walking <sysfs>/class/block at construction:
// whole disks (with "sr" optical and "fd" floppy drives as their own kinds) and volumes
// (partitions, whole-disk file systems, and the medium of every optical or floppy drive).
// Left out: RAM and compressed-RAM disks, unused loop devices, the boot and RPMB areas of
// memory cards, hidden devices and extended-partition containers.
class DeviceEnumerator {
public:
    DeviceEnumerator(EInterfaceClass interfaceClass, const Linux::SystemContext& context);

    std::size_t getCount() const { return m_records.size(); }
    // std::out_of_range past the end.
    const DeviceInfo& operator[](std::size_t index) const { return m_records.at(index); }

private:
    std::deque<DeviceInfo> m_records;
};

} // namespace Devices
