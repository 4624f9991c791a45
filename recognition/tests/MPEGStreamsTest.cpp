// MPEG program streams (parser and handler) and transport streams (handler), on streams
// laid out byte by byte.
#include "testsupport/LogCapture.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeMPEG.h"
#include "recognition/src/FileTypeMTS.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/MPEGPSParser.h"
#include "recognition/tests/ByteBuilder.h"
#include "recognition/tests/BytesOperators.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

using KvTest::operator+;

Bytes repeat(const Bytes& part, int times)
{
    Bytes all;
    for (int i = 0; i < times; ++i)
        all = all + part;
    return all;
}

// A pack header with its start code; the mux rate field counts 50 bytes per second;
// the clock is the 33-bit system clock reference.
Bytes packHeader(bool mpeg1, std::uint32_t muxField = 3528, std::uint32_t stuffing = 0, std::uint64_t clock = 0)
{
    const auto high = static_cast<std::uint32_t>(clock >> 30 & 7);
    const auto middle = static_cast<std::uint32_t>(clock >> 15 & 0x7FFF);
    const auto low = static_cast<std::uint32_t>(clock & 0x7FFF);
    ByteBuilder b;
    b.be32(0x1BA);
    if (mpeg1) {
        b.bits(4, 0x2).bits(3, high).bits(1, 1).bits(15, middle).bits(1, 1).bits(15, low).bits(1, 1);
        b.bits(1, 1).bits(22, muxField).bits(1, 1);
    } else {
        b.bits(2, 0x1).bits(3, high).bits(1, 1).bits(15, middle).bits(1, 1).bits(15, low).bits(1, 1).bits(9, 0);
        b.bits(1, 1);
        b.bits(22, muxField).bits(2, 3).bits(5, 0x1F).bits(3, stuffing);
        b.fill(stuffing, 0xFF);
    }
    return b;
}

Bytes packet(std::uint32_t id, const Bytes& payload)
{
    return ByteBuilder().be32(0x100 | id).be16(static_cast<std::uint32_t>(payload.size())).bytes(payload);
}

Bytes padding(std::size_t length)
{
    return packet(0xBE, Bytes(length, 0xFF));
}

Bytes systemHeader()
{
    return packet(0xBB, Bytes{0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF});
}

const Bytes kEndCode = {0x00, 0x00, 0x01, 0xB9};

Bytes sequenceHeader(std::uint32_t width, std::uint32_t height, std::uint32_t rateCode, std::uint32_t bitRateField)
{
    ByteBuilder b;
    b.be32(0x1B3).bits(12, width).bits(12, height).bits(4, 1).bits(4, rateCode).bits(18, bitRateField);
    b.bits(1, 1).bits(10, 20).bits(1, 0).bits(1, 0).bits(1, 0);
    return b;
}

// An MPEG audio frame header (ID bit 1: MPEG-1) and a few bytes of its data.
Bytes audioFrame(std::uint32_t idBit, std::uint32_t layerBits, std::uint32_t bitRateIndex, std::uint32_t rateIndex)
{
    ByteBuilder b;
    b.bits(12, 0xFFF).bits(1, idBit).bits(2, layerBits).bits(1, 1).bits(4, bitRateIndex).bits(2, rateIndex);
    b.bits(1, 0).bits(1, 0).bits(2, 3).bits(2, 0).bits(1, 0).bits(1, 0).bits(2, 0);
    b.fill(12, 0x55);
    return b;
}

// Packet bodies: the MPEG-1 header without time stamps, and the MPEG-2 header with a
// presentation time stamp and optional stuffing bytes inside the header.
Bytes mpeg1Payload(const Bytes& elementary)
{
    return Bytes{0x0F} + elementary;
}

Bytes mpeg2Payload(const Bytes& elementary, std::uint8_t stuffing = 0)
{
    Bytes header = {0x81, 0x80, static_cast<std::uint8_t>(5 + stuffing), 0x21, 0x00, 0x01, 0x00, 0x01};
    header.insert(header.end(), stuffing, 0xFF);
    return header + elementary;
}

// A simple pack: header and one padding packet (12 + 106 bytes for MPEG-1).
Bytes plainPack(bool mpeg1 = true)
{
    return packHeader(mpeg1) + padding(100);
}

struct Parsed {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
};

