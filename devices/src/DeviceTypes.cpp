/*
 * Gives the device enumerations their printed names. Each stream operator calls the toString of
 * its type, which passes the matching table and type name to one shared template, so both ways of
 * printing yield the same text.
 */
#include "devices/src/DeviceTypes.h"

#include <array>
#include <charconv>

namespace Devices {

namespace {

// The table length is deduced as N and serves as the bound, so a table and its range check cannot
// drift apart.
template <std::size_t N>
std::string nameOf(const std::array<const char*, N>& names, const char* typeName, std::uint32_t value)
{
    if (value < N)
        return names[value];
    // A 32-bit value has at most ten decimal digits, so the buffer suffices. to_chars writes no
    // terminator, hence the string is built from the two pointers.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string("(") + typeName + ")" + std::string(digits, end);
}

// The position in each table is the enumerator's value: EBusType 5 gives "btSATA". A new
// enumerator needs its name at the same position.
constexpr std::array<const char*, 4> kDeviceClassNames = {"dcUnknown", "dcPhysical", "dcLogical", "dcVirtual"};
constexpr std::array<const char*, 6> kPhysicalTypeNames = {
    "pdtUnknown", "pdtFixedDisk", "pdtRemovableDisk", "pdtCDDVD", "pdtFloppy", "pdtOther"};
constexpr std::array<const char*, 6> kLogicalTypeNames = {
    "ldtUnknown", "ldtFixedDisk", "ldtRemovableDisk", "ldtCDDVD", "ldtFloppy", "ldtOther"};
constexpr std::array<const char*, 8> kBusTypeNames = {
    "btUnknown", "btATAPI", "btUSB", "btFireWire", "btSCSI", "btSATA", "btFloppy", "btOther"};

} // namespace

std::string toString(EDeviceClass value) { return nameOf(kDeviceClassNames, "EDeviceClass", value); }
std::string toString(EPhysicalDeviceType value) { return nameOf(kPhysicalTypeNames, "EPhysicalDeviceType", value); }
std::string toString(ELogicalDeviceType value) { return nameOf(kLogicalTypeNames, "ELogicalDeviceType", value); }
std::string toString(EBusType value) { return nameOf(kBusTypeNames, "EBusType", value); }

std::ostream& operator<<(std::ostream& out, EDeviceClass value) { return out << toString(value); }
std::ostream& operator<<(std::ostream& out, EPhysicalDeviceType value) { return out << toString(value); }
std::ostream& operator<<(std::ostream& out, ELogicalDeviceType value) { return out << toString(value); }
std::ostream& operator<<(std::ostream& out, EBusType value) { return out << toString(value); }

} // namespace Devices
