// The TIFF structure reader on hand-made structures: headers, IFD chains, entries,
// extents, and the limits that keep hostile structures from running away.
#include "core/src/SubsetDataView.h"
#include "testsupport/LogCapture.h"
#include "recognition/src/TiffParser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/TestViews.h"
#include "recognition/tests/TiffFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

// True when a single captured line contains the text as a substring, so a message may carry a
// prefix or suffix. A text split over two lines is not found. The LogCapture has to exist before
// parse() runs.
bool tiffParserLogged(const LogCapture& log, const std::string& text)
{
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Ten SHORT entries with their values inside the entries.
std::vector<TiffEntry> tenShortEntries()
{
    std::vector<TiffEntry> entries;
    // The identifiers run from 0x100 to 0x109. Each value is a single two-byte SHORT, so nothing
    // lies outside the directory, and the ends the tests measure come from the directory alone.
    // The cast is needed because 0x100 + i is an int, which braces refuse to narrow.
    for (std::uint16_t i = 0; i < 10; ++i)
        entries.push_back({static_cast<std::uint16_t>(0x100 + i), TiffType::kShort, 1, i});
    return entries;
}

} // namespace

TEST(TiffParser, OneDirectoryWithZeroLinkEndsBehindTheLink)
{
    TiffBuilder tiff;
    tiff.header(8);
    // The directory takes 2 bytes of count, 10 entries of 12 bytes and 4 bytes of link: 8 + 2 +
    // 120 + 4 = 134.
    EXPECT_EQ(tiff.ifd(8, tenShortEntries(), 0), 134u);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);

    // The tests here tell three results apart: 0 for a parse that succeeds, 1 for a partial one
    // that keeps a tree, 2 for a failure.
    ASSERT_EQ(parser.parse(), 0u);
    ASSERT_NE(parser.getRoot(), nullptr);
    EXPECT_EQ(parser.getRoot()->getSignatureKind(), tskIntel);
    ASSERT_EQ(parser.getRoot()->getIFDCount(), 1u);
    EXPECT_EQ(parser.getRoot()->getIFD(0).getTagCount(), 10u);
    // The chain end is where the zero link begins, 8 + 2 + 120 = 130, while the data end below
    // also takes in the link's four bytes and gives 134.
    EXPECT_EQ(parser.getChainEnd(), 130u);
    EXPECT_EQ(parser.getStructureEnd(), 130u);
    EXPECT_EQ(parser.getDataEnd(), 134u);
    EXPECT_TRUE(parser.isLittleEndian());
}

TEST(TiffParser, LinkOfAllOnesEndsTheChainWithoutAChainEnd)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, tenShortEntries(), 0xFFFFFFFFu);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);

    ASSERT_EQ(parser.parse(), 0u);
    // Only the link differs from the test before. With a link other than zero no chain end is
    // recorded, so it stays 0, and the data end stops at 130, before the link.
    EXPECT_EQ(parser.getChainEnd(), 0u);
    EXPECT_EQ(parser.getDataEnd(), 130u);
}

TEST(TiffParser, LinkBackToTheFirstDirectoryIsReportedAndEndsTheChain)
{
    LogCapture log;
    TiffBuilder tiff;
    tiff.header(8);
    // One entry makes the directory 2 + 12 + 4 = 18 bytes long, so it ends at 8 + 18 = 26. That is
    // the link written into it, and the check below proves that the second directory really starts
    // there.
    const std::size_t second = tiff.ifd(8, {{0x100, TiffType::kShort, 1, 5}}, 26);
    EXPECT_EQ(second, 26u);
    tiff.ifd(26, {{0x101, TiffType::kShort, 1, 6}}, 8);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);

    // A cycle costs nothing but a log line: both directories are kept once each and the result is
    // still 0, not partial.
    EXPECT_EQ(parser.parse(), 0u);
    EXPECT_EQ(parser.getRoot()->getIFDCount(), 2u);
    EXPECT_TRUE(tiffParserLogged(log, "Already seen IFD at 0x8 - something is cyclic"));
}

