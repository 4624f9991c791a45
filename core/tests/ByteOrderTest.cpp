/*
 * Checks how raw bytes become numbers, packed header fields and text. Most cases feed a short
 * literal byte array to a decoder and compare against values worked out by hand, choosing bytes
 * that are all different so that a swapped order shows. The last case covers typed reads from a
 * vector, where a range that does not fit must end in an error carrying the requested offset and
 * size.
 */
#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"
#include "core/src/Guid.h"
#include "core/src/MpegAudioHeaderFields.h"
#include "core/src/RequireInBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace {

TEST(ByteOrder, DecodesBothOrdersAtAnyAlignment)
{
    // One byte of padding in front makes every value start at an odd address.
    const std::uint8_t bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const std::uint8_t* p = bytes + 1;
    EXPECT_EQ(Utils::readBigEndian16(p), 0x0102u);
    EXPECT_EQ(Utils::readBigEndian32(p), 0x01020304u);
    EXPECT_EQ(Utils::readBigEndian64(p), 0x0102030405060708ull);
    EXPECT_EQ(Utils::readLittleEndian16(p), 0x0201u);
    EXPECT_EQ(Utils::readLittleEndian32(p), 0x04030201u);
    EXPECT_EQ(Utils::readLittleEndian64(p), 0x0807060504030201ull);
    // High bits must not sign-extend.
    const std::uint8_t high[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
    EXPECT_EQ(Utils::readBigEndian16(high), 0xFFFEu);
    EXPECT_EQ(Utils::readBigEndian32(high), 0xFFFEFDFCu);
    EXPECT_EQ(Utils::readBigEndian64(high), 0xFFFEFDFCFBFAF9F8ull);
    EXPECT_EQ(Utils::readLittleEndian64(high), 0xF8F9FAFBFCFDFEFFull);
}

TEST(ByteOrder, OrderedReadsFollowTheFlagWord)
{
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(Utils::readOrdered16(bytes, 1), 0x3412u);
    EXPECT_EQ(Utils::readOrdered32(bytes, 1), 0x78563412u);
    // Only the exact value 1 selects little endian. Any other word, even 2 or all ones, reads as
    // big endian, so the flag must not be tested for merely being non-zero.
    for (std::uint32_t other : {0u, 2u, 0x4D4Du, 0xFFFFFFFFu}) {
        EXPECT_EQ(Utils::readOrdered16(bytes, other), 0x1234u) << other;
        EXPECT_EQ(Utils::readOrdered32(bytes, other), 0x12345678u) << other;
    }
}

TEST(ByteOrder, BigEndianDoubleAndPowerOfTwo)
{
    const std::uint8_t one[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Utils::readBigEndianDouble(one), 1.0);
    // The sign bit is set, the exponent 0x400 stands for 2^1 and the fraction 0x4 adds a quarter:
    // -(1.25 × 2) = -2.5.
    const std::uint8_t minusTwoPointFive[] = {0xC0, 0x04, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Utils::readBigEndianDouble(minusTwoPointFive), -2.5);
    // An 80-bit-style sample rate field: 44100 as a double.
    const std::uint8_t rate[] = {0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0};
    EXPECT_EQ(Utils::readBigEndianDouble(rate), 44100.0);
    EXPECT_EQ(Utils::powerOfTwo(10), 1024.0);
    EXPECT_EQ(Utils::powerOfTwo(-1), 0.5);
    EXPECT_NEAR(Utils::powerOfTwo(0.5), std::sqrt(2.0), 1e-15);
}

TEST(ByteOrder, SynchsafeKeepsTheTopBitsOfEachByte)
{
    EXPECT_EQ(Utils::decodeSynchsafe32(0x00000000u), 0u);
    EXPECT_EQ(Utils::decodeSynchsafe32(0x0000007Fu), 127u);
    // Each byte weighs 7 bits rather than 8, so a one in the second byte is 128, not 256; four
    // full bytes make 28 bits.
    EXPECT_EQ(Utils::decodeSynchsafe32(0x00000100u), 128u);
    EXPECT_EQ(Utils::decodeSynchsafe32(0x7F7F7F7Fu), 0x0FFFFFFFu);
    // Top bits are not masked off: 0x80 in b0 adds 128, in b3 adds 0x80 << 21.
    EXPECT_EQ(Utils::decodeSynchsafe32(0x00000080u), 0x80u);
    EXPECT_EQ(Utils::decodeSynchsafe32(0x80000000u), 0x80u << 21);
}

TEST(ByteOrder, MpegAudioHeaderFields)
{
    // MPEG-1 layer III, no CRC, 128 kbit/s, 44.1 kHz, padded, joint stereo, emphasis 1.
    const std::uint8_t header[] = {0xFF, 0xFB, 0x92, 0x41};
    // 0xFB splits into 111 11 01 1 for the low sync bits, version, layer and protection; 0x92
    // starts with 1001 00 1 for bitrate, sampling rate and padding; 0x41 has 01 on top for the
    // channel mode and 01 at the bottom for emphasis.
    const Utils::MpegAudioHeaderFields f(header);
    EXPECT_EQ(f.syncLow, 7);
    EXPECT_EQ(f.version, 3);
    EXPECT_EQ(f.layer, 1);
    EXPECT_EQ(f.protection, 1);
    EXPECT_EQ(f.bitrateIndex, 9);
    EXPECT_EQ(f.samplingRateIndex, 0);
    EXPECT_EQ(f.padding, 1);
    EXPECT_EQ(f.channelMode, 1);
    EXPECT_EQ(f.emphasis, 1);
}

TEST(ByteOrder, GuidIsWrittenUpperCaseCommaSeparated)
{
    Utils::Guid guid;
    // Gives 0x0A, 0x1B, 0x2C and so on. The last index leaves out the 10, since 255 + 10 would
    // wrap to 0x09.
    for (std::size_t i = 0; i < 16; ++i)
        guid.bytes[i] = static_cast<std::uint8_t>(i * 17 + (i == 15 ? 0 : 10));
    std::ostringstream out;
    out << std::hex << std::showbase << guid; // stream flags play no part
    EXPECT_EQ(out.str(), "{0A,1B,2C,3D,4E,5F,70,81,92,A3,B4,C5,D6,E7,F8,FF}");
}

TEST(ByteOrder, RequireInBufferChecksBoundsWithoutOverflow)
{
    const std::vector<std::uint8_t> tag = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(Utils::requireInBuffer<std::uint32_t>(tag, 0), Utils::readLittleEndian32(tag.data()));
    // 4 + 6 = 10 ends exactly at the last byte, the furthest range that still fits.
    const auto last = Utils::requireInBuffer<std::array<std::uint8_t, 6>>(tag, 4);
    EXPECT_EQ(last[5], 10);
    // 7 + 4 = 11 is one byte too far, 10 starts at the end and 11 behind it. The last offset plus
    // 4 wraps to 2, which a check on the plain sum would let through.
    for (std::uint64_t offset : {std::uint64_t{7}, std::uint64_t{10}, std::uint64_t{11},
                                 std::numeric_limits<std::uint64_t>::max() - 1}) {
        try {
            Utils::requireInBuffer<std::uint32_t>(tag, offset);
            ADD_FAILURE() << "no error at " << offset;
        } catch (const Utils::DataAccessError& error) {
            EXPECT_EQ(error.getOffset(), offset);
            EXPECT_EQ(error.getSize(), 4u);
        }
    }
}

} // namespace
