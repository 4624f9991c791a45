/*
 * Checks the ASF parser on files built in memory. Small builders nest: guid() and the
 * little-endian writers make the pieces, object() puts id and size in front of a body, and
 * header() wraps the child objects. The tests pass the bytes to parse() for the parser's own
 * results at a chosen level, to identifyBytes() for the record that identification fills, or to
 * both. Damaged files come from overwriting the size field at offset 16 of a finished object or
 * from cutting its bytes.
 */
#include "core/src/Time.h"
#include "recognition/src/ASFParser.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeASF.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/BytesOperators.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

using KvTest::operator+;

// Takes digits and upper-case letters only; a lower-case 'a' would give 42 and spill into the
// other half of the byte.
std::uint8_t hex(char c)
{
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

// A GUID as written ("75B22630-668E-11CF-A6D9-00AA0062CE6C") in its stored byte order.
Bytes guid(std::string_view t)
{
    // Text index of the digit pair for each stored byte. The first three groups are stored low
    // byte first, the rest as written: 75B22630-668E-11CF-A6D9-... becomes 30 26 B2 75 8E 66 CF 11
    // A6 D9 and so on.
    const std::size_t positions[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    Bytes b;
    for (std::size_t p : positions)
        b.push_back(static_cast<std::uint8_t>(hex(t[p]) << 4 | hex(t[p + 1])));
    return b;
}

const Bytes kHeader = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const Bytes kData = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
const Bytes kSimpleIndex = guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
const Bytes kFileProperties = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const Bytes kStreamProperties = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const Bytes kHeaderExtension = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
const Bytes kContentDescription = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const Bytes kBitRates = guid("7BF875CE-468D-11D1-8D82-006097C9A2B2");
const Bytes kVideo = guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
const Bytes kAudio = guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
const Bytes kCommand = guid("59DACFC0-59E6-11D0-A3AC-00A0C90348F6");
// Stands for an id the parser does not know, so it must stay out of the parser's list of GUIDs.
const Bytes kUnknown = guid("01234567-89AB-CDEF-0123-456789ABCDEF");

Bytes le64(std::uint64_t v)
{
    Bytes b;
    putLE64(b, 0, v);
    return b;
}

// The stored size includes the 24-byte prefix (16 of GUID, 8 of size), so an 8-byte body gives an
// object of size 32.
Bytes object(const Bytes& id, const Bytes& body)
{
    return id + le64(24 + body.size()) + body;
}

// The fixed part is 30 bytes: GUID and size fill 0 to 23, the count 24 to 27, and two single bytes
// end it. The tests leave the count at 0 even with children present, so their expectations need a
// walk that goes by sizes.
Bytes header(const Bytes& children, std::uint32_t count = 0)
{
    Bytes b = kHeader + le64(30 + children.size());
    putLE32(b, 24, count);
    b.push_back(1);
    b.push_back(2);
    return b + children;
}

// Offsets here are relative to the body; add 24 for the place in the object. The maximum bit rate
// at 76 ends the 80-byte body.
Bytes fileProperties(std::uint64_t creationDate, std::uint64_t playDuration, std::uint32_t maxBitRate)
{
    Bytes body(80, 0);
    putLE64(body, 24, creationDate);
    putLE64(body, 40, playDuration);
    putLE32(body, 76, maxBitRate);
    return object(kFileProperties, body);
}

// The writes run in ascending order and extend the 40 bytes of type GUID, second GUID and time
// offset to a fixed part of 54. The type data follows, and its length stands at 40.
Bytes streamProperties(const Bytes& type, std::uint16_t flags, const Bytes& typeData)
{
    Bytes body = type + Bytes(16, 0) + le64(0);
    putLE32(body, 40, static_cast<std::uint32_t>(typeData.size()));
    putLE32(body, 44, 0);
    putLE16(body, 48, flags);
    putLE32(body, 50, 0);
    return object(kStreamProperties, body + typeData);
}

// The type data is an 11-byte prefix and a 40-byte bitmap header, so width and height appear
// twice. The vertical density is half the horizontal one, which shows up swapped axes. extraFlags
// shares the 16-bit field with the stream number.
Bytes videoStream(std::uint16_t number, std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                  std::uint32_t ppm = 0, std::uint16_t extraFlags = 0)
{
    Bytes data(51, 0);
    putLE32(data, 0, width);
    putLE32(data, 4, height);
    putLE16(data, 9, 40);
    putLE32(data, 11, 40);
    putLE32(data, 15, width);
    putLE32(data, 19, height);
    putLE16(data, 23, 1);
    putLE16(data, 25, bits);
    putLE32(data, 35, ppm);
    putLE32(data, 39, ppm / 2);
    return streamProperties(kVideo, static_cast<std::uint16_t>(number | extraFlags), data);
}

// Builds an 18-byte wave format. The whole object is 24 + 54 + 18 = 96 bytes, a length that
// several expected sizes below rest on.
Bytes audioStream(std::uint16_t number, std::uint16_t channels, std::uint32_t bytesPerSecond)
{
    Bytes data(18, 0);
    putLE16(data, 0, 0x161);
    putLE16(data, 2, channels);
    putLE32(data, 4, 44100);
    putLE32(data, 8, bytesPerSecond);
    return streamProperties(kAudio, number, data);
}

// Writes code units, low byte first, with no terminator; a character above U+FFFF takes two units
// and so four bytes.
Bytes utf16(std::u16string_view text)
{
    Bytes b;
    for (char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

// The lengths count bytes, not characters, and come before all the texts. The fifth length stays
// 0, so no text follows for it.
Bytes contentDescription(const Bytes& title, const Bytes& author, const Bytes& copyright, const Bytes& description)
{
    Bytes body(10, 0);
    putLE16(body, 0, static_cast<std::uint16_t>(title.size()));
    putLE16(body, 2, static_cast<std::uint16_t>(author.size()));
    putLE16(body, 4, static_cast<std::uint16_t>(copyright.size()));
    putLE16(body, 6, static_cast<std::uint16_t>(description.size()));
    return object(kContentDescription, body + title + author + copyright + description);
}

// A 16-bit record count, then 6 bytes a record: the stream number and its rate.
Bytes bitRates(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> records)
{
    Bytes body(2, 0);
    putLE16(body, 0, static_cast<std::uint16_t>(records.size()));
    for (const auto& [stream, rate] : records) {
        Bytes record(6, 0);
        putLE16(record, 0, stream);
        putLE32(record, 2, rate);
        body = body + record;
    }
    return object(kBitRates, body);
}

Bytes dataObject(std::size_t payload = 100)
{
    return object(kData, Bytes(payload, 0x5A));
}

struct Parsed {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
    MediaProperties properties;
};

// Runs the parser alone. The results are copied out because view and parser end with this call.
Parsed parse(const Bytes& bytes, std::uint32_t level = 7)
{
    MemoryDataView view(bytes, 1);
    ASFParser parser(view);
    const EParseResult result = parser.parse(level);
    return {result, parser.getSize(), parser.getFileType(), parser.getProperties()};
}

// Goes through the general identification, so it also tests that the type is recognised and that
// the properties reach the FileInfo.
std::unique_ptr<FileInfo> identifyBytes(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

} // namespace

TEST(ASFParser, SizeIsTheEndOfTheObjectChain)
{
    const Bytes head = header(audioStream(1, 2, 16000)) + dataObject();
    // Two index objects of different lengths, 64 and 32 bytes, so stopping after the first would
    // give a wrong size.
    const Bytes indexes = object(kSimpleIndex, Bytes(40, 0)) + object(kSimpleIndex, Bytes(8, 0));
    const Bytes file = head + indexes + Bytes(64, 0); // zeros are no known GUID
    struct Case {
        std::uint32_t level;
        std::uint64_t size;
    };
    // The header walk steps over the data object too; index objects count with the size bit.
    const std::uint64_t all = head.size() + indexes.size();
    // With 126 bytes of header and 124 of data the size is 250; the indexes bring it to 346.
    // Levels 3 and 1 lack the bit of value 4 and stop at 250.
    const Case cases[] = {{7, all}, {6, all}, {4, all}, {3, head.size()}, {1, head.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const Parsed p = parse(file, c.level);
        EXPECT_EQ(p.result, prComplete);
        EXPECT_EQ(p.size, c.size);
    }
    EXPECT_EQ(identifyBytes(file)->estimatedFileSize, head.size() + indexes.size());
}

TEST(ASFParser, DeclaredStreamsDecideTheType)
{
    struct Case {
        const char* name;
        Bytes streams;
        const char* type;
        const char* category;
    };
    // The first case lists audio before video: video decides the type whatever the order. A stream
    // of neither kind counts as none.
    const Case cases[] = {
        {"video and audio", audioStream(2, 1, 1) + videoStream(1, 16, 16, 24), "WMV", "Video"},
        {"video only", videoStream(1, 16, 16, 24), "WMV", "Video"},
        {"audio only", audioStream(1, 2, 1), "WMA", "Audio"},
        {"no streams", Bytes(), "ASF", "Video"},
        {"another stream type", streamProperties(kCommand, 3, Bytes()), "ASF", "Video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = header(fileProperties(0, 0, 0) + c.streams) + dataObject();
        // Levels 6 and 7 differ in the lowest bit only, which must not change the type.
        for (std::uint32_t level : {6u, 7u}) {
            const Parsed p = parse(file, level);
            EXPECT_EQ(p.result, prComplete);
            EXPECT_EQ(getFileTypeName(p.type), std::string(c.type));
        }
        const auto info = identifyBytes(file);
        EXPECT_EQ(info->formatProperty(fipFileType), c.type);
        EXPECT_EQ(info->formatProperty(fipCategory), c.category);
    }
}

TEST(ASFParser, PropertiesOfTheHeaderObjects)
{
    // 2021-03-04 05:06:07 UTC in 100-ns units since 1601.
    const std::uint64_t created = 1614834367ull * 10000000u + Utils::kFileTimeEpochOffset;
    const Bytes file =
        header(fileProperties(created, 12345678901ull, 777000) +
               object(kHeaderExtension, Bytes(22, 0)) + videoStream(1, 320, 240, 24, 3000) +
               videoStream(2, 640, 480, 16, 2000, 0x8000) + audioStream(3, 2, 16000) +
               contentDescription(utf16(u"T\u00EFtle"), Bytes(), utf16(std::u16string_view(u"(c)\0junk", 8)),
                                  utf16(u"About \U0001F600")) +
               bitRates({{1, 300000}, {2, 500000}, {3, 96000}, {9, 999999999}})) +
        dataObject();
    const Parsed p = parse(file);
    ASSERT_EQ(p.result, prComplete);
    const MediaProperties& m = p.properties;
    EXPECT_EQ(m.time, 1614834367ull * 1000000u);
    // 12345678901 units are 1234.5678901 seconds; rounding would give 1234.6.
    EXPECT_FLOAT_EQ(m.duration, 1234.5f); // 100-ns units to whole tenths, truncated
    EXPECT_EQ(m.maxBitRate, 777000u);
    EXPECT_EQ(m.width, 640u);
    EXPECT_EQ(m.height, 480u);
    EXPECT_EQ(m.bitsPerPixel, 24u);
    EXPECT_EQ(m.horizontalPixelsPerMeter, 3000u);
    EXPECT_EQ(m.verticalPixelsPerMeter, 1500u);
    EXPECT_TRUE(m.encrypted);
    // The higher of the two video rates, not their sum of 800000; the rate of undeclared stream 9
    // is left out.
    EXPECT_EQ(m.videoBitRate, 500000u);
    EXPECT_EQ(m.audioBitRate, 96000u); // the bit-rate object's, not 8 x the format's bytes per second
    EXPECT_EQ(m.audioChannels, 2u);

    const auto info = identifyBytes(file);
    EXPECT_EQ(info->formatProperty(fipFileType), "WMV");
    EXPECT_EQ(info->estimatedFileSize, file.size());
    EXPECT_EQ(info->formatProperty(fipResolution), "640x480");
    EXPECT_EQ(info->formatProperty(fipDuration), "1234.5");
    EXPECT_EQ(info->formatProperty(fipTimeStamp), Utils::formatTime(1614834367ull * 1000000u, true, false));
    // The number of video streams.
    EXPECT_EQ(info->formatProperty(fipVideoChannels), "2");
    EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "24");
    EXPECT_EQ(info->formatProperty(fipVideoBitRate), "500000");
    EXPECT_EQ(info->formatProperty(fipAudioBitRate), "96000");
    EXPECT_EQ(info->formatProperty(fipBitRate), "596000"); // both rates known: their sum
    EXPECT_EQ(info->formatProperty(fipAudioChannels), "2");
    EXPECT_EQ(info->formatProperty(fipHorizontalPixelsPerMeter), "3000");
    EXPECT_EQ(info->formatProperty(fipVerticalPixelsPerMeter), "1500");
    EXPECT_EQ(info->title, "T\xC3\xAFtle");
    // An empty text leaves the property absent instead of present and blank.
    EXPECT_FALSE(info->isPresent(fipAuthor));
    EXPECT_EQ(info->copyright, "(c)");
    // The surrogate pair has to become one four-byte UTF-8 sequence, not two of three bytes.
    EXPECT_EQ(info->description, "About \xF0\x9F\x98\x80");
    EXPECT_TRUE(info->isPresent(fipEncrypted));
    EXPECT_TRUE(info->encrypted);
}

TEST(ASFParser, TypeLevelReadsOnlyTheStreamTypes)
{
    // The objects hold non-zero values, among them a time 1000 seconds after 1970, so the zeros
    // expected below show that they were not read.
    const Bytes file = header(fileProperties(Utils::kFileTimeEpochOffset + 10000000000ull, 100000000, 5) +
                              audioStream(1, 2, 16000) + contentDescription(utf16(u"T"), Bytes(), Bytes(), Bytes()) +
                              bitRates({{1, 64000}})) +
                       dataObject();
    const Parsed p = parse(file, plFileType | plSize);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(getFileTypeName(p.type), std::string("WMA"));
    EXPECT_EQ(p.properties.time, 0u);
    EXPECT_EQ(p.properties.maxBitRate, 0u);
    EXPECT_EQ(p.properties.audioChannels, 0u);
    EXPECT_EQ(p.properties.audioBitRate, 0u);
    EXPECT_TRUE(p.properties.title.empty());
    // The stream is still recorded, as the type depends on it, though its channels and rate stay
    // 0.
    EXPECT_EQ(p.properties.audioStreams.size(), 1u);
}

TEST(ASFParser, BitRatesWithoutBothKindsKeepTheMaximumRate)
{
    const Bytes file =
        header(fileProperties(0, 0, 640000) + audioStream(1, 1, 8000) + bitRates({{1, 96000}})) + dataObject();
    const auto info = identifyBytes(file);
    // With no video rate there is no sum to form, so the file's own maximum of 640000 stands
    // instead of the audio rate alone.
    EXPECT_EQ(info->formatProperty(fipBitRate), "640000");
    EXPECT_EQ(info->formatProperty(fipAudioBitRate), "96000");
    EXPECT_FALSE(info->isPresent(fipVideoBitRate));
    EXPECT_FALSE(info->isPresent(fipTimeStamp));
    EXPECT_FALSE(info->isPresent(fipDuration));

    // A creation date before 1970 gives no time.
    const Bytes old = header(fileProperties(1000, 0, 1)) + dataObject();
    // 1000 units lie 0.1 ms into 1601; subtracting the epoch offset from them unsigned would wrap
    // to a huge time.
    EXPECT_EQ(parse(old).properties.time, 0u);
}

TEST(ASFParser, AWalkThatStopsEarlyIsPartial)
{
    struct Case {
        const char* name;
        Bytes file;
        std::uint64_t size;
    };
    const Bytes streams = audioStream(1, 2, 16000);
    Bytes zeroSized = object(kCommand, Bytes(8, 0));
    putLE64(zeroSized, 16, 0);
    Bytes tooSmall = object(kCommand, Bytes(8, 0));
    putLE64(tooSmall, 16, 23);
    Bytes wrapping = object(kCommand, Bytes(8, 0));
    // Added to the object's offset of 126, this size would wrap to 115, a place before the object.
    putLE64(wrapping, 16, std::numeric_limits<std::uint64_t>::max() - 10);
    Bytes cutStream = streams;
    // The prefix survives the cut and still declares 96 bytes, but only 60 are there.
    cutStream.resize(60);
    // The first four cases end at 126, where the bad object starts. The last reports 222 although
    // the file holds 186 bytes, because the declared size of the cut object counts.
    const Case cases[] = {
        {"unknown GUID", header(streams + object(kUnknown, Bytes(10, 0))) + dataObject(), 30 + streams.size()},
        {"object of size 0", header(streams + zeroSized) + dataObject(), 30 + streams.size()},
        {"object below its prefix size", header(streams + tooSmall) + dataObject(), 30 + streams.size()},
        {"object size wrapping", header(streams + wrapping) + dataObject(), 30 + streams.size()},
        // The size step goes on from the object the walk could not read.
        {"unreadable object", header(streams + cutStream), 30 + 2 * streams.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.file);
        EXPECT_EQ(p.result, prPartial);
        EXPECT_EQ(p.size, c.size);
        // What was read before the stop is kept: the audio stream still decides the type and gives
        // its channels.
        EXPECT_EQ(getFileTypeName(p.type), std::string("WMA"));
        EXPECT_EQ(p.properties.audioChannels, 2u);
        const auto info = identifyBytes(c.file);
        EXPECT_EQ(info->formatProperty(fipFileType), "WMA");
    }
}

TEST(ASFParser, TheSizeStepEndsAtAnObjectThatDoesNotAdvance)
{
    const Bytes head = header(audioStream(1, 2, 16000)) + dataObject();
    Bytes zero = object(kSimpleIndex, Bytes(8, 0));
    putLE64(zero, 16, 0);
    Bytes wrapping = object(kSimpleIndex, Bytes(8, 0));
    // From offset 278 this size would wrap to 277, one byte back, and a step that followed it
    // could loop.
    putLE64(wrapping, 16, std::numeric_limits<std::uint64_t>::max());
    for (const Bytes& tail : {zero, wrapping}) {
        const Parsed p = parse(head + object(kSimpleIndex, Bytes(4, 0)) + tail);
        EXPECT_EQ(p.result, prComplete);
        // The 28-byte index object before the bad one still counts, and the result stays complete
        // because the header walk had already succeeded.
        EXPECT_EQ(p.size, head.size() + 28);
    }

    // A header object of size 0: the walk has nothing to step over, the size step starts
    // at the first child and stops at a zero-sized one.
    Bytes emptyHeader = header(zero);
    putLE64(emptyHeader, 16, 0);
    const Parsed p = parse(emptyHeader);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, 0u);

    // A header size at the top of the 64-bit range does not wrap the walk's end.
    Bytes hugeHeader = header(audioStream(1, 2, 16000)) + dataObject();
    putLE64(hugeHeader, 16, std::numeric_limits<std::uint64_t>::max() - 5);
    const Parsed huge = parse(hugeHeader);
    EXPECT_EQ(huge.result, prPartial); // it runs out of objects
    // The size is the 250 bytes of objects actually walked, not the one the header declares.
    EXPECT_EQ(huge.size, hugeHeader.size());
}

TEST(ASFParser, FilesThatAreNotAsf)
{
    // The first GUID must be a known one (any of them); 30 bytes must be there.
    EXPECT_EQ(parse(kUnknown + le64(30) + Bytes(6, 0)).result, prFailed);
    // A file may begin with a data object: the first id has to be known, but need not be the
    // header's.
    EXPECT_EQ(parse(kData + le64(30) + Bytes(6, 0) + dataObject()).result, prComplete);
    // 16 + 8 + 5 bytes make 29, one short of the minimum.
    EXPECT_EQ(parse(kHeader + le64(30) + Bytes(5, 0)).result, prFailed);
    EXPECT_TRUE(ASFParser::isKnownGuid(kBitRates.data()));
    EXPECT_FALSE(ASFParser::isKnownGuid(kUnknown.data()));
    Bytes almost = kHeader;
    // Changes only the last byte, so a comparison that stopped short of all 16 would still accept
    // it.
    almost[15] ^= 1;
    EXPECT_FALSE(ASFParser::isKnownGuid(almost.data()));
}