TEST(TiffParser, RecognisesExactlyTheSixHeaders)
{
    struct Case {
        const char* start;
        TiffSignatureKind kind;
        bool little;
    };
    // Entries with three visible characters get their fourth byte from the literal's terminating
    // zero. MM\0\x2A holds a zero in the middle, so the view below is built with an explicit
    // length of 4; measuring the string would cut it after MM.
    const Case cases[] = {
        {"II\x2A", tskIntel, true},      {"MM\0\x2A", tskMotorola, false}, {"IIRS", tskOlympusIntel, true},
        {"IIRO", tskOlympusIntel, true}, {"MMOR", tskOlympusMotorola, false}, {"IIU", tskPanasonic, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TiffBuilder tiff(c.little);
        tiff.header(8);
        // Overwrites just the four signature bytes. The first IFD offset that header() wrote at 4
        // stays, so the order of these two calls matters.
        tiff.textAt(0, std::string_view(c.start, 4));
        tiff.ifd(8, {{0x100, TiffType::kLong, 1, 77}});
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        EXPECT_EQ(parser.getRoot()->getSignatureKind(), c.kind);
        EXPECT_EQ(parser.isLittleEndian(), c.little);
        // A LONG shows whether the byte order was really applied: read the wrong way round, 77
        // would come out as 0x4D000000.
        std::uint32_t value = 0;
        ASSERT_TRUE(parser.getRoot()->getIFD(0).getTag(0).getUnsigned(parser, value));
        EXPECT_EQ(value, 77u);
    }

    LogCapture log;
    TiffBuilder bigTiff;
    bigTiff.header(8);
    // The same layout with 0x2B in place of 0x2A. The directory behind it is sound, so the
    // signature alone makes the parse fail and leaves no root.
    bigTiff.textAt(0, std::string_view("II\x2B\0", 4));
    bigTiff.ifd(8, {{0x100, TiffType::kLong, 1, 77}});
    MemoryDataView view(bigTiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 2u);
    EXPECT_EQ(parser.getRoot(), nullptr);
    EXPECT_TRUE(tiffParserLogged(log, "Couldn't parse TIFF header"));
}

TEST(TiffParser, FirstDirectoryWithoutEntriesFailsTheSanityCheck)
{
    LogCapture log;
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {});
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 2u);
    EXPECT_TRUE(tiffParserLogged(log, "IFD at 0x8 tag count 0 failed sanity check"));
}

TEST(TiffParser, BadEntriesStayInTheTreeAndMakeThePartial)
{
    TiffBuilder tiff;
    tiff.header(8);
    // The entry of type 14 is the bad one. It stands between two good ones, so the count of 3
    // shows that reading goes on behind it and that the bad entry keeps its index.
    tiff.ifd(8, {{0x100, TiffType::kShort, 1, 1}, {0x101, 14, 1, 1}, {0x102, TiffType::kShort, 1, 8}});
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 1u);
    EXPECT_EQ(parser.getRoot()->getIFD(0).getTagCount(), 3u);

    // Every entry bad: the first IFD does not parse.
    TiffBuilder allBad;
    allBad.header(8);
    // Two ways of being bad: a type of 14 and an element count of 0. With no good entry left, the
    // result rises from partial to failure.
    allBad.ifd(8, {{0x100, 14, 1, 1}, {0x101, TiffType::kShort, 0, 1}});
    MemoryDataView badView(allBad.bytes, 1);
    TiffParser badParser(badView, 0);
    EXPECT_EQ(badParser.parse(), 2u);
}

TEST(TiffParser, EntriesRunningPastTheDataFailTheParse)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, tenShortEntries());
    // The entries start at 10 and take 12 bytes each, so four of them end at 58 and the fifth is
    // cut after two bytes. The four whole ones are not handed out: no root remains.
    tiff.bytes.resize(60); // cut inside the entries
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 2u);
    EXPECT_EQ(parser.getRoot(), nullptr);
}

TEST(TiffParser, DirectoryRightBehindTheLastStripBecomesAFurtherChain)
{
    for (const std::size_t gap : {0u, 1u}) {
        SCOPED_TRACE(gap);
        TiffBuilder tiff;
        tiff.header(8);
        tiff.ifd(8, {{TiffTagId::kStripOffsets, TiffType::kLong, 1, 200}, {TiffTagId::kStripByteCounts, TiffType::kLong, 1, 50}});
        // No link leads here; the directory can only be found by its place. The strip covers 200
        // to 250, so with gap 0 it starts exactly at the strip's end and adds 18 bytes, giving
        // 268. One byte further on it is not looked for, and the data end stays 250.
        tiff.ifd(250 + gap, {{0x100, TiffType::kShort, 1, 1}});
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        EXPECT_EQ(parser.getStripDataEnd(), 250u);
        if (gap == 0) {
            ASSERT_EQ(parser.getRoot()->getIFDCount(), 2u);
            EXPECT_EQ(parser.getRoot()->getIFD(1).getOffset(), 250u);
            EXPECT_EQ(parser.getDataEnd(), 268u);
        } else {
            EXPECT_EQ(parser.getRoot()->getIFDCount(), 1u);
            EXPECT_EQ(parser.getDataEnd(), 250u);
        }
    }
}

