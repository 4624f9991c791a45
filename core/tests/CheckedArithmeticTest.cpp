/*
 * Checks addition and multiplication of unsigned 64-bit values that stay at the largest value
 * instead of wrapping, with tables of cases around the point where the exact result stops fitting.
 */
#include "core/src/CheckedArithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

struct ArithmeticCase {
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t expected;
};

// Exact below the top, stuck at the top from the first result that would wrap; each case
// also runs with its operands swapped.
TEST(CheckedArithmetic, AddSticksAtTheTopInsteadOfWrapping)
{
    // kTop / 2 + 1 is 2^63, so twice that is 2^64, the smallest sum that no longer fits.
    const ArithmeticCase cases[] = {
        {0, 0, 0},
        {1, 2, 3},
        {kTop - 1, 1, kTop},
        {kTop, 0, kTop},
        {kTop, 1, kTop},
        {kTop / 2 + 1, kTop / 2 + 1, kTop},
        {kTop, kTop, kTop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::saturatingAdd(c.a, c.b), c.expected) << c.a << " + " << c.b;
        EXPECT_EQ(Utils::saturatingAdd(c.b, c.a), c.expected) << c.b << " + " << c.a;
    }
}

TEST(CheckedArithmetic, MultiplySticksAtTheTopInsteadOfWrapping)
{
    // kTop / 512 is 2^55 - 1 and its product is still exact; one more gives 2^64 and sticks. (2^32
    // - 1) × (2^32 + 1) is 2^64 - 1, which reaches the top without overflowing.
    const ArithmeticCase cases[] = {
        {0, 0, 0},
        {0, kTop, 0},
        {7, 512, 3584},
        {kTop, 1, kTop},
        {kTop / 512, 512, kTop / 512 * 512},
        {kTop / 512 + 1, 512, kTop},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, kTop},
        {(std::uint64_t{1} << 32) - 1, (std::uint64_t{1} << 32) + 1, kTop},
        {kTop, kTop, kTop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::saturatingMultiply(c.a, c.b), c.expected) << c.a << " * " << c.b;
        EXPECT_EQ(Utils::saturatingMultiply(c.b, c.a), c.expected) << c.b << " * " << c.a;
    }
}

} // namespace
