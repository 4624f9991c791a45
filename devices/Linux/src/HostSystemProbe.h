#pragma once

#include "devices/Linux/src/SystemProbe.h"

namespace Devices::Linux {

// The running system's answers: libblkid for volumes, stat and statvfs for space,
// HDIO_GET_IDENTITY for the kernel's copy of a drive's IDENTIFY data. Every device is
// opened read-only and without waiting for media.
class HostSystemProbe : public SystemProbe {
public:
    bool probeVolume(const std::string& path, std::uint64_t offset, std::uint64_t size,
                     VolumeProbeResult& result, int& error) override;
    bool querySpace(const std::string& mountPoint, std::uint32_t major, std::uint32_t minor,
                    SpaceInfo& space) override;
    Utils::Result readIdentity(const std::string& devicePath, IdentifyData& data) override;
};

} // namespace Devices::Linux