TEST(TiffParser, StripsWithShortValuesInsideTheirEntriesUseBothElements)
{
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little);
        TiffBuilder tiff(little);
        tiff.header(8);
        tiff.ifd(8, {{TiffTagId::kStripOffsets, TiffType::kShort, 2, 100, 300},
                     {TiffTagId::kStripByteCounts, TiffType::kShort, 2, 150, 20}});
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        // The pairs end at 100 + 150 = 250 and 300 + 20 = 320, and the larger one wins. Using the
        // first elements alone would give 250. The data itself is only 38 bytes long, so the end
        // is computed from the values without the strips being there.
        EXPECT_EQ(parser.getStripDataEnd(), 320u);
        EXPECT_EQ(parser.getImageDataEnd(), 320u);
    }
}

TEST(TiffParser, StripAndTileArraysOutsideTheirEntries)
{
    TiffBuilder tiff;
    tiff.header(8);
    // Offsets as LONG, counts as SHORT: allowed for strips, not for tiles.
    tiff.ifd(8, {{TiffTagId::kStripOffsets, TiffType::kLong, 3, 100},
                 {TiffTagId::kStripByteCounts, TiffType::kShort, 3, 120},
                 {TiffTagId::kTileOffsets, TiffType::kLong, 2, 140},
                 {TiffTagId::kTileByteCounts, TiffType::kShort, 2, 160}});
    for (std::uint32_t i = 0; i < 3; ++i) {
        tiff.u32At(100 + 4 * i, 1000 + 100 * i);
        tiff.u16At(120 + 2 * i, static_cast<std::uint16_t>(10 + i));
    }
    tiff.u32At(140, 5000);
    tiff.u32At(144, 6000);
    tiff.u16At(160, 7);
    tiff.u16At(162, 7);
    tiff.bytes.resize(200);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    ASSERT_EQ(parser.parse(), 0u);
    // The last pair decides: 1200 + 12 = 1212. The tiles would end far higher, at 6000 or more,
    // but their SHORT counts rule them out, so their end stays 0.
    EXPECT_EQ(parser.getStripDataEnd(), 1212u);
    EXPECT_EQ(parser.getTileDataEnd(), 0u);
    // The furthest outside value is the tile offsets array, 140 + 2 * 4 = 148. Tile offsets thus
    // still count towards the structure although they give no tile end.
    EXPECT_EQ(parser.getStructureEnd(), 148u); // the tile counts fit their entry
}

TEST(TiffParser, ThumbnailCountsOnlyWithBothValuesInsideTheirEntries)
{
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside);
        TiffBuilder tiff;
        tiff.header(8);
        // Two LONGs take 8 bytes and no longer fit the 4-byte value field, which turns the field
        // into an offset. The same 400 and 600 then lie at 100 and 108, yet no thumbnail end of
        // 1000 comes from them.
        const std::uint32_t count = inside ? 1 : 2;
        tiff.ifd(8, {{TiffTagId::kJpegInterchangeFormat, TiffType::kLong, count, inside ? 400u : 100u},
                     {TiffTagId::kJpegInterchangeFormatLength, TiffType::kLong, count, inside ? 600u : 108u}});
        tiff.u32At(100, 400);
        tiff.u32At(108, 600);
        tiff.bytes.resize(120);
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        EXPECT_EQ(parser.getThumbnailEnd(), inside ? 1000u : 0u);
    }
}

