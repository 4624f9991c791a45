#pragma once

#include "core/src/BlockReader.h"
#include "core/src/BlockWriter.h"
#include "core/src/Result.h"
#include "devices/src/DeviceTypes.h"

#include <cstdint>

namespace Devices {

class DeviceManager;

// Everything that can be scanned or copied: a disk or drive, a volume, or an image file.
// Devices are created and deleted only by their manager. Texts handed out are owned by the
// device and stay valid until it is refreshed or deleted. Devices carry no locks: one
// thread at a time, and several threads only through separate readers.
class Device {
public:
    virtual ~Device() = default;

    virtual DeviceManager* getManager() = 0;
    virtual EDeviceClass getDeviceClass() = 0;
    // "PD:..." for disks, "LD:..." for volumes, the file path for image files; compared
    // byte for byte, case-sensitively, and the same for the same hardware in every run.
    virtual const char* getIdentifier() = 0;
    // The path opened to reach the data (a block-device node, or the image file).
    virtual const char* getUniquePath() = 0;
    // The image file's path for image files; empty for disks and volumes.
    virtual const char* getPropertyIdentifier() = 0;
    virtual bool hasReadAccess() = 0;
    virtual bool hasWriteAccess() = 0;
    virtual bool isReadOnly() = 0;
    // Media present and geometry known.
    virtual bool isReady() = 0;
    virtual std::uint32_t getBlockSize() = 0;
    virtual std::uint64_t getBlockCount() = 0;
    // Maximum blocks per transfer given to the readers and writers: 0 (no limit) for disks
    // and volumes, 512 for image files.
    virtual std::uint32_t getOptimalBlockCount() = 0;
    // Re-reads media state, geometry and volume data.
    virtual void refresh() = 0;
    // On resOK stores a new reader with the device's current block values; the caller owns
    // it (hand it to the manager's releaseReader or delete it). On failure stores nothing.
    virtual Utils::Result openReader(Utils::BlockReader*& reader) = 0;
    // The same for writers; a read-only device answers without touching the argument.
    virtual Utils::Result openWriter(Utils::BlockWriter*& writer) = 0;
    // True for disks and volumes, false for image files.
    virtual bool isHardware() = 0;
};

} // namespace Devices
