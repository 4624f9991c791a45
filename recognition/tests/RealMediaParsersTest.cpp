// RealMedia and RealAudio parsers and handlers on files laid out byte by byte.
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/RAParser.h"
#include "recognition/src/RMParser.h"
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

// Frames a body as id, big-endian size and a 16-bit zero. The size counts these 10 bytes too, so
// an empty body gives 10.
Bytes realMediaChunk(const char* id, const Bytes& body)
{
    return ByteBuilder().text(id).be32(static_cast<std::uint32_t>(10 + body.size())).be16(0).bytes(body);
}

// 18 bytes in all, with the chunk count in the last four, at offset 14.
Bytes fileHeader(std::uint32_t headerCount)
{
    return realMediaChunk(".RMF", ByteBuilder().be32(0).be32(headerCount));
}

// A 50-byte chunk. The first rate is 1000 above the average, so a parser that takes the wrong
// field shows up: 33041 instead of 32041.
Bytes properties(std::uint32_t averageBitRate, std::uint32_t durationMs)
{
    ByteBuilder b;
    b.be32(averageBitRate + 1000).be32(averageBitRate).be32(1024).be32(512).be32(33).be32(durationMs);
    b.be32(1000).be32(0).be32(0).be16(2).be16(3);
    return realMediaChunk("PROP", b);
}

// Carries its own bit rate, 64000, and duration, 95123, besides those of the properties chunk. The
// two strings have one-byte lengths, so the type-specific data starts at a place that depends on
// the MIME type.
Bytes mediaProperties(const std::string& mime, const Bytes& typeSpecific)
{
    ByteBuilder b;
    b.be16(0).be32(64000).be32(64000).be32(1000).be32(900).be32(0).be32(0).be32(95123);
    b.u8(12).text("Media Stream").u8(static_cast<std::uint32_t>(mime.size())).text(mime);
    b.be32(static_cast<std::uint32_t>(typeSpecific.size())).bytes(typeSpecific);
    return realMediaChunk("MDPR", b);
}

Bytes videoData(std::uint16_t width, std::uint16_t height, std::uint16_t bitCount)
{
    // The leading 34 is the length of this block including itself: 12 bytes up to the codec tag, 6
    // for the dimensions and depth, 16 of zeros.
    return ByteBuilder().be32(34).text("VIDO").text("RV20").be16(width).be16(height).be16(bitCount).fill(16, 0);
}

// The RealAudio header a stream of type "audio/x-pn-realaudio" carries.
Bytes audioData(std::uint16_t version, std::uint16_t rate, std::uint16_t channels)
{
    // 86 bytes of mostly zeros, into which the two values are written afterwards. Offset 54 holds
    // the channels in version 4 but the rate in the other layout, so reading with the wrong
    // version gives wrong values.
    Bytes b = ByteBuilder().text(".ra").u8(0xFD).be16(version).fill(80, 0);
    const std::size_t rateAt = version == 4 ? 48 : 54;
    const std::size_t channelsAt = version == 4 ? 54 : 60;
    putBE16(b, rateAt, rate);
    putBE16(b, channelsAt, channels);
    return b;
}

Bytes text16(const std::string& text)
{
    return ByteBuilder().be16(static_cast<std::uint32_t>(text.size())).text(text);
}

// The four texts stand in a fixed order, each with a two-byte length; the comment is the same for
// all tests.
Bytes content(const std::string& title, const std::string& author, const std::string& copyright)
{
    return realMediaChunk("CONT", text16(title) + text16(author) + text16(copyright) + text16("comment"));
}

// 18 bytes plus the payload.
Bytes dataChunk(std::size_t payload)
{
    return realMediaChunk("DATA", ByteBuilder().be32(3).be32(0).fill(payload, 0x5A));
}

// The size field says 20 however many entries follow. The true length is 20 plus 14 per entry, so
// a walk that trusted the size would land among the entries.
Bytes index(std::uint32_t entries, std::uint32_t next)
{
    return ByteBuilder().text("INDX").be32(20).be16(0).be32(entries).be16(0).be32(next).fill(14 * entries, 0x11);
}

