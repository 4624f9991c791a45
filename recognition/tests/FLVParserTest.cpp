// Flash Video parser and handler on files laid out byte by byte.
#include "recognition/src/FLVParser.h"
#include "testsupport/Prerequisites.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/ByteBuilder.h"
#include "recognition/tests/BytesOperators.h"
#include "recognition/tests/LocaleScope.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Properties = std::vector<std::pair<std::string, Bytes>>;

using KvTest::operator+;

// The 9-byte header and the first previous-tag size.
Bytes header()
{
    return ByteBuilder().text("FLV").u8(1).u8(5).be32(9).be32(0);
}

Bytes tag(std::uint8_t type, const Bytes& data)
{
    const auto size = static_cast<std::uint32_t>(data.size());
    return ByteBuilder().u8(type).be24(size).be24(0).u8(0).be24(0).bytes(data).be32(11 + size);
}

Bytes audioTag(std::uint8_t soundFlags)
{
    return tag(8, Bytes{soundFlags, 0x00, 0x11, 0x22});
}

Bytes videoTag()
{
    return tag(9, Bytes{0x12, 0x00, 0x00, 0x84, 0x00});
}

Bytes name(const std::string& text)
{
    return ByteBuilder().be16(static_cast<std::uint32_t>(text.size())).text(text);
}

Bytes number(double value)
{
    return ByteBuilder().u8(0).doubleBE(value);
}

Bytes string(const std::string& text)
{
    return Bytes{2} + name(text);
}

Bytes boolean(bool value)
{
    return Bytes{1, static_cast<std::uint8_t>(value)};
}

Bytes reference(std::uint16_t index)
{
    return ByteBuilder().u8(7).be16(index);
}

Bytes members(const Properties& properties)
{
    Bytes bytes;
    for (const auto& [key, value] : properties)
        bytes = bytes + name(key) + value;
    return bytes + Bytes{0, 0, 9};
}

Bytes ecmaArray(const Properties& properties)
{
    return ByteBuilder().u8(8).be32(static_cast<std::uint32_t>(properties.size())).bytes(members(properties));
}

Bytes object(const Properties& properties)
{
    return Bytes{3} + members(properties);
}

Bytes scriptTag(const std::string& objectName, const Bytes& value)
{
    return tag(18, string(objectName) + value);
}

const Properties kMetadata = {
    {"duration", number(1234.5678)},
    {"width", number(1280)},
    {"height", number(720)},
    {"videodatarate", number(781.25)},
    {"audiodatarate", number(128)},
    {"framerate", number(29.97)},
    {"stereo", boolean(true)},
    {"encoder", string("Lavf59.27.100")},
    {"creationdate", string("Mon Mar 03 10:20:30 2008")},
};

struct Parsed {
    EParseResult result = prFailed;
    std::uint64_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t videoBitRate = 0;
    std::uint32_t audioBitRate = 0;
    std::uint32_t audioChannels = 0;
    std::uint32_t audioFrequency = 0;
    float duration = 0;
    float framesPerSecond = 0;
    bool encrypted = false;
    std::string creationDate;
};

Parsed parse(const Bytes& bytes, std::uint32_t level = plMetadata | plFileType | plSize, std::uint32_t unit = 1)
{
    MemoryDataView view(bytes, unit);
    FLVParser parser(view);
    Parsed p;
    p.result = parser.parse(level);
    p.size = parser.getSize();
    p.width = parser.getWidth();
    p.height = parser.getHeight();
    p.videoBitRate = parser.getVideoBitRate();
    p.audioBitRate = parser.getAudioBitRate();
    p.audioChannels = parser.getAudioChannels();
    p.audioFrequency = parser.getAudioFrequency();
    p.duration = parser.getDuration();
    p.framesPerSecond = parser.getFramesPerSecond();
    p.encrypted = parser.isEncrypted();
    p.creationDate = parser.getCreationDate();
    return p;
}

