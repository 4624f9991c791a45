/*
 * Pins down how a byte buffer picks its capacity and keeps its contents while it is appended to,
 * moved from, cleared and reserved.
 */
#include "core/src/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ByteBuffer, GrowsByFactorsOfFourFromTheCapacity)
{
    Utils::ByteBuffer empty(0);
    EXPECT_EQ(empty.capacity(), 0u);
    empty.grow(1);
    EXPECT_EQ(empty.capacity(), 4096u);
    Utils::ByteBuffer fromZero(0);
    // A buffer without capacity starts at 4096 and then multiplies by four; 4096 falls short of
    // 5000, so it ends at 16384.
    fromZero.grow(5000);
    EXPECT_EQ(fromZero.capacity(), 16384u);
    Utils::ByteBuffer buffer(1000);
    buffer.grow(1000);
    EXPECT_EQ(buffer.capacity(), 1000u);
    buffer.grow(1001);
    EXPECT_EQ(buffer.capacity(), 4000u);
    // 4000 × 4 = 16000 is still too small, so a second step gives 64000.
    buffer.grow(20000);
    EXPECT_EQ(buffer.capacity(), 64000u);
}

TEST(ByteBuffer, AppendTakesRoomThenCompactsThenGrowsKeepingData)
{
    Utils::ByteBuffer buffer(8);
    std::memcpy(buffer.append(6), "abcdef", 6);
    EXPECT_EQ(buffer.size(), 6u);
    Utils::ByteBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.capacity(), 0u);
    std::memcpy(moved.append(2), "gh", 2);
    EXPECT_EQ(std::memcmp(moved.at(0), "abcdefgh", 8), 0);
    EXPECT_EQ(moved.capacity(), 8u);
    // No room: grows (8 × 4 = 32) and keeps the data.
    std::memcpy(moved.append(3), "ijk", 3);
    EXPECT_EQ(moved.capacity(), 32u);
    EXPECT_EQ(std::memcmp(moved.at(0), "abcdefghijk", 11), 0);
    moved.clear();
    EXPECT_TRUE(moved.isEmpty());
    moved.reserve(16);
    EXPECT_EQ(moved.capacity(), 32u);
    // Unlike grow, reserve takes the exact size asked for.
    moved.reserve(100);
    EXPECT_EQ(moved.capacity(), 100u);
}

} // namespace
