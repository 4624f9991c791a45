#pragma once

#include "devices/Linux/src/DevOpTransport.h"
#include "devices/Linux/src/SystemProbe.h"

#include <memory>
#include <string>

namespace Devices::Linux {

// Where the device layer looks at the system: the sysfs root, the device-node folder, the
// mount table, the probe for everything else, and the transport that carries ATA and SCSI
// commands to drives. Tests point them at fixture trees and scripted fakes.
struct SystemContext {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::shared_ptr<SystemProbe> probe;
    // Null: no command is ever sent to a drive.
    std::shared_ptr<DevOpTransport> transport;

    // The running system's roots with the libblkid/statvfs/ioctl probe and the SG_IO/HDIO
    // transport.
    static SystemContext host();
};

} // namespace Devices::Linux