Parsed parse(const Bytes& bytes, std::uint32_t level, std::uint32_t unitSize = 1)
{
    MemoryDataView view(bytes, unitSize);
    MPEGPSParser parser(view);
    const EParseResult result = parser.parse(level);
    return {result, parser.getSize(), parser.getFileType()};
}

std::unique_ptr<FileInfo> identify(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

} // namespace

TEST(MPEGPSParser, WalksAtMost500PacksWithoutSizeAndAllWithIt)
{
    const Bytes pack = plainPack();
    ASSERT_EQ(pack.size(), 118u);
    const Bytes stream = repeat(pack, 600) + kEndCode;

    const Parsed limited = parse(stream, plMetadata | plFileType);
    EXPECT_EQ(limited.result, prComplete);
    EXPECT_EQ(limited.size, 500u * 118);
    EXPECT_EQ(limited.type, 46u);

    const Parsed full = parse(stream, plFileType | plSize);
    EXPECT_EQ(full.result, prComplete);
    EXPECT_EQ(full.size, stream.size());
}

TEST(MPEGPSParser, FurtherSequenceAfterEndCodeAndFillerCountsOnlyWithSize)
{
    const Bytes first = repeat(plainPack(true), 3) + kEndCode;
    const Bytes second = repeat(plainPack(false), 2) + kEndCode;
    const Bytes stream = first + Bytes(300, 0xFF) + second;

    const Parsed full = parse(stream, plFileType | plSize);
    EXPECT_EQ(full.result, prComplete);
    EXPECT_EQ(full.size, stream.size());
    EXPECT_EQ(full.type, 47u) << "the type is decided again by the last sequence";

    const Parsed firstOnly = parse(stream, plFileType);
    EXPECT_EQ(firstOnly.size, first.size());
    EXPECT_EQ(firstOnly.type, 46u);
}

TEST(MPEGPSParser, AStreamWhoseClockStartsAgainIsAnotherFile)
{
    // Packs of 2048 bytes, as a writer pads them, with a clock that moves on; a second
    // stream written right after the first starts its clock again.
    auto stream = [](bool mpeg1, std::uint64_t firstClock, int packs) {
        Bytes bytes;
        for (int i = 0; i < packs; ++i) {
            const Bytes header = packHeader(mpeg1, 3528, 0, firstClock + 3600u * static_cast<std::uint64_t>(i));
            bytes = bytes + header + padding(2048 - header.size() - 6);
        }
        return bytes;
    };
    for (const bool mpeg1 : {true, false}) {
        SCOPED_TRACE(mpeg1 ? "MPEG-1" : "MPEG-2");
        // The high bits of the clock count too.
        const std::uint64_t late = 0x1C0000000ull;
        const Bytes first = stream(mpeg1, late, 4);
        const Bytes second = stream(mpeg1, 100, 3);
        EXPECT_EQ(parse(first + second, plFileType | plSize).size, first.size());
        // The same after an end code: the stream after it is another file.
        EXPECT_EQ(parse(first + kEndCode + second, plFileType | plSize).size, first.size() + kEndCode.size());
        // A stream whose clock goes on after the end code continues the recording.
        const Bytes continued = stream(mpeg1, late + 4 * 3600, 3);
        EXPECT_EQ(parse(first + kEndCode + continued, plFileType | plSize).size,
                  first.size() + kEndCode.size() + continued.size());
        EXPECT_EQ(parse(first + continued, plFileType | plSize).size, first.size() + continued.size());
    }
}

TEST(MPEGPSParser, StreamWithoutEndCodeEndsAtItsLastPack)
{
    const Bytes stream = repeat(plainPack(), 3);
    // Unit 1: the data ends exactly with the stream; unit 512: zeros follow up to the
    // unit's end, as in a scratch file read through a stream view.
    for (const std::uint32_t unit : {1u, 512u}) {
        SCOPED_TRACE(unit);
        for (const std::uint32_t level : {3u, 6u, 7u}) {
            const Parsed p = parse(stream, level, unit);
            EXPECT_EQ(p.result, prComplete) << level;
            EXPECT_EQ(p.size, stream.size()) << level;
        }
    }
}