struct RealMediaMeasured {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
};

// Runs one parser directly, without the identifier choosing it. By default only the size is asked
// for; the getters are read after parse has filled them.
template <class P>
RealMediaMeasured realMediaMeasure(const Bytes& bytes, std::uint32_t level = plSize)
{
    MemoryDataView view(bytes, 1);
    P parser(view);
    const EParseResult result = parser.parse(level);
    return {result, parser.getSize(), parser.getFileType()};
}

// Goes through the full identification, so the handlers that copy parser results into the FileInfo
// are covered too.
std::unique_ptr<FileInfo> realMediaIdentify(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

} // namespace

TEST(RMParser, AudioOnlyIsRmaAndAVideoStreamMakesRmv)
{
    const Bytes audioOnly = fileHeader(4) + properties(32041, 95123) + content("A title", "An author", "(c) 2006") +
                            mediaProperties("audio/x-pn-realaudio", audioData(4, 22050, 2)) + dataChunk(300);
    const auto audio = realMediaIdentify(audioOnly);
    EXPECT_EQ(audio->fileType, 65u);
    EXPECT_STREQ(getFileTypeName(audio->fileType), "RMA");
    EXPECT_EQ(audio->estimatedFileSize, audioOnly.size());
    EXPECT_EQ(audio->audioChannels, 2u);
    EXPECT_EQ(audio->audioFrequency, 22050u);
    // 95123 milliseconds are 95.123 seconds. The bit rate below must be the average from the
    // properties chunk, not the stream's 64000.
    EXPECT_FLOAT_EQ(audio->duration, 95.123f);
    EXPECT_EQ(audio->bitRate, 32041u);
    EXPECT_EQ(audio->title, "A title");
    EXPECT_EQ(audio->author, "An author");
    EXPECT_EQ(audio->copyright, "(c) 2006");
    // Without a video stream the width must be absent, not zero.
    EXPECT_FALSE(audio->isPresent(fipWidth));

    const Bytes withVideo = fileHeader(5) + properties(32041, 95123) +
                            mediaProperties("audio/x-pn-realaudio", audioData(4, 22050, 2)) +
                            mediaProperties("video/x-pn-realvideo", videoData(320, 240, 24)) + dataChunk(300);
    // One video stream is enough to change the type from 65 to 64, while the audio stream's values
    // are still kept.
    const auto video = realMediaIdentify(withVideo);
    EXPECT_EQ(video->fileType, 64u);
    EXPECT_EQ(video->width, 320u);
    EXPECT_EQ(video->height, 240u);
    EXPECT_EQ(video->bitsPerPixel, 24u);
    EXPECT_EQ(video->estimatedFileSize, withVideo.size());
    EXPECT_EQ(video->audioChannels, 2u);
}

TEST(RMParser, AudioHeadersOfVersionFiveAndTheLargestOfSeveralStreams)
{
    const Bytes file = fileHeader(5) + mediaProperties("audio/x-pn-realaudio", audioData(5, 48000, 1)) +
                       mediaProperties("audio/x-pn-realaudio", audioData(4, 8000, 6)) +
                       mediaProperties("audio/x-pn-realaudio", audioData(3, 60000, 9)) + dataChunk(10);
    MemoryDataView view(file);
    RMParser parser(view);
    // The maximum is taken for each value separately: 48000 comes from the first stream, 6
    // channels from the second. The version 3 stream holds the highest numbers, 60000 and 9, and
    // must contribute nothing.
    ASSERT_EQ(parser.parse(plMetadata | plFileType | plSize), prComplete);
    EXPECT_EQ(parser.getAudioFrequency(), 48000u);
    EXPECT_EQ(parser.getAudioChannels(), 6u);
    // The streams state a duration of their own, but it does not stand in for the missing chunk.
    EXPECT_EQ(parser.getDuration(), 0.0f) << "no properties chunk";
}

