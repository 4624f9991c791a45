#pragma once

#include <array>
#include <cstdint>
#include <ostream>

namespace Utils {

// A 16-byte key as stored on media (MXF keys, GUIDs), kept as raw bytes in stored order.
struct Guid {
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{%02X,...,%02X}": the 16 bytes in stored order, upper-case hexadecimal, comma-separated.
std::ostream& operator<<(std::ostream& stream, const Guid& guid);

// Whether two 16-byte identifiers are equal in every byte. The pointer form reads exactly
// 16 bytes from each.
bool isSameGuid(const std::uint8_t* first, const std::uint8_t* second);
bool isSameGuid(const Guid& first, const Guid& second);

} // namespace Utils