TEST(MPEGPSParser, DataEndingInsideAPackIsPartialUpToTheLastWholePacket)
{
    const Bytes stream = repeat(plainPack(), 3);
    const Bytes cut(stream.begin(), stream.end() - 10);
    const Parsed p = parse(cut, plFileType | plSize);
    EXPECT_EQ(p.result, prPartial);
    EXPECT_EQ(p.size, 2u * 118 + 12) << "the third pack's header was whole, its packet not";

    const Bytes header(stream.begin(), stream.begin() + 8);
    EXPECT_EQ(parse(header, plFileType | plSize).result, prFailed);
    EXPECT_EQ(parse(Bytes{0x00, 0x00, 0x01, 0xB3, 0, 0, 0, 0}, plFileType | plSize).result, prFailed);
}

TEST(MPEGPSParser, ZeroRunsAreStuffingWhenShortAndTheEndWhenLong)
{
    const Bytes stream = repeat(plainPack(), 3);
    const Bytes more = plainPack() + kEndCode;

    const Bytes stuffed = stream + Bytes(100, 0) + more;
    EXPECT_EQ(parse(stuffed, plFileType | plSize).size, stuffed.size());

    const Bytes separated = stream + Bytes(MPEGPSParser::kMaxZeroRun + 100, 0) + more;
    const Parsed p = parse(separated, plFileType | plSize);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, stream.size());
}

TEST(MPEGPSParser, LongRunsOfZerosOrFillerAfterTheStreamEndTheWalkSoon)
{
    // As on a freshly erased card: megabytes of the same byte after the stream.
    const Bytes stream = repeat(plainPack(), 2);
    const Parsed zeros = parse(stream + Bytes(8u << 20, 0x00), plFileType | plSize);
    EXPECT_EQ(zeros.result, prComplete);
    EXPECT_EQ(zeros.size, stream.size());

    const Bytes ended = stream + kEndCode;
    const Parsed filler = parse(ended + Bytes(8u << 20, 0xFF), plFileType | plSize);
    EXPECT_EQ(filler.result, prComplete);
    EXPECT_EQ(filler.size, ended.size());
}