TEST(RMParser, IndexChunksAreSteppedOverByTheirEntriesOrFollowed)
{
    const Bytes head = fileHeader(4) + properties(1, 1) + dataChunk(100);
    // Next-index offset 0: 20 bytes and 14 per entry.
    const Bytes plain = head + index(3, 0) + dataChunk(10);
    // Three entries make the index 62 bytes long, and the data chunk after it is counted only if
    // the walk lands exactly on it.
    EXPECT_EQ(realMediaMeasure<RMParser>(plain).size, plain.size());

    // A next-index offset further on is followed, over whatever lies between.
    const std::uint32_t second = static_cast<std::uint32_t>(head.size() + 20 + 100);
    const Bytes linked = head + index(0, second) + Bytes(100, 0xEE) + index(2, 0);
    EXPECT_EQ(realMediaMeasure<RMParser>(linked).size, linked.size());

    // One pointing backwards is not.
    const Bytes backwards = head + index(1, 5) + dataChunk(10);
    // Offset 5 lies before the index, and going there would walk the same chunks again. The index
    // is stepped over by its 34 bytes instead.
    EXPECT_EQ(realMediaMeasure<RMParser>(backwards).size, backwards.size());
}

TEST(RMParser, WalkEndsAfterHeaderCountPlusTenChunks)
{
    Bytes file = fileHeader(0);
    for (int i = 0; i < 12; ++i)
        file = file + dataChunk(8);
    // A count of 0 allows 10 chunks of 26 bytes after the 18-byte header, 278 bytes in all; the
    // last two of the twelve stay outside.
    EXPECT_EQ(realMediaMeasure<RMParser>(file).size, fileHeader(0).size() + 10 * dataChunk(8).size());
}

TEST(RMParser, UnknownOrTooShortChunksEndTheWalk)
{
    const Bytes head = fileHeader(4) + properties(1, 1) + dataChunk(20);
    struct Case {
        const char* name;
        Bytes tail;
    };
    // The first is well formed and only its id is unknown. The other two state a size below the 10
    // bytes of a chunk head, and size 0 would never move the walk forward.
    const Case cases[] = {
        {"unknown id", realMediaChunk("RMMD", Bytes(40, 0))},
        {"size 0", ByteBuilder().text("DATA").be32(0).be16(0).fill(30, 0)},
        {"size 9", ByteBuilder().text("CONT").be32(9).be16(0).fill(30, 0)},
    };
    for (const Case& c : cases) {
        // A valid data chunk follows each tail, so a walk that skipped the bad chunk and went on
        // would measure more than the head.
        const RealMediaMeasured m = realMediaMeasure<RMParser>(head + c.tail + dataChunk(20));
        EXPECT_EQ(m.result, prComplete) << c.name;
        EXPECT_EQ(m.size, head.size()) << c.name;
    }
    // A chunk header the data cannot give ends the walk too.
    EXPECT_EQ(realMediaMeasure<RMParser>(head + Bytes{'D', 'A', 'T', 'A', 0, 0}).size, head.size());
    // A huge header count with chunks of size 0 stops at once instead of looping.
    const Bytes hostile = realMediaChunk(".RMF", ByteBuilder().be32(0).be32(0xFFFFFFFF)) +
                          ByteBuilder().text("DATA").be32(0).be16(0).get();
    // Just the 18-byte file header is counted.
    EXPECT_EQ(realMediaMeasure<RMParser>(hostile).size, 18u);
}

TEST(RMParser, ChunkCutShortFails)
{
    // The chunk head is complete and promises 50 bytes, but only 12 exist. Here the parse fails,
    // since a known chunk's content cannot be read.
    const Bytes file = fileHeader(4) + dataChunk(10) + Bytes{'P', 'R', 'O', 'P', 0, 0, 0, 50, 0, 0, 1, 2};
    EXPECT_EQ(realMediaMeasure<RMParser>(file).result, prFailed);
}

TEST(RMParser, HeaderChunkOfSixteenBytesHoldsItsCountEarlier)
{
    // The count sits at offset 12: 0 here, so ten chunks are walked. Read at offset 14 it
    // would take the next chunk's "DA" as its low half and walk them all.
    Bytes file = realMediaChunk(".RMF", ByteBuilder().be16(0).be32(0));
    ASSERT_EQ(file.size(), 16u);
    for (int i = 0; i < 12; ++i)
        file = file + dataChunk(4);
    // 16 bytes and ten chunks of 22 make 236.
    EXPECT_EQ(realMediaMeasure<RMParser>(file).size, 16 + 10 * dataChunk(4).size());
}

