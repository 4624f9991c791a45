// Shockwave Flash parser and handler on files laid out byte by byte; compressed bodies are
// made with zlib itself.
#include "recognition/src/ContentRecognizers/ContentRecognizerShockwaveFlash.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/SWFParser.h"
#include "recognition/tests/ByteBuilder.h"
#include "recognition/tests/BytesOperators.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

using KvTest::operator+;

// The frame rectangle (twips) followed by frame rate, frame count and an End tag.
Bytes frame(std::uint32_t n, std::int64_t xMin, std::int64_t xMax, std::int64_t yMin, std::int64_t yMax)
{
    const std::uint64_t mask = n == 0 ? 0 : (std::uint64_t{1} << n) - 1;
    ByteBuilder b;
    b.bits(5, n);
    for (const std::int64_t v : {xMin, xMax, yMin, yMax})
        b.bits(n, static_cast<std::uint64_t>(v) & mask);
    b.u8(0).u8(25).u8(1).u8(0).u8(0).u8(0);
    return b;
}

Bytes plainFile(const Bytes& body, std::uint32_t lengthField)
{
    return ByteBuilder().text("FWS").u8(10).le32(lengthField).bytes(body);
}

Bytes deflated(const Bytes& data, int level = 6)
{
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
    out.resize(length);
    return out;
}

Bytes compressedFile(const Bytes& body, int level = 6)
{
    return ByteBuilder().text("CWS").u8(10).le32(static_cast<std::uint32_t>(8 + body.size())).bytes(deflated(body, level));
}

Bytes compressedWithLength(std::uint32_t lengthField, const Bytes& zlibData)
{
    return ByteBuilder().text("CWS").u8(10).le32(lengthField).bytes(zlibData);
}

Bytes swfRandomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

struct SwfParsed {
    EParseResult result;
    std::uint64_t size;
    std::uint32_t width;
    std::uint32_t height;
    bool compressed;
};

// unit 1: the view ends where the bytes end, as a device view holds whatever follows.
SwfParsed swfParse(const Bytes& bytes, std::uint32_t level = plSize)
{
    MemoryDataView view(bytes, 1);
    SWFParser parser(view, view.getExtent());
    const EParseResult result = parser.parse(level);
    return {result, parser.getSize(), parser.getWidth(), parser.getHeight(), parser.isCompressed()};
}

std::unique_ptr<FileInfo> swfIdentify(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

} // namespace

TEST(SWFParser, PlainFileIsAsLongAsItsHeaderSays)
{
    const Bytes file = plainFile(frame(15, 0, 11000, 0, 8000) + Bytes(50, 0), 12345);
    const SwfParsed p = swfParse(file, plMetadata | plSize);
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, 12345u);
    EXPECT_FALSE(p.compressed);

    const auto info = swfIdentify(file);
    EXPECT_EQ(info->fileType, 104u);
    EXPECT_EQ(info->estimatedFileSize, 12345u);
    EXPECT_EQ(info->misc1, "Uncompressed");
    EXPECT_EQ(info->width, 550u);
    EXPECT_EQ(info->height, 400u);

    // Level 2 alone checks the signature and nothing else.
    const SwfParsed typeOnly = swfParse(file, plFileType);
    EXPECT_EQ(typeOnly.result, prComplete);
    EXPECT_EQ(typeOnly.size, 0u);
    EXPECT_EQ(typeOnly.width, 0u);
}

TEST(SWFParser, FrameRectangleInPixels)
{
    struct Case {
        std::uint32_t n;
        std::int64_t xMin, xMax, yMin, yMax;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {15, 0, 11000, 0, 8000, 550, 400},
        {15, -200, 10800, 0, 8000, 550, 400},
        {15, 11000, 0, 8000, 0, 550, 400},
        // The last value sits 7 bits into its byte and is 30 bits wide: its low bits lie
        // beyond a 32-bit window.
        {30, 0, 11000, 0, 8031, 550, 401},
        {31, -1000000000, 1000000000, 0, 39, 100000000, 1},
        {0, 0, 0, 0, 0, 0, 0},
        {5, 0, 15, 0, -16, 0, 0},
    };
    for (const Case& c : cases) {
        const SwfParsed p = swfParse(plainFile(frame(c.n, c.xMin, c.xMax, c.yMin, c.yMax), 100), plMetadata);
        EXPECT_EQ(p.width, c.width) << c.n << " " << c.xMax;
        EXPECT_EQ(p.height, c.height) << c.n << " " << c.yMax;
    }
}

