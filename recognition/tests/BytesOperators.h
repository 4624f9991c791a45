#pragma once

// Building fixtures from parts: `header + body + trailer`.

#include <cstdint>
#include <vector>

namespace KvTest {

// The bytes of `a` followed by those of `b`.
inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace KvTest