namespace {

Bytes text8(const std::string& text)
{
    return ByteBuilder().u8(static_cast<std::uint32_t>(text.size())).text(text);
}

// The header size stands at offset 6 and the data size at 18; the texts follow from 22.
Bytes realAudio3(std::uint16_t headerSize, std::uint32_t dataSize)
{
    Bytes b = ByteBuilder().text(".ra").u8(0xFD).be16(3).be16(headerSize).fill(10, 0).be32(dataSize);
    b = b + text8("Three") + text8("Author 3") + text8("Copy\0right") + text8("comment");
    // Zeros fill the header up to at least 70 bytes. No sound data is added, so the measured size
    // can come only from the header's fields.
    b.resize(std::max<std::size_t>(b.size(), 70), 0);
    return b;
}

// The fixed part is 56 bytes: tag at offset 8, data size at 12, rate at 48 and channels at 54.
// Another tag can be passed to make a header that must be refused.
Bytes realAudio4(std::uint32_t dataSize, const char* tag = ".ra4")
{
    Bytes b = ByteBuilder().text(".ra").u8(0xFD).be16(4).be16(0).text(tag).be32(dataSize).fill(40, 0);
    putBE16(b, 48, 22050);
    putBE16(b, 54, 1);
    return b + text8("Int4") + text8("28_8") + Bytes{0, 3, 0} + text8("Four") + text8("") + text8("(c) Four");
}

} // namespace

TEST(RAParser, VersionThreeHasSizeAndTextsButNoFormat)
{
    const Bytes file = realAudio3(0x30, 5000);
    // The header size counts from offset 8, just after its own field, so the total is 48 + 8 +
    // 5000 = 5056, far more than the bytes given.
    EXPECT_EQ(realMediaMeasure<RAParser>(file).size, 0x30u + 8 + 5000);
    const auto info = realMediaIdentify(file);
    EXPECT_EQ(info->fileType, 66u);
    EXPECT_EQ(info->estimatedFileSize, 0x30u + 8 + 5000);
    EXPECT_EQ(info->title, "Three");
    EXPECT_EQ(info->author, "Author 3");
    EXPECT_EQ(info->copyright, "Copy") << "texts end at their first zero byte";
    EXPECT_FALSE(info->isPresent(fipAudioChannels));
    EXPECT_FALSE(info->isPresent(fipAudioFrequency));
}

TEST(RAParser, VersionFourHasFormatTextsAndSize)
{
    const Bytes file = realAudio4(704468);
    const auto info = realMediaIdentify(file);
    EXPECT_EQ(info->fileType, 66u);
    // The data size is counted from offset 40, which gives 704508.
    EXPECT_EQ(info->estimatedFileSize, 704468u + 40);
    EXPECT_EQ(info->audioFrequency, 22050u);
    EXPECT_EQ(info->audioChannels, 1u);
    EXPECT_EQ(info->title, "Four");
    // An empty text leaves the property absent instead of present and blank.
    EXPECT_FALSE(info->isPresent(fipAuthor));
    EXPECT_EQ(info->copyright, "(c) Four");

    // Without plSize no size is measured.
    EXPECT_EQ(realMediaMeasure<RAParser>(file, plMetadata).size, 0u);
}

TEST(RAParser, VersionFourWithoutItsTagOrAShortHeaderFails)
{
    EXPECT_EQ(realMediaMeasure<RAParser>(realAudio4(100, ".ra5")).result, prFailed);
    // The failed parse must also leave the identifier without a type.
    EXPECT_EQ(realMediaIdentify(realAudio4(100, ".ra5"))->fileType, 0u);
    const Bytes file = realAudio4(100);
    // 50 bytes include the rate at 48 but end before the channels at 54.
    EXPECT_EQ(realMediaMeasure<RAParser>(Bytes(file.begin(), file.begin() + 50)).result, prFailed);
}
