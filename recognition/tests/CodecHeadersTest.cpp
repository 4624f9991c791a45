// What the film check reads before a track's decoder opens (the pictures a codec's own
// header asks for, against the bounds no camera's film reaches) and the byte rules every
// H.264 and HEVC NAL unit keeps, over headers and units written bit by bit.

#include "recognition/src/Checks/CodecHeaders.h"
#include "recognition/src/Checks/NalPayloadCheck.h"
#include "recognition/src/Checks/RbspReader.h"
#include "recognition/tests/FilmFixtureBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace FileInf;
using KvTest::avcSequence;
using KvTest::BitWriter;
using KvTest::mpeg4VisualLayer;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<PictureFormat> avc(const Bytes& unit)
{
    return CodecHeaders::avcSequence(unit.data(), unit.size());
}

} // namespace

// The bound: an 8K film (7680x4320, up to 8192x4352) with the decoded picture buffer its
// level allows is decoded; 8K at 16 reference pictures, or any picture larger than the top
// levels allow (8192x8192, an MPEG-4 Visual 8176x8176), is not.
TEST(CodecHeaders, HostileHeadersBeyondAnyCamerasFilmAreOutOfBounds)
{
    const struct {
        const char* what;
        std::optional<PictureFormat> format;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t held;
        bool within;
    } cases[] = {
        {"1080p, 4 references", avc(avcSequence(120, 68, 4, 41)), 1920, 1088, 5, true},
        {"8K, 5 references", avc(avcSequence(480, 270, 5, 62)), 7680, 4320, 6, true},
        {"8K 10-bit, 6 references", avc(avcSequence(512, 272, 6, 62, 10)), 8192, 4352, 7, true},
        {"8K, 16 references", avc(avcSequence(480, 270, 16, 62)), 7680, 4320, 17, false},
        {"8192x8192, 16 references", avc(avcSequence(512, 512, 16, 62)), 8192, 8192, 17, false},
        {"MPEG-4 Visual 640x480", CodecHeaders::mpeg4VisualLayer(mpeg4VisualLayer(640, 480).data(), 40), 640, 480, 4,
         true},
        {"MPEG-4 Visual 8176x8176",
         CodecHeaders::mpeg4VisualLayer(mpeg4VisualLayer(8176, 8176).data(), mpeg4VisualLayer(8176, 8176).size()), 8176,
         8176, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.format.has_value());
        EXPECT_EQ(c.format->width, c.width);
        EXPECT_EQ(c.format->height, c.height);
        EXPECT_EQ(c.format->heldPictures, c.held);
        EXPECT_EQ(CodecHeaders::withinBounds(*c.format), c.within);
    }
    // 10-bit samples take two bytes; the cost counts every picture kept.
    const std::optional<PictureFormat> deep = avc(avcSequence(512, 272, 6, 62, 10));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->bytesPerSample, 2u);
    EXPECT_EQ(deep->decodeBytes(), std::uint64_t{8192} * 4352 * 4 * 7);
}

// Headers that run past their bytes, break their syntax or name more reference pictures
// than a decoder keeps are not believed; a JPEG frame header says its size wherever its
// segments lead.
TEST(CodecHeaders, HostileHeadersAreReadOnlyWithinTheirBytesAndSyntax)
{
    const Bytes sps = avcSequence(120, 68, 4, 41);
    for (std::size_t size = 0; size + 1 < sps.size(); ++size)
        EXPECT_FALSE(CodecHeaders::avcSequence(sps.data(), size)) << size;
    EXPECT_FALSE(avc(avcSequence(120, 68, 17, 41)));
    Bytes notSequence = sps;
    notSequence[0] = 0x68; // a picture parameter set
    EXPECT_FALSE(avc(notSequence));
    // An exponential-Golomb code longer than 32 bits.
    Bytes zeros = {0x67, 66, 0, 41, 0, 0, 0, 0, 0, 1};
    EXPECT_FALSE(avc(zeros));

    const Bytes frame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00,
                         0x0B, 0x08, 0xEA, 0x60, 0xEA, 0x60, 0x01, 0x01, 0x11, 0x00};
    const std::optional<PictureFormat> jpeg = CodecHeaders::jpegFrame(frame.data(), frame.size());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 60000u);
    EXPECT_EQ(jpeg->height, 60000u);
    EXPECT_FALSE(CodecHeaders::withinBounds(*jpeg));
    // A segment whose length runs past the bytes.
    Bytes cut = frame;
    cut[5] = 0xFF;
    EXPECT_FALSE(CodecHeaders::jpegFrame(cut.data(), cut.size()));
}