TEST(TiffParser, TextAndNumberReaders)
{
    TiffBuilder tiff(false);
    tiff.header(8);
    tiff.ifd(8, {{0x10F, TiffType::kAscii, 10, 100},
                 {0x110, TiffType::kShort, 3, 120},
                 {0x11A, TiffType::kRational, 1, 130},
                 {0x111, TiffType::kLong, 1, 0x01020304},
                 {0x112, TiffType::kByte, 1, 0xAB}});
    tiff.textAt(100, std::string_view("Canon\0\0\0\0\0", 10));
    tiff.u16At(120, 0x1234);
    tiff.u32At(130, 300);
    tiff.u32At(134, 7);
    tiff.bytes.resize(140);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    ASSERT_EQ(parser.parse(), 0u);
    // Tags are indexed by their order in the directory, not by identifier: 0x11A stands before
    // 0x111 here, and the indexes below follow that.
    const TiffIFD& ifd = parser.getRoot()->getIFD(0);

    std::string text = "unchanged";
    EXPECT_TRUE(ifd.getTag(0).getText(parser, 128, text));
    EXPECT_EQ(text, "Canon");
    // The limit cuts the text without making the call fail. A tag that is not text, as further
    // below, returns false and leaves the caller's string as it was.
    EXPECT_TRUE(ifd.getTag(0).getText(parser, 3, text));
    EXPECT_EQ(text, "Can");
    text = "unchanged";
    EXPECT_FALSE(ifd.getTag(1).getText(parser, 128, text));
    EXPECT_EQ(text, "unchanged");

    std::uint32_t value = 0;
    // This tag has three elements at 120; the first one is returned. The other calls cover a LONG
    // and a BYTE held inside their entries, and a RATIONAL, which is refused.
    EXPECT_TRUE(ifd.getTag(1).getUnsigned(parser, value));
    EXPECT_EQ(value, 0x1234u);
    EXPECT_TRUE(ifd.getTag(3).getUnsigned(parser, value));
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_TRUE(ifd.getTag(4).getUnsigned(parser, value));
    EXPECT_EQ(value, 0xABu);
    EXPECT_FALSE(ifd.getTag(2).getUnsigned(parser, value));
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    EXPECT_TRUE(ifd.getTag(2).getRational(parser, numerator, denominator));
    EXPECT_EQ(numerator, 300u);
    EXPECT_EQ(denominator, 7u);
    EXPECT_FALSE(ifd.getTag(1).getRational(parser, numerator, denominator));

    // A request beyond the value is refused with an exception.
    EXPECT_THROW(ifd.getTag(1).getData(4, 4, parser), Utils::DataAccessError);
    EXPECT_NE(ifd.getTag(1).getData(4, 2, parser), nullptr);
}

TEST(TiffParser, FindTagAndEnumerationFollowTheTree)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{0x100, TiffType::kShort, 1, 1}, {TiffTagId::kExifIFD, TiffType::kLong, 1, 40}}, 80);
    tiff.ifd(40, {{0x9000, TiffType::kUndefined, 4, 0x30333230}});
    tiff.ifd(80, {{0x101, TiffType::kShort, 1, 2}});
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    ASSERT_EQ(parser.parse(), 0u);
    TiffFile& root = *parser.getRoot();

    EXPECT_NE(root.findTag(0x101, false), nullptr);     // second top-level IFD
    EXPECT_EQ(root.findTag(0x9000, false), nullptr);    // inside the Exif IFD
    ASSERT_NE(root.findTag(0x9000, true), nullptr);
    // Linked directories are siblings under the root, not children of one another, so a search
    // from IFD0 does not reach 0x101 even when it descends.
    EXPECT_EQ(root.getIFD(0).findTag(0x101, true), nullptr);
    // The way up from the Exif entry is its IFD, then the pointer tag that the IFD hangs under,
    // then IFD0.
    EXPECT_EQ(root.findTag(0x9000, true)->getParent()->getParent()->getParent(), &root.getIFD(0));

    std::vector<TiffIFD*> ifds;
    // Both top-level IFDs come before the nested one, although the nested one lies between them in
    // the file: 8, 80, 40. The enumeration below goes depth first instead.
    root.collectIFDs(ifds);
    ASSERT_EQ(ifds.size(), 3u);
    EXPECT_EQ(ifds[0]->getOffset(), 8u);
    EXPECT_EQ(ifds[1]->getOffset(), 80u);
    EXPECT_EQ(ifds[2]->getOffset(), 40u);

    std::vector<TiffNode*> depthFirst;
    root.enumerate(depthFirst, true, true);
    // IFD0, its two tags with the Exif IFD and its tag right after the pointer, IFD1, its tag.
    ASSERT_EQ(depthFirst.size(), 7u);
    EXPECT_EQ(depthFirst[0], &root.getIFD(0));
    EXPECT_EQ(depthFirst[3]->getKind(), tnkIFD);
    EXPECT_EQ(static_cast<TiffIFD*>(depthFirst[3])->getOffset(), 40u);
    EXPECT_EQ(depthFirst[5], &root.getIFD(1));
}

