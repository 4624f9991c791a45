#pragma once

#include "devices/src/Device.h"

namespace Devices {

// A disk or drive: hard disk, card reader slot, USB stick, CD/DVD drive, floppy drive.
class PhysicalDevice : public Device {
public:
    virtual EPhysicalDeviceType getDeviceType() = 0;
    virtual const char* getHardwareVendor() = 0;
    virtual const char* getHardwareModel() = 0;
    virtual const char* getHardwareSerial() = 0;
    virtual const char* getHardwareRevision() = 0;
    // Lowercase hexadecimal, two digits per byte; empty when the medium reports none.
    virtual const char* getMediaSerial() = 0;
    // A device path was found for the drive.
    virtual bool isDevicePresent() = 0;
    // The same flag as isReady.
    virtual bool isMediaPresent() = 0;
    virtual EBusType getBusType() = 0;
    // Volumes lying on the disk, as identifiers resolved through the manager.
    virtual std::uint32_t getLogicalDeviceCount() = 0;
    // Null when index is not below the count.
    virtual const char* getLogicalDeviceIdentifier(std::uint32_t index) = 0;
    // Low byte of the bus address of the parent device (the USB port), 0 when unknown.
    virtual std::uint32_t getPortNumber() = 0;
};

} // namespace Devices