// Every H.264 and HEVC unit: no 00 00 00, 00 00 01 or 00 00 02 inside, 00 00 03 followed only
// by 00 to 03 or the unit's end, no zero byte at its end.
TEST(NalPayloadCheck, HostileUnitsBreakingTheByteRulesAreFoundWhereTheyBreak)
{
    const struct {
        Bytes unit;
        std::size_t fault;
    } cases[] = {
        {{0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x01, 0x20}, NalPayloadCheck::kNone},
        {{0x65, 0x88, 0x00, 0x00, 0x03}, NalPayloadCheck::kNone},
        {{0x65, 0x88, 0x00, 0x00, 0x00, 0x00, 0x20}, 2},
        {{0x65, 0x88, 0x84, 0x00, 0x00, 0x01, 0x20}, 3},
        {{0x65, 0x88, 0x84, 0x00, 0x00, 0x02, 0x20}, 3},
        {{0x65, 0x00, 0x00, 0x03, 0x04, 0x20}, 1},
        {{0x65, 0x88, 0x84, 0x20, 0x00}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NalPayloadCheck::firstFault(c.unit.data(), c.unit.size()), c.fault);

    const auto all = [](const std::uint8_t*, std::size_t) { return true; };
    // Length prefixes that do not tile the sample, or a header with its forbidden bit set.
    const Bytes prefixed = {0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x41, 0x9A};
    EXPECT_EQ(NalPayloadCheck::lengthPrefixed(prefixed.data(), prefixed.size(), 4, all), NalPayloadCheck::kNone);
    EXPECT_EQ(NalPayloadCheck::lengthPrefixed(prefixed.data(), prefixed.size() - 1, 4, all), 7u);
    Bytes forbidden = prefixed;
    forbidden[4] = 0xE5;
    EXPECT_EQ(NalPayloadCheck::lengthPrefixed(forbidden.data(), forbidden.size(), 4, all), 0u);
    // A byte stream: zero bytes only before a start code or at the sample's end.
    const Bytes stream = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x41, 0x9A, 0, 0};
    EXPECT_EQ(NalPayloadCheck::annexB(stream.data(), stream.size(), all), NalPayloadCheck::kNone);
    const Bytes zeroed = {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 0x84, 0x20};
    EXPECT_EQ(NalPayloadCheck::annexB(zeroed.data(), zeroed.size(), all), 6u);
    const Bytes noStart = {0x65, 0x88, 0x84};
    EXPECT_EQ(NalPayloadCheck::annexB(noStart.data(), noStart.size(), all), 0u);
}

// An RBSP's fields are read past its emulation prevention bytes; past its end it yields
// zeros and says so.
TEST(RbspReader, EscapesAreSkippedAndTheEndIsTold)
{
    const Bytes escaped = {0x00, 0x00, 0x03, 0x01, 0xFF};
    RbspReader reader(escaped.data(), escaped.size(), true);
    EXPECT_EQ(reader.bits(24), 0x000001u);
    EXPECT_EQ(reader.bits(8), 0xFFu);
    EXPECT_FALSE(reader.exhausted());
    EXPECT_EQ(reader.bits(1), 0u);
    EXPECT_TRUE(reader.exhausted());
    const Bytes golomb = BitWriter().ue(0).ue(5).se(-3).bits(4, 0xA).finish(false);
    RbspReader codes(golomb.data(), golomb.size(), false);
    EXPECT_EQ(codes.unsignedGolomb(), 0u);
    EXPECT_EQ(codes.unsignedGolomb(), 5u);
    EXPECT_EQ(codes.signedGolomb(), -3);
    EXPECT_EQ(codes.bits(4), 0xAu);
}