TEST(SWFParser, CompressedFileIsMeasuredToTheEndOfItsZlibStream)
{
    const Bytes rect = frame(15, 0, 6400, 0, 4800);
    struct Case {
        const char* name;
        Bytes body;
        int level;
    };
    const Case cases[] = {
        {"random bytes", rect + swfRandomBytes(200000, 1), 6},
        {"zeros, highly compressible", rect + Bytes(3000000, 0), 9},
        {"text", rect + Bytes(700000, 'a'), 1},
        {"stored blocks", rect + swfRandomBytes(70000, 2), 0},
        {"short body", rect + Bytes(40, 7), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = compressedFile(c.body, c.level);
        // Bytes of other files follow on a device; they are not part of this one.
        const SwfParsed p = swfParse(file + swfRandomBytes(4096, 3));
        EXPECT_EQ(p.result, prComplete);
        EXPECT_EQ(p.size, file.size());
        EXPECT_TRUE(p.compressed);

        const auto info = swfIdentify(file);
        EXPECT_EQ(info->fileType, 104u);
        EXPECT_EQ(info->estimatedFileSize, file.size());
        EXPECT_EQ(info->misc1, "Compressed");
        EXPECT_EQ(info->width, 320u);
        EXPECT_EQ(info->height, 240u);
    }
}

TEST(SWFParser, CompressedLengthFieldsOutOfRangeFail)
{
    const Bytes data = deflated(frame(15, 0, 20, 0, 20) + Bytes(100, 1));
    EXPECT_EQ(swfParse(compressedWithLength(7, data)).result, prFailed);
    EXPECT_EQ(swfParse(compressedWithLength(0, data)).result, prFailed);
    // 16: an 8-byte body, which has no room for a frame.
    EXPECT_EQ(swfParse(compressedWithLength(16, data)).result, prFailed);
    // Above 128 MiB of body.
    EXPECT_EQ(swfParse(compressedWithLength(0x8000000 + 9, data)).result, prFailed);
    EXPECT_EQ(swfParse(compressedWithLength(0xFFFFFFFF, data)).result, prFailed);
    // A plain file's length field is taken as it stands.
    EXPECT_EQ(swfParse(plainFile(Bytes(40, 0), 7)).size, 7u);
}

TEST(SWFParser, ShortBodiesEndQuicklyWhateverFollows)
{
    // Length field 17 announces a 9-byte body: it is read whole and the file ends with
    // its zlib stream, however much data follows.
    const Bytes nine = frame(4, 0, 7, 0, 7);
    ASSERT_EQ(nine.size(), 9u);
    const Bytes file = compressedWithLength(17, deflated(nine));
    const SwfParsed p = swfParse(file + Bytes(1u << 20, 0x00));
    EXPECT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, file.size());

    // A stream that ends before the announced length does not fit its header.
    const Bytes five = compressedWithLength(17, deflated(Bytes(5, 0)));
    EXPECT_EQ(swfParse(five + Bytes(1u << 20, 0x00)).result, prFailed);
    const Bytes shortOfIt = compressedWithLength(8 + 5000, deflated(Bytes(4000, 0x20)));
    EXPECT_EQ(swfParse(shortOfIt + Bytes(1u << 20, 0x00)).result, prFailed);
}

TEST(SWFParser, DamagedOrMissingCompressedDataFails)
{
    // Huffman-coded data (random bytes would be stored, where damage shows only in the
    // check value after the body).
    Bytes text;
    for (int i = 0; i < 20000; ++i)
        text.push_back(static_cast<std::uint8_t>("the quick brown fox "[i % 20] + (i / 977) % 3));
    const Bytes file = compressedFile(frame(15, 0, 20, 0, 20) + text);
    Bytes corrupt = file;
    for (std::size_t i = 100; i < 140; ++i)
        corrupt[i] ^= 0xA5;
    EXPECT_EQ(swfParse(corrupt).result, prFailed);
    EXPECT_EQ(swfParse(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2))).result, prFailed)
        << "cut short";
    Bytes badHeader = file;
    badHeader[8] = 0x00; // not a zlib header
    EXPECT_EQ(swfParse(badHeader).result, prFailed);

    for (const char* signature : {"ZWS", "FWT", "cws"}) {
        Bytes other = file;
        std::copy_n(signature, 3, other.begin());
        EXPECT_EQ(swfParse(other, plMetadata | plSize).result, prFailed) << signature;
    }
    EXPECT_EQ(swfParse(Bytes{'F', 'W', 'S', 6, 0x10, 0}).result, prFailed) << "fewer than 8 bytes";
}

TEST(SWFRecognizer, APlainFileEndsAtItsEndTagWithinTheLengthField)
{
    // Header, a rectangle of 5 bits (n = 0: one byte), frame rate and count, then tags:
    // ShowFrame (code 1), a long-form tag of 300 bytes (code 9, SetBackgroundColor), End.
    const auto plain = [](std::uint32_t lengthField, std::uint16_t secondTag) {
        Bytes b = {'F', 'W', 'S', 10, 0, 0, 0, 0, 0x00, 0x00, 0x0C, 0x01, 0x00};
        putLE32(b, 4, lengthField);
        putLE16(b, 13, 1 << 6);
        putLE16(b, 15, secondTag);
        putLE32(b, 17, 300);
        b.resize(21 + 300, 0x33);
        putLE16(b, b.size(), 0); // End
        b.resize(8192, 0xA5);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"length field at the End tag", plain(323, 9 << 6 | 0x3F), 323},
        // The header says 12,345 bytes, the tags end long before: the End tag decides.
        {"length field past the End tag", plain(12345, 9 << 6 | 0x3F), 323},
        // A tag code no Flash version defines: the file ends at the last whole tag, far
        // below the type's least size.
        {"unknown tag code", plain(12345, 700 << 6 | 0x3F), 15},
        // The long tag runs past the length field.
        {"tag past the length field", plain(200, 9 << 6 | 0x3F), 15},
    };
    for (const Case& c : cases) {
        MemoryDataView view(c.bytes);
        ContentRecognition::ContentRecognizerShockwaveFlash r(view);
        EXPECT_EQ(r.getSize(), c.size) << c.name;
    }
}
