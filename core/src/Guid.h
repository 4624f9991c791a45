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

} // namespace Utils