void expectMetadataRead(const Parsed& p)
{
    EXPECT_EQ(p.width, 1280u);
    EXPECT_EQ(p.height, 720u);
    EXPECT_EQ(p.videoBitRate, 781250u);
    EXPECT_EQ(p.audioBitRate, 128000u);
    // Through six significant digits: 1234.5678 s becomes 1234.57 s.
    EXPECT_FLOAT_EQ(p.duration, 1234.57f);
    EXPECT_FLOAT_EQ(p.framesPerSecond, 29.97f);
    EXPECT_EQ(p.creationDate, "Mon Mar 03 10:20:30 2008");
}

} // namespace

TEST(FLVParser, NeedsTwoTagsAndMeasuresToTheLastTrailingSize)
{
    const Bytes one = header() + videoTag();
    EXPECT_EQ(parse(one).result, prFailed);
    EXPECT_EQ(parse(header()).result, prFailed);
    EXPECT_EQ(parse(Bytes{'F', 'L', 'V', 1}).result, prFailed);

    const Bytes two = one + audioTag(0x2E);
    const Parsed p = parse(two);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, two.size());
    // Zeros after the file (a stream view's last unit) are no tag either.
    EXPECT_EQ(parse(two, plSize, 512).size, two.size());

    // A tag with a reserved bit set ends the walk at its start.
    const Bytes stopped = two + tag(0x48, Bytes{1, 2, 3}) + videoTag();
    EXPECT_EQ(parse(stopped).size, two.size());
    // So does a tag type that is not audio, video or script data.
    EXPECT_EQ(parse(two + tag(7, Bytes{1, 2, 3}) + videoTag()).size, two.size());
    // And a tag whose data runs past the end of the data.
    Bytes past = two + videoTag();
    past.resize(past.size() - 1);
    EXPECT_EQ(parse(past).size, two.size());
    EXPECT_EQ(parse(two + ByteBuilder().u8(9).be24(0xFFFFFF).be24(0).u8(0).be24(0).u8(0x12)).size, two.size());
}

TEST(FLVParser, MetadataIsReadFromAnOnMetaDataArray)
{
    const Bytes file = header() + scriptTag("onMetaData", ecmaArray(kMetadata)) + videoTag() + audioTag(0x2E);
    const Parsed p = parse(file);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, file.size());
    expectMetadataRead(p);

    // Without plMetadata nothing is read but the size.
    const Parsed sizeOnly = parse(file, plSize);
    EXPECT_EQ(sizeOnly.size, file.size());
    EXPECT_EQ(sizeOnly.width, 0u);
    EXPECT_EQ(sizeOnly.audioFrequency, 0u);
}

TEST(FLVParser, NumbersSurviveALocaleWithADecimalComma)
{
    LocaleScope german("de_DE.UTF-8");
    if (!german.ok())
        KV_SKIP_OR_FAIL() << "the de_DE.UTF-8 locale is not installed";
    const Bytes file = header() + scriptTag("onMetaData", ecmaArray(kMetadata)) + videoTag();
    expectMetadataRead(parse(file));
}

