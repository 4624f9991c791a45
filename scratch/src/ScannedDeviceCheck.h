#pragma once

#include <sys/types.h>

#include <string>

// Tells whether writing at a place would write to the device that a scan reads (the
// volume, or any volume of the same physical disk): the scan would overwrite the deleted
// data it looks for. The application makes one for each scan from the device it reads; a
// device that could not be examined holds every place.
class ScannedDeviceCheck {
public:
    virtual ~ScannedDeviceCheck() = default;

    // True when a file made at path (or written in place when it exists) would land on the
    // scanned device.
    virtual bool isOnScannedDevice(const std::string& path) const = 0;
    // The same for an existing file or folder, by its file system (st_dev) and inode.
    virtual bool isOnScannedDevice(dev_t fileSystem, ino_t inode) const = 0;
};
