#pragma once

#include "devices/src/Device.h"

namespace Devices {

// An image file, or a byte range of one, used as a device.
class VirtualDevice : public Device {
public:
    virtual const char* getFilePath() = 0;
    // First byte of the file that belongs to the device.
    virtual std::uint64_t getStartOffset() = 0;
    // Byte after the last one that belongs to the device.
    virtual std::uint64_t getEndOffset() = 0;
    // What a file-system probe of the byte range found: label, serial (UUID) and type;
    // empty when the range holds no recognised file system.
    virtual const char* getVolumeLabel() = 0;
    virtual const char* getVolumeSerial() = 0;
    virtual const char* getFileSystemType() = 0;
};

} // namespace Devices
