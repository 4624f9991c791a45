#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Devices {

// The enumerator names are the texts printed for the values (device property maps,
// logs), so they must not be renamed.

enum EDeviceClass : std::uint32_t {
    dcUnknown = 0,
    dcPhysical = 1,
    dcLogical = 2,
    dcVirtual = 3,
};

enum EPhysicalDeviceType : std::uint32_t {
    pdtUnknown = 0,
    pdtFixedDisk = 1,
    pdtRemovableDisk = 2,
    pdtCDDVD = 3,
    pdtFloppy = 4,
    pdtOther = 5,
};

enum ELogicalDeviceType : std::uint32_t {
    ldtUnknown = 0,
    ldtFixedDisk = 1,
    ldtRemovableDisk = 2,
    ldtCDDVD = 3,
    ldtFloppy = 4,
    ldtOther = 5,
};

enum EBusType : std::uint32_t {
    btUnknown = 0,
    btATAPI = 1,
    btUSB = 2,
    btFireWire = 3,
    btSCSI = 4,
    btSATA = 5,
    btFloppy = 6,
    btOther = 7,
};

// The enumerator's name; a value outside the enumeration is written as the type name in
// parentheses followed by the decimal number, e.g. "(EBusType)9".
std::ostream& operator<<(std::ostream& out, EDeviceClass value);
std::ostream& operator<<(std::ostream& out, EPhysicalDeviceType value);
std::ostream& operator<<(std::ostream& out, ELogicalDeviceType value);
std::ostream& operator<<(std::ostream& out, EBusType value);

std::string toString(EDeviceClass value);
std::string toString(EPhysicalDeviceType value);
std::string toString(ELogicalDeviceType value);
std::string toString(EBusType value);

} // namespace Devices
