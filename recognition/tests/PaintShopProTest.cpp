// Paint Shop Pro images: the block walk of the parser, the handler's record and the
// recognizer's length.
#include "testsupport/LogCapture.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPaintShopPro.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypePSP.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/PSPParser.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes pspStart()
{
    Bytes b;
    putText(b, 0, "Paint Shop Pro Image File\n");
    b.push_back(0x1A);
    b.resize(32, 0);
    putLE16(b, 32, 5);
    putLE16(b, 34, 0);
    return b;
}

// A block with the 14-byte header: both lengths count from byte 10 of the header.
void block14(Bytes& b, std::uint16_t type, const Bytes& payload)
{
    const std::size_t at = b.size();
    putText(b, at, "~BK");
    b.push_back(0);
    putLE16(b, at + 4, type);
    putLE32(b, at + 6, static_cast<std::uint32_t>(4 + payload.size()));
    putLE32(b, at + 10, static_cast<std::uint32_t>(4 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

// A block with the 10-byte header, its payload right after the length.
void block10(Bytes& b, std::uint16_t type, const Bytes& payload)
{
    const std::size_t at = b.size();
    putText(b, at, "~BK");
    b.push_back(0);
    putLE16(b, at + 4, type);
    putLE32(b, at + 6, static_cast<std::uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

Bytes imageAttributes(std::uint32_t width, std::uint32_t height, std::uint16_t depth)
{
    Bytes a(38, 0);
    putLE32(a, 0, width);
    putLE32(a, 4, height);
    putLE16(a, 19, depth);
    return a;
}

void field(Bytes& b, std::uint16_t type, const Bytes& data)
{
    const std::size_t at = b.size();
    putText(b, at, "~FL");
    b.push_back(0);
    putLE16(b, at + 4, type);
    putLE32(b, at + 6, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes seconds(std::uint32_t value)
{
    Bytes b;
    putLE32(b, 0, value);
    return b;
}

} // namespace

TEST(PSPParser, WalksBlocksOfBothHeaderLayoutsAndReadsAttributesAndCreator)
{
    Bytes b = pspStart();
    Bytes attributes = imageAttributes(640, 480, 24);
    block14(b, 0, attributes); // at 36, 56 bytes
    Bytes creator;
    field(creator, 0, text(std::string("A title\0junk", 12)));
    field(creator, 1, seconds(1000000000));
    field(creator, 2, seconds(1000003600));
    field(creator, 3, text("An artist"));
    field(creator, 4, text("(c) Someone"));
    field(creator, 5, text("Words"));
    field(creator, 9, text("skipped"));
    block10(b, 1, creator);
    block10(b, 7, text("~FL")); // its payload begins with "~", so it is read as a short header too
    const std::size_t end = b.size();
    b.resize(end + 300, 0);

    MemoryDataView view(b);
    PSPParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), end);
    EXPECT_EQ(parser.getFileType(), 102u);
    EXPECT_EQ(parser.getWidth(), 640u);
    EXPECT_EQ(parser.getHeight(), 480u);
    EXPECT_EQ(parser.getBitsPerPixel(), 24u);
    EXPECT_EQ(parser.getTitle(), "A title");
    EXPECT_EQ(parser.getArtist(), "An artist");
    EXPECT_EQ(parser.getCopyright(), "(c) Someone");
    EXPECT_EQ(parser.getDescription(), "Words");
    EXPECT_EQ(parser.getCreationTime(), 1000000000ull * 1000000);
    EXPECT_EQ(parser.getModificationTime(), 1000003600ull * 1000000);

    // Parsing again gives the same, not texts left over from before.
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getTitle(), "A title");
}

TEST(PSPParser, BlockLengthRules)
{
    {
        // 14-byte layout, lengths 0x2000 and 0x1000: the larger moves the walk.
        Bytes b = pspStart();
        putText(b, 36, "~BK");
        putLE16(b, 40, 9);
        putLE32(b, 42, 0x2000);
        putLE32(b, 46, 0x1000);
        b.resize(36 + 10 + 0x2000, 0x33);
        putText(b, 36 + 10 + 0x2000, "~BK");
        b.resize(b.size() + 11, 0); // a block of length 0 ends the walk at its header
        MemoryDataView view(b);
        PSPParser parser(view);
        ASSERT_EQ(parser.parse(7), prComplete);
        EXPECT_EQ(parser.getSize(), 36u + 10 + 0x2000);
    }
    {
        // Byte 10 is "~" and the second length reads 0x004B427E: the next block follows.
        Bytes b = pspStart();
        putText(b, 36, "~BK");
        putLE16(b, 40, 9);
        putLE32(b, 42, 4);
        putText(b, 46, "~BK");
        b.push_back(0);
        b.resize(36 + 14 + 200, 0);
        MemoryDataView view(b);
        PSPParser parser(view);
        ASSERT_EQ(parser.parse(7), prComplete);
        EXPECT_EQ(parser.getSize(), 36u + 10 + 4);
    }
    {
        // A header that the view does not hold ends the walk where it would begin.
        Bytes b = pspStart();
        block14(b, 9, Bytes(20, 0x44));
        const std::size_t end = b.size();
        putText(b, end, "~BK");
        MemoryDataView view(b, 1);
        PSPParser parser(view);
        ASSERT_EQ(parser.parse(7), prComplete);
        EXPECT_EQ(parser.getSize(), end);
    }
}

TEST(PSPParser, FailsOnlyForSignatureShortViewsAndMissingAttributes)
{
    Bytes spaced = pspStart();
    spaced[25] = ' ';
    Bytes shortView = pspStart();
    shortView.resize(35);
    // An image attributes block whose 38 bytes are not all there.
    Bytes attributesMissing = pspStart();
    block14(attributesMissing, 0, Bytes(10, 0));
    const Bytes cases[] = {spaced, shortView, attributesMissing};
    for (const Bytes& c : cases) {
        MemoryDataView view(c, 1);
        PSPParser parser(view);
        EXPECT_EQ(parser.parse(7), prFailed);
    }
    // The signature alone, with nothing after it, is an image without blocks.
    MemoryDataView bare(pspStart(), 1);
    PSPParser parser(bare);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), 36u);
}

TEST(PSPParser, FieldsPastTheRangeAreLeftUnset)
{
    Bytes creator;
    field(creator, 5, text("kept"));
    const std::size_t titleAt = creator.size();
    field(creator, 0, text("this title claims more than there is"));
    putLE32(creator, titleAt + 6, 0x7FFFFFF0);
    Bytes b = pspStart();
    block10(b, 1, creator);
    MemoryDataView view(b, 1);
    PSPParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getDescription(), "kept");
    EXPECT_TRUE(parser.getTitle().empty());
}

