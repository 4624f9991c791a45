#pragma once

#include <cstdint>
#include <limits>

namespace Utils {

// Unsigned arithmetic on values read from a medium, which may be anything: the result sticks
// at the largest value instead of wrapping round to a small one, so that a position or a size
// computed from hostile fields can only end up past every real end, never before it.

inline std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

inline std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

} // namespace Utils