// A strip array whose entry claims 0x7FFFFFF elements is read only as far as the file
// reaches, even through a view that would serve bytes beyond the file.
TEST(TiffParser, StripArraysAreReadOnlyAsFarAsTheFileReaches)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kStripOffsets, TiffType::kLong, kTiffMaxElements, 100},
                 {TiffTagId::kStripByteCounts, TiffType::kLong, kTiffMaxElements, 300}});
    // The 50 offsets fill 100 to 300 and the 50 counts fill 300 to 500, exactly up to the end of
    // the file. The last pair ends at 1049 + 1 = 1050.
    for (std::uint32_t i = 0; i < 50; ++i) {
        tiff.u32At(100 + 4 * i, 1000 + i);
        tiff.u32At(300 + 4 * i, 1);
    }
    const std::size_t fileSize = 500;
    tiff.bytes.resize(fileSize);
    std::vector<std::uint8_t> device = tiff.bytes;
    // The filler is not zero on purpose of the check: a count read from it would be 0x11111111 and
    // push the strip end far beyond 1050.
    device.resize(8u << 20, 0x11); // what lies behind the file on the medium
    MemoryDataView medium(device, 1);
    Utils::SubsetDataView file(medium, 0, fileSize);
    TiffParser parser(file, 0);
    ASSERT_EQ(parser.parse(), 0u);
    // The counts array ends with the file after 50 elements, so pairs 0..49 take part;
    // nothing behind the file is read.
    EXPECT_EQ(parser.getStripDataEnd(), 1050u);
    EXPECT_LT(medium.reads(), 100);
}

TEST(TiffParser, StripArraysStopAtTheFirstUnreadableElement)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kStripOffsets, TiffType::kLong, 4, 100},
                 {TiffTagId::kStripByteCounts, TiffType::kLong, 4, 200}});
    const std::uint32_t offsets[] = {1000, 5000, 900, 9000};
    for (std::uint32_t i = 0; i < 4; ++i) {
        tiff.u32At(100 + 4 * i, offsets[i]);
        tiff.u32At(200 + 4 * i, 10);
    }
    tiff.bytes.resize(300);
    // The hole covers the second offset, at 100 + 4. Only the first pair counts, 1000 + 10 = 1010;
    // skipping the hole and going on would give 9000 + 10 = 9010. The parse itself still succeeds.
    KvTest::HoleDataView view(tiff.bytes, 104, 108);
    TiffParser parser(view, 0);
    ASSERT_EQ(parser.parse(), 0u);
    EXPECT_EQ(parser.getStripDataEnd(), 1010u);
}

TEST(TiffParser, StructureAtAnOffsetBeyondFourGiB)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kStripOffsets, TiffType::kLong, 1, 200}, {TiffTagId::kStripByteCounts, TiffType::kLong, 1, 50},
                 {0x10F, TiffType::kAscii, 6, 100}});
    tiff.textAt(100, std::string_view("Canon\0", 6));
    tiff.bytes.resize(250, 0x5A);
    // Cut to 32 bits this position would become 1 GiB + 3, so the parse works only if positions
    // stay 64 bits wide. The 64-bit operand is needed as well, since 5 << 30 overflows an int.
    // Offsets and the data end stay relative to this start, hence 250 below.
    const std::uint64_t begin = (std::uint64_t{5} << 30) + 3;
    SparseDataView medium(std::uint64_t{6} << 30);
    medium.place(begin, tiff.bytes);
    TiffParser parser(medium, begin);
    ASSERT_EQ(parser.parse(), 0u);
    EXPECT_EQ(parser.getDataEnd(), 250u);
    std::string make;
    ASSERT_TRUE(parser.getRoot()->getIFD(0).getTag(2).getText(parser, 32, make));
    EXPECT_EQ(make, "Canon");
}

TEST(TiffParser, ParsesAgainFromAFreshStateAndHandsItsTreeOver)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, tenShortEntries());
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    ASSERT_EQ(parser.parse(), 0u);
    // The second run must forget the directories visited by the first, or IFD0 would count as
    // already seen. It must also replace the tree, or the root would show two IFDs.
    ASSERT_EQ(parser.parse(), 0u);
    EXPECT_EQ(parser.getRoot()->getIFDCount(), 1u);
    // Ownership moves to the caller and the parser is left without a root. The tree's structure
    // can still be walked, but readers such as getText() need a parser passed in to fetch values.
    std::unique_ptr<TiffFile> root = parser.takeRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(parser.getRoot(), nullptr);
    EXPECT_EQ(root->getIFD(0).getTagCount(), 10u);
}
