#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace Utils {

// Decoders of fixed-size values stored in media bytes. They assemble values byte by byte,
// so any alignment of the source is fine, and they never read through a view: the caller
// has already fetched the bytes.

inline std::uint16_t readBigEndian16(const void* data)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

inline std::uint32_t readBigEndian32(const void* data)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

inline std::uint64_t readBigEndian64(const void* data)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    return (std::uint64_t{readBigEndian32(b)} << 32) | readBigEndian32(b + 4);
}

inline std::uint16_t readLittleEndian16(const void* data)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t readLittleEndian32(const void* data)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    return b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

inline std::uint64_t readLittleEndian64(const void* data)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    return readLittleEndian32(b) | (std::uint64_t{readLittleEndian32(b + 4)} << 32);
}

// The IEEE 754 double whose bit pattern is stored most significant byte first.
inline double readBigEndianDouble(const void* data)
{
    return std::bit_cast<double>(readBigEndian64(data));
}

// In the byte order named by a flag word: 1 is little-endian, any other value big-endian.
inline std::uint16_t readOrdered16(const void* data, std::uint32_t byteOrder)
{
    return byteOrder == 1 ? readLittleEndian16(data) : readBigEndian16(data);
}

inline std::uint32_t readOrdered32(const void* data, std::uint32_t byteOrder)
{
    return byteOrder == 1 ? readLittleEndian32(data) : readBigEndian32(data);
}

// A 28-bit "synchsafe" integer (seven bits per byte, most significant byte first). The
// top bit of each byte is deliberately not masked off: callers that need to reject
// malformed values test those bits themselves.
inline std::uint32_t decodeSynchsafe32(std::uint32_t value)
{
    const std::uint32_t b3 = value >> 24;
    const std::uint32_t b2 = (value >> 16) & 0xFF;
    const std::uint32_t b1 = (value >> 8) & 0xFF;
    const std::uint32_t b0 = value & 0xFF;
    return (b3 << 21) | (b2 << 14) | (b1 << 7) | b0;
}

// 2 raised to a (possibly fractional or negative) exponent.
inline double powerOfTwo(double exponent)
{
    return std::exp2(exponent);
}

} // namespace Utils
