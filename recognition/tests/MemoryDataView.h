/*
 * Writes integers in either byte order, and raw text, into a byte vector at a given offset,
 * overwriting what is there and growing the vector when the write ends past it. The wider integer
 * writers split their value down to the 16-bit ones, which do the growing.
 */
#pragma once

#include "core/src/MemoryDataView.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KvTest {

// The in-memory view lives in core; tests name it here as they always have.
using Utils::MemoryDataView;

// Little helpers to lay out fixtures byte by byte.
inline void putLE16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    // Only ever grows: a 5 put at 32 in a 10-byte vector leaves 34 bytes, with 10 to 31 zero.
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    // Low half first: 0x2000 is laid out as 00 20 00 00.
    putLE16(b, at, static_cast<std::uint16_t>(v));
    putLE16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void putLE64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    putLE32(b, at, static_cast<std::uint32_t>(v));
    putLE32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void putBE16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void putBE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    // High half first, so 0x01020304 is laid out as 01 02 03 04.
    putBE16(b, at, static_cast<std::uint16_t>(v >> 16));
    putBE16(b, at + 2, static_cast<std::uint16_t>(v));
}
inline void putText(std::vector<std::uint8_t>& b, std::size_t at, std::string_view text)
{
    // An empty text still grows the vector to at. The text must not view b itself, since growing
    // can move its bytes.
    if (b.size() < at + text.size())
        b.resize(at + text.size());
    // No terminating zero is written; a caller that needs one adds it.
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace KvTest
