#pragma once

#include "core/src/Result.h"

#include <array>
#include <cstdint>
#include <string>

namespace Devices::Linux {

// What a file-system and partition probe of a device or a byte range of a file found.
struct VolumeProbeResult {
    std::string type;                // "vfat", "ext4"; empty when no superblock was found
    std::string usage;               // "filesystem", "raid", "crypto", "other"
    std::string label;               // UTF-8 as the file system stores it
    std::string uuid;                // as blkid prints it ("1A2B-3C4D" for FAT)
    std::string partitionTableType;  // "dos", "gpt" when the range holds a partition table
    std::string partEntryScheme;     // of the table entry that describes a partition device
    std::string partEntryType;       // "0x5", "0xf" ... for dos entries
};

// Space of a mounted file system in bytes.
struct SpaceInfo {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;      // free blocks, reserved ones included
    std::uint64_t availableBytes = 0; // free blocks the calling user may use
};

using IdentifyData = std::array<std::uint8_t, 512>;

// The operating-system queries that are not plain files under the sysfs, /dev and
// mountinfo roots, so that tests can answer them for fixture trees.
class SystemProbe {
public:
    virtual ~SystemProbe() = default;

    // Probes bytes [offset, offset + size) of a block device or file (size 0: to its end),
    // opened read-only. False with the errno in error when it cannot be opened or read;
    // true (possibly with nothing found) otherwise.
    virtual bool probeVolume(const std::string& path, std::uint64_t offset, std::uint64_t size,
                             VolumeProbeResult& result, int& error) = 0;

    // The space of the file system mounted on mountPoint, only when the mount point lies on
    // the block device major:minor (another file system mounted over it, or a file system
    // reporting an anonymous device, gives false).
    virtual bool querySpace(const std::string& mountPoint, std::uint32_t major, std::uint32_t minor,
                            SpaceInfo& space) = 0;

    // The IDENTIFY DEVICE data the kernel keeps for an ATA drive (no command is sent to the
    // drive). resOK, or the reason it is not available.
    virtual Utils::Result readIdentity(const std::string& devicePath, IdentifyData& data) = 0;
};

} // namespace Devices::Linux
