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
    // The map of a device-to-image copy read beside the image, whose unreadable blocks the
    // device's readers refuse as the medium did; empty when the image has none.
    virtual const char* getMapPath() { return ""; }
    // How many blocks (of the map's size) that map lists as not read from the medium.
    virtual std::uint64_t getMapUnreadableBlockCount() { return 0; }
};

} // namespace Devices
