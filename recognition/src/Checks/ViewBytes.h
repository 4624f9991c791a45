#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <vector>

namespace FileInf {

// Copies count bytes of the view from begin into destination, a chunk's worth at a time;
// DataAccessError where the view has none.
void copyViewBytes(Utils::DataView& view, std::uint64_t begin, std::uint64_t count, std::uint8_t* destination);

// The bytes [begin, end) of the view, at most limit of them (none when there are more).
std::vector<std::uint8_t> readViewBytes(Utils::DataView& view, std::uint64_t begin, std::uint64_t end,
                                        std::uint64_t limit);

// The first byte of [begin, end) that is not zero (the padding writers leave is), or end;
// begin where the bytes cannot be read.
std::uint64_t firstNonZeroByte(Utils::DataView& view, std::uint64_t begin, std::uint64_t end);

inline bool allZeros(Utils::DataView& view, std::uint64_t begin, std::uint64_t end)
{
    return firstNonZeroByte(view, begin, end) == end;
}

} // namespace FileInf