TEST(FLVParser, ArrayWithAnUnreadValueIsDroppedWhole)
{
    // A kind of value not read (an AMF3 value) drops the whole array.
    Properties withUnread = kMetadata;
    withUnread.insert(withUnread.begin() + 2, {"custom", Bytes{17, 0}});
    const Parsed p = parse(header() + scriptTag("onMetaData", ecmaArray(withUnread)) + videoTag());
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.height, 0u);
    EXPECT_EQ(p.duration, 0.0f);

    // Nested arrays, objects with strict arrays (the key-frame index of many writers),
    // booleans, references, nulls, dates and long strings are read; values after them
    // still count.
    const Bytes strictArray = ByteBuilder().u8(10).be32(3).bytes(number(0) + number(1.5) + number(3));
    const Bytes date = ByteBuilder().u8(11).doubleBE(1.2e12).be16(0);
    const Bytes longString = ByteBuilder().u8(12).be32(5).text("hello");
    Properties nested = kMetadata;
    nested.insert(nested.begin(), {"custom", ecmaArray({{"inner", number(1)}, {"flag", boolean(false)}})});
    nested.insert(nested.begin(), {"ref", reference(3)});
    nested.insert(nested.begin() + 3,
                  {"keyframes", object({{"filepositions", strictArray}, {"times", strictArray}})});
    nested.insert(nested.begin() + 5, {"nothing", Bytes{5}});
    nested.insert(nested.begin() + 6, {"when", date});
    nested.insert(nested.begin() + 7, {"comment", longString});
    expectMetadataRead(parse(header() + scriptTag("onMetaData", ecmaArray(nested)) + videoTag()));

    // Metadata written as an object instead of an ECMA array.
    expectMetadataRead(parse(header() + scriptTag("onMetaData", object(kMetadata)) + videoTag()));

    // A strict array whose count runs past the tag is refused with its array.
    Properties overlong = kMetadata;
    overlong.insert(overlong.begin(), {"times", ByteBuilder().u8(10).be32(0xFFFFFFFF).bytes(number(0))});
    EXPECT_EQ(parse(header() + scriptTag("onMetaData", ecmaArray(overlong)) + videoTag()).width, 0u);

    // Another script object is not metadata.
    EXPECT_EQ(parse(header() + scriptTag("onCuePoint", ecmaArray(kMetadata)) + videoTag()).width, 0u);

    // Damaged values of every kind never read outside their tag.
    std::mt19937 random(5);
    const Bytes tagBytes = scriptTag("onMetaData", ecmaArray(nested));
    for (int round = 0; round < 500; ++round) {
        Bytes damaged = tagBytes;
        for (int k = 0; k < 3; ++k)
            damaged[11 + random() % (damaged.size() - 15)] = static_cast<std::uint8_t>(random());
        const Parsed q = parse(header() + damaged + videoTag());
        EXPECT_NE(q.result, prFailed);
    }
}

TEST(FLVParser, NumbersMustBeWholeTextsExceptTheDuration)
{
    const Properties texts = {
        {"width", string("640px")},
        {"height", string("480")},
        {"duration", string("12.5s")},
        {"framerate", string("x")},
    };
    const Parsed p = parse(header() + scriptTag("onMetaData", ecmaArray(texts)) + videoTag());
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.height, 480u);
    EXPECT_FLOAT_EQ(p.duration, 12.5f);
    EXPECT_EQ(p.framesPerSecond, 0.0f);

    // Values that no 32-bit field can hold are left out, not wrapped.
    const Properties huge = {{"width", number(-5)}, {"height", number(1e300)}, {"framerate", number(1e300)}};
    const Parsed q = parse(header() + scriptTag("onMetaData", ecmaArray(huge)) + videoTag());
    EXPECT_EQ(q.width, 0u);
    EXPECT_EQ(q.height, 0u);
    EXPECT_EQ(q.framesPerSecond, 0.0f);
}

TEST(FLVParser, AudioTagsGiveRateAndTheMostChannels)
{
    struct Case {
        std::vector<std::uint8_t> flags;
        std::uint32_t channels;
        std::uint32_t frequency;
    };
    // Sound rate in bits 2-3, stereo in bit 0 (MP3 in the top nibble).
    const Case cases[] = {
        {{0x2E}, 1, 44100},
        {{0x2E, 0x2F}, 2, 44100},
        {{0x2F, 0x2A}, 2, 22050},
        {{0x26, 0x26}, 1, 11025},
        {{0x22}, 1, 5512},
    };
    for (const Case& c : cases) {
        Bytes file = header() + videoTag();
        for (const std::uint8_t f : c.flags)
            file = file + audioTag(f);
        const Parsed p = parse(file);
        EXPECT_EQ(p.audioChannels, c.channels) << int(c.flags.back());
        EXPECT_EQ(p.audioFrequency, c.frequency) << int(c.flags.back());
    }
}

TEST(FLVParser, FilteredTagsMarkTheFileEncryptedAndAreNotRead)
{
    Bytes script = scriptTag("onMetaData", ecmaArray(kMetadata));
    script[0] |= 0x20;
    Bytes audio = audioTag(0x2F);
    audio[0] |= 0x20;
    const Bytes file = header() + script + audio + videoTag();
    const Parsed p = parse(file);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_TRUE(p.encrypted);
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.audioChannels, 0u);
    EXPECT_EQ(p.size, file.size());
}

