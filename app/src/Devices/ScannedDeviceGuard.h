#pragma once

#include "devices/Linux/src/ScanSourceGuard.h"
#include "scratch/src/ScannedDeviceCheck.h"

#include <memory>
#include <string>

namespace KV {
class DeviceReference;
}

namespace KVApp {

// The work directories' check of the device a scan reads, on the device layer's guard:
// the device by identity, with the other volumes of its disk (or the disk of a volume).
class ScannedDeviceGuard : public ScannedDeviceCheck {
public:
    // The check for a scan of device (givenPath: an image file's path as the user named
    // it). A device that cannot be examined cannot be told apart from the volumes: then
    // every place is on it, and no work folder is used.
    static std::unique_ptr<ScannedDeviceGuard> of(const KV::DeviceReference& device, const std::string& givenPath = {});

    bool isOnScannedDevice(const std::string& path) const override;
    bool isOnScannedDevice(dev_t fileSystem, ino_t inode) const override;
    // False when the device could not be examined (every place then counts as on it).
    bool wasExamined() const { return !m_unknown; }

private:
    Devices::Linux::ScanSourceGuard m_guard;
    bool m_unknown = false;
};

} // namespace KVApp