TEST(MPEGPSParser, UnknownStartCodeInAPackIsPartialAndLogged)
{
    LogCapture log;
    const Bytes head = plainPack() + packHeader(true) + padding(20);
    const Bytes stream = head + Bytes{0x00, 0x00, 0x01, 0xB8, 0x00, 0x00} + plainPack();
    const Parsed p = parse(stream, plFileType | plSize);
    EXPECT_EQ(p.result, prPartial);
    EXPECT_EQ(p.size, head.size());
    bool found = false;
    const std::string expected = "Unhandled start code 0x000001b8 at 0x" + [&] {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx", head.size());
        return std::string(hex);
    }();
    for (const std::string& line : log.lines())
        found = found || line.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << expected;

    // Bytes of another file after the last pack (a JPEG start here) end the walk at the
    // stream's end, as when a recognizer measures a stream on a device.
    const Bytes stream2 = repeat(plainPack(), 2);
    const Parsed p2 = parse(stream2 + Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F'}, plFileType | plSize);
    EXPECT_EQ(p2.result, prPartial);
    EXPECT_EQ(p2.size, stream2.size());
}

TEST(MPEGPSParser, CanonTextInPrivateStream2MakesModWithFileTypeLevel)
{
    auto streamWithCanonAt = [](std::size_t offset) {
        Bytes body(200, 0x20);
        std::copy_n("CANON", 5, body.begin() + static_cast<std::ptrdiff_t>(offset));
        return packHeader(false) + packet(0xBF, body) + plainPack(false) + kEndCode;
    };
    EXPECT_EQ(parse(streamWithCanonAt(40), plMetadata | plFileType).type, 48u);
    EXPECT_EQ(parse(streamWithCanonAt(40), plMetadata).type, 47u);
    EXPECT_EQ(parse(streamWithCanonAt(123), plFileType).type, 48u) << "ends at byte 128";
    EXPECT_EQ(parse(streamWithCanonAt(124), plFileType).type, 47u) << "ends past byte 128";
}

TEST(MPEGPSParser, Mpeg1VariableBitRateIsResolvedFromTheMuxRate)
{
    // Mux rate 1,411,200 bit/s, Layer II audio at 224 kbit/s, video at a variable rate.
    const Bytes stream = packHeader(true, 3528) + systemHeader() +
                         packet(0xE0, mpeg1Payload(sequenceHeader(352, 240, 4, 0x3FFFF))) +
                         packet(0xC0, mpeg1Payload(audioFrame(1, 2, 11, 0))) + plainPack() + kEndCode;
    const auto info = identify(stream);
    EXPECT_EQ(info->fileType, 46u);
    EXPECT_EQ(info->width, 352u);
    EXPECT_EQ(info->height, 240u);
    EXPECT_FLOAT_EQ(info->videoFramesPerSecond, 29.97f);
    EXPECT_EQ(info->videoBitRate, 1187200u);
    EXPECT_EQ(info->audioBitRate, 224000u);
    EXPECT_EQ(info->audioFrequency, 44100u);
    EXPECT_EQ(info->bitRate, 1411200u);
    EXPECT_EQ(info->videoChannels, 1u);
    EXPECT_EQ(info->audioChannels, 1u);
    EXPECT_FALSE(info->isPresent(fipEstimatedFileSize)) << "the handler does not measure";
}

TEST(MPEGPSParser, Mpeg2PacketHeadersWithStuffingReachTheirPayload)
{
    const Bytes stream = packHeader(false, 25200, 2) + systemHeader() +
                         packet(0xE0, mpeg2Payload(sequenceHeader(720, 576, 3, 15000), 4)) +
                         packet(0xC0, mpeg2Payload(audioFrame(1, 1, 9, 1), 3)) +
                         packet(0xC1, mpeg2Payload(audioFrame(1, 1, 9, 1))) + kEndCode;
    MemoryDataView view(stream);
    MPEGPSParser parser(view);
    ASSERT_EQ(parser.parse(plMetadata | plFileType | plSize), prComplete);
    EXPECT_EQ(parser.getFileType(), 47u);
    EXPECT_EQ(parser.getWidth(), 720u);
    EXPECT_EQ(parser.getHeight(), 576u);
    EXPECT_FLOAT_EQ(parser.getFramesPerSecond(), 25.0f);
    EXPECT_EQ(parser.getVideoBitRate(), 6000000u);
    EXPECT_EQ(parser.getAudioBitRate(), 128000u);
    EXPECT_EQ(parser.getAudioFrequency(), 48000u);
    EXPECT_EQ(parser.getMuxRate(), 25200u * 400);
    EXPECT_EQ(parser.getAudioStreamCount(), 2u);
    EXPECT_EQ(parser.getVideoStreamCount(), 1u);
    EXPECT_EQ(parser.getSize(), stream.size());

    // A second parse by the same object counts the same streams, not twice as many.
    ASSERT_EQ(parser.parse(plMetadata | plFileType | plSize), prComplete);
    EXPECT_EQ(parser.getAudioStreamCount(), 2u);
    EXPECT_EQ(parser.getPacketCounts().at(0xC0), 1u);
}

TEST(MPEGPSParser, UnusableFirstAudioPacketIsPartialOnlyWhenMetadataIsRead)
{
    // MPEG-2 audio (ID bit 0) cannot be read by the MPEG-1 tables.
    const Bytes stream = packHeader(true) + packet(0xC0, mpeg1Payload(audioFrame(0, 2, 5, 0))) + plainPack() + kEndCode;
    EXPECT_EQ(parse(stream, plMetadata | plFileType).result, prPartial);
    EXPECT_EQ(parse(stream, plFileType | plSize).result, prComplete);
    EXPECT_EQ(identify(stream)->fileType, 46u) << "the handler accepts a partial parse";
}

TEST(MPEGPSParser, NotAPackAtTheStartFails)
{
    EXPECT_EQ(parse(Bytes{0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x15, 0, 0, 0, 0}, 7).result, prFailed);
    EXPECT_EQ(parse(Bytes{}, 7).result, prFailed);
}

TEST(MPEGPSParser, MeasuresAStreamThatStartsInsideALargerView)
{
    const Bytes stream = repeat(plainPack(), 4) + kEndCode;
    const Bytes device = Bytes(1000, 0x33) + stream + Bytes(5000, 0x00);
    MemoryDataView view(device, 512);
    MPEGPSParser parser(view, 1000);
    ASSERT_EQ(parser.parse(plFileType | plSize), prComplete);
    EXPECT_EQ(parser.getSize(), stream.size());
}

namespace {

// Transport-stream packets: an optional prefix, the sync byte and a payload that holds
// no sync byte.
Bytes transportStream(std::size_t packets, std::size_t stride, std::size_t prefix)
{
    Bytes bytes;
    for (std::size_t k = 0; k < packets; ++k) {
        bytes.insert(bytes.end(), prefix, 0x00);
        bytes.push_back(0x47);
        bytes.insert(bytes.end(), stride - prefix - 1, static_cast<std::uint8_t>(k % 7 + 1));
    }
    return bytes;
}

bool isTransportStream(const Bytes& bytes)
{
    FileInfo info;
    MemoryDataView view(bytes);
    FileTypeMTS handler(view, bytes.size(), &info);
    try {
        return handler.analyze() && info.fileType == 100u;
    } catch (const Utils::DataAccessError&) {
        return false;
    }
}

} // namespace

TEST(FileTypeMTS, PacketStrideAndSyncBytes)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool expected;
    };
    Bytes broken = transportStream(250, 188, 0);
    broken[150 * 188] = 0x46;
    Bytes brokenShort = transportStream(50, 192, 4);
    brokenShort[4 + 49 * 192] = 0x00;
    const Case cases[] = {
        {"188-byte packets", transportStream(250, 188, 0), true},
        {"192-byte packets with a 4-byte prefix", transportStream(250, 192, 4), true},
        {"stride 207 is found", transportStream(250, 207, 0), true},
        {"stride 208 is not", transportStream(250, 208, 0), false},
        {"a packet without its sync byte", broken, false},
        {"a short file whose packets all carry sync bytes", transportStream(7, 192, 4), true},
        {"150 packets", transportStream(150, 188, 0), true},
        {"a short file with a broken last packet", brokenShort, false},
        {"too few packets to tell", transportStream(4, 188, 0), false},
        {"sixteen zero bytes", Bytes(16, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isTransportStream(c.bytes), c.expected) << c.name;
}

TEST(FileTypeMTS, IdentifierReachesItAfterEarlierGroupsRefuse)
{
    // M2TS packets start with a zero time code: the file is offered to the QuickTime
    // group (signature 00) first and found by the catch-all group.
    const auto info = identify(transportStream(300, 192, 4));
    EXPECT_EQ(info->fileType, 100u);
    EXPECT_STREQ(getFileTypeName(info->fileType), "MTS");
    EXPECT_EQ(identify(Bytes(16, 0))->fileType, 0u);
}

TEST(MPEGPSParser, PackOfTheOtherVersionStartsAnotherStream)
{
    // An MPEG-1 stream, a few zeros, then an MPEG-2 stream: the first ends before the
    // zeros; measured with plSize, directly adjoining streams count as one file.
    const Bytes first = repeat(plainPack(true), 2);
    const Bytes second = repeat(plainPack(false), 2) + kEndCode;
    const Parsed gap = parse(first + Bytes(16, 0) + second, plFileType | plSize);
    EXPECT_EQ(gap.size, first.size());
    EXPECT_EQ(gap.type, 46u);

    const Parsed adjoining = parse(first + second, plFileType | plSize);
    EXPECT_EQ(adjoining.result, prComplete);
    EXPECT_EQ(adjoining.size, first.size() + second.size());
    EXPECT_EQ(parse(first + second, plFileType).size, first.size());
}

TEST(MPEGPSParser, VariableBitRateIsResolvedAlsoWhenThePackWalkStopsEarly)
{
    // The unknown start code after the packets makes the parse partial; the video rate is
    // still what the mux rate leaves beside the audio.
    const Bytes stream = packHeader(true, 3528) + packet(0xE0, mpeg1Payload(sequenceHeader(352, 240, 3, 0x3FFFF))) +
                         packet(0xC0, mpeg1Payload(audioFrame(1, 2, 11, 0))) + Bytes{0x00, 0x00, 0x01, 0xB5, 0, 0};
    MemoryDataView view(stream, 1);
    MPEGPSParser parser(view);
    ASSERT_EQ(parser.parse(plMetadata | plFileType), prPartial);
    EXPECT_EQ(parser.getVideoBitRate(), 1187200u);
    EXPECT_EQ(parser.getVideoStreamCount(), 0u) << "streams are counted only after a whole walk";

    // A pack start code as the last bytes of the data.
    const Bytes ending = plainPack() + Bytes{0x00, 0x00, 0x01, 0xBA};
    const Parsed p = parse(ending, plFileType | plSize);
    EXPECT_EQ(p.result, prPartial);
    EXPECT_EQ(p.size, plainPack().size());
}