TEST(PSPParser, LogsEveryBlockInHexadecimal)
{
    LogCapture capture;
    Bytes b = pspStart();
    block14(b, 0, imageAttributes(1, 1, 8));
    b.resize(b.size() + 14, 0);
    MemoryDataView view(b);
    PSPParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_NE(capture.lines()[0].find("At 0x24 BlockType 0x0 IDCL 0x2a TBL 0x2a"), std::string::npos)
        << capture.lines()[0];
}

TEST(PSPHandler, FillsTheRecord)
{
    Bytes b = pspStart();
    block14(b, 0, imageAttributes(0, 480, 8));
    Bytes creator;
    field(creator, 1, seconds(1000000000));
    field(creator, 2, seconds(1200000000));
    block10(b, 1, creator);
    const std::size_t end = b.size();
    b.resize(end + 100, 0);

    MemoryDataView view(b);
    const auto info = identifyView(view, b.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "PSP");
    EXPECT_EQ(info->formatProperty(fipByteOrder), "LSB");
    EXPECT_EQ(info->estimatedFileSize, end);
    EXPECT_FALSE(info->isPresent(fipWidth)); // 0 is not stored
    EXPECT_EQ(info->formatProperty(fipHeight), "480");
    EXPECT_FALSE(info->isPresent(fipResolution));
    EXPECT_EQ(info->formatProperty(fipBitsPerPixel), "8");
    EXPECT_EQ(info->formatProperty(fipTimeStamp), "2001/09/09 01:46:40"); // the creation date wins
    EXPECT_FALSE(info->isPresent(fipTitle));

    // Without a creation date the modification date is taken.
    Bytes modified = pspStart();
    Bytes onlyModified;
    field(onlyModified, 1, seconds(0));
    field(onlyModified, 2, seconds(1200000000));
    block10(modified, 1, onlyModified);
    MemoryDataView modifiedView(modified);
    EXPECT_EQ(identifyView(modifiedView, modified.size())->formatProperty(fipTimeStamp), "2008/01/10 21:20:00");
}

TEST(PSPRecognizer, MeasuresTheChainAndStopsBeyondTheTypesMaximum)
{
    Bytes b = pspStart();
    block14(b, 0, imageAttributes(8, 8, 24));
    block14(b, 5, Bytes(1000, 0x55));
    const std::size_t end = b.size();
    b.resize(end + 5000, 0x7E);
    MemoryDataView view(b);
    ContentRecognition::ContentRecognizerPaintShopPro r(view);
    EXPECT_EQ(r.getSize(), end);
    EXPECT_EQ(r.getFileType(), 102u);

    // The walk does not look beyond the end of the range its parser is given: a chain
    // that goes on is measured to the first header past the range.
    Bytes longChain = pspStart();
    for (int i = 0; i < 1000; ++i)
        block14(longChain, 9, Bytes(6, 0));
    MemoryDataView longView(longChain);
    PSPParser limited(longView, 0, 36 + 20 * 100 + 14);
    ASSERT_EQ(limited.parse(7), prComplete);
    EXPECT_EQ(limited.getSize(), 36u + 20 * 101);
}
