#pragma once

#include "devices/Linux/src/ScanSourceGuard.h"

#include <string>

namespace KV {

class DeviceReference;

// Tells the guard everything a scan of the device reads, by identity: the image file or
// the device node, for a disk the nodes of its volumes, for a volume the nodes of its
// disks (the guard widens every block device to its whole physical disk). givenPath is
// the image file's path as the user named it, used besides the listed one. False (errno
// set) when nothing of the device could be examined; then no path may be trusted as
// lying off the device.
//
// Everything that writes while a device is scanned (the scan's output, its log, the
// work folders of scratch files) asks the same guard before writing.
bool guardScanSource(Devices::Linux::ScanSourceGuard& guard, const DeviceReference& source,
                     const std::string& givenPath = {});

} // namespace KV