TEST(FLVParser, ScriptDataTheViewCannotGiveIsPartial)
{
    // The script tag claims more data than the file holds.
    const Bytes start = header() + videoTag() + audioTag(0x2E);
    const Bytes cut = start + ByteBuilder().u8(18).be24(5000).be24(0).u8(0).be24(0).u8(2).be16(10).text("onMeta");
    const Parsed p = parse(cut);
    EXPECT_EQ(p.result, prPartial);
    EXPECT_EQ(p.size, start.size());

    // An object name longer than 1024 bytes is unreadable too, but the walk goes on.
    const Bytes longName = header() + tag(18, Bytes{2} + name(std::string(1100, 'n')) + number(1)) + videoTag();
    const Parsed q = parse(longName);
    EXPECT_EQ(q.result, prPartial);
    EXPECT_EQ(q.size, longName.size());
}

TEST(FLVParser, DeeplyNestedArraysAreRefusedQuickly)
{
    // 100,000 arrays inside one another in one script tag.
    ByteBuilder nested;
    for (int i = 0; i < 100000; ++i)
        nested.u8(8).be32(1).be16(1).text("a");
    nested.bytes(number(1));
    for (int i = 0; i < 100000; ++i)
        nested.u8(0).u8(0).u8(9);
    const Bytes value = ecmaArray({{"width", number(640)}, {"height", number(480)}, {"deep", nested}});
    const Bytes file = header() + scriptTag("onMetaData", value) + videoTag();
    const Parsed p = parse(file);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.width, 0u) << "the whole object is dropped";
    EXPECT_EQ(p.size, file.size());

    // Within the limit, nesting is fine.
    ByteBuilder shallow;
    for (std::uint32_t i = 1; i < FLVParser::kMaxNesting; ++i)
        shallow.u8(8).be32(1).be16(1).text("a");
    shallow.bytes(number(1));
    for (std::uint32_t i = 1; i < FLVParser::kMaxNesting; ++i)
        shallow.u8(0).u8(0).u8(9);
    const Bytes fine = ecmaArray({{"width", number(640)}, {"height", number(480)}, {"deep", shallow}});
    EXPECT_EQ(parse(header() + scriptTag("onMetaData", fine) + videoTag()).width, 640u);
}

TEST(FLVParser, ValuesRunningPastTheirTagAreRefused)
{
    // The array's end marker lies in the next tag: the tag's own length bounds the values.
    Bytes script = scriptTag("onMetaData", ecmaArray({{"width", number(640)}, {"height", number(480)}}));
    const std::uint32_t shorter = 11 + 13 + 5 + 8 + 9 + 7 + 9; // up to the end of "height"'s value
    script[1] = 0;
    script[2] = 0;
    script[3] = static_cast<std::uint8_t>(shorter - 11);
    const Bytes file = header() + Bytes(script.begin(), script.begin() + shorter) + ByteBuilder().be32(shorter).get() +
                       videoTag();
    const Parsed p = parse(file);
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.size, file.size());
}

TEST(FileTypeFLV, HandlerFillsTheRecord)
{
    const Bytes file = header() + scriptTag("onMetaData", ecmaArray(kMetadata)) + videoTag() + audioTag(0x2F);
    MemoryDataView view(file);
    const auto info = identifyView(view, file.size());
    EXPECT_EQ(info->fileType, 95u);
    EXPECT_EQ(info->estimatedFileSize, file.size());
    EXPECT_EQ(info->width, 1280u);
    EXPECT_EQ(info->height, 720u);
    EXPECT_TRUE(info->isPresent(fipEncrypted));
    EXPECT_FALSE(info->encrypted);
    EXPECT_EQ(info->audioChannels, 2u);
    EXPECT_EQ(info->audioFrequency, 44100u);
    EXPECT_EQ(info->videoBitRate, 781250u);
    EXPECT_EQ(info->audioBitRate, 128000u);
    EXPECT_FLOAT_EQ(info->duration, 1234.57f);
    EXPECT_FLOAT_EQ(info->videoFramesPerSecond, 29.97f);
    EXPECT_EQ(info->timeStamp, "Mon Mar 03 10:20:30 2008");

    // One tag: not a Flash video file.
    const Bytes single = header() + videoTag();
    MemoryDataView view2(single);
    EXPECT_EQ(identifyView(view2, single.size())->fileType, 0u);
}
