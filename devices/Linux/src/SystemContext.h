#pragma once

#include "devices/Linux/src/SystemProbe.h"

#include <memory>
#include <string>

namespace Devices::Linux {

// Where the device layer looks at the system: the sysfs root, the device-node folder, the
// mount table and the probe for everything else. Tests point them at fixture trees.
struct SystemContext {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::shared_ptr<SystemProbe> probe;

    // The running system's roots with the libblkid/statvfs/ioctl probe.
    static SystemContext host();
};

} // namespace Devices::Linux
