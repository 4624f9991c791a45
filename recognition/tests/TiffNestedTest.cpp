// Structures that TIFF entries point to: sub-IFD chains, maker notes in their several
// layouts and the Exif block of an embedded JPEG; and hostile nestings of them.
#include "testsupport/LogCapture.h"
#include "recognition/src/TiffParser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/TiffFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

bool logged(const LogCapture& log, const std::string& text)
{
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

constexpr std::uint32_t kNote = 100; // where the maker notes of these fixtures begin

// IFD0 at 8 with a Make entry and a maker-note entry whose value lies at kNote.
TiffBuilder withMakerNote(bool little, std::uint32_t noteLength)
{
    TiffBuilder tiff(little);
    tiff.header(8);
    tiff.ifd(8, {{0x10F, TiffType::kAscii, 4, 0x6E6F4E}, {TiffTagId::kMakerNote, TiffType::kUndefined, noteLength, kNote}});
    return tiff;
}

const TiffTag& makerNoteTag(const TiffParser& parser)
{
    return parser.getRoot()->getIFD(0).getTag(1);
}

} // namespace

TEST(TiffMakerNote, NikonWithItsOwnHeaderBecomesANestedStructure)
{
    TiffBuilder tiff = withMakerNote(true, 64);
    tiff.textAt(kNote, std::string_view("Nikon\0\x02\x10\0\0", 10));
    TiffBuilder inner(false); // big-endian inside a little-endian file
    inner.header(8);
    inner.ifd(8, {{0x0002, TiffType::kShort, 2, 0, 200}, {0x0004, TiffType::kAscii, 8, 50}});
    inner.textAt(50, std::string_view("FINE   \0", 8));
    tiff.rawAt(kNote + 10, inner.bytes);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);

    ASSERT_EQ(parser.parse(), 0u);
    const TiffTag& note = makerNoteTag(parser);
    EXPECT_EQ(note.getIFDCount(), 0u);
    ASSERT_EQ(note.getFileCount(), 1u);
    const TiffFile& nested = note.getFile(0);
    EXPECT_EQ(nested.getSignatureKind(), tskMotorola);
    EXPECT_EQ(nested.getParent(), nullptr);
    EXPECT_EQ(nested.getBaseOffset(), kNote + 10);
    ASSERT_EQ(nested.getIFDCount(), 1u);
    EXPECT_EQ(nested.getIFD(0).getAbsoluteOffset(), kNote + 18);
    // Values of the nested structure are read through the outer parser.
    std::string quality;
    ASSERT_TRUE(nested.getIFD(0).getTag(1).getText(parser, 16, quality));
    EXPECT_EQ(quality, "FINE   ");
    EXPECT_EQ(parser.getStructureEnd(), kNote + 10 + 58);
}

TEST(TiffMakerNote, NikonWithoutHeaderIsAnIFDOfTheEnclosingStructure)
{
    TiffBuilder tiff = withMakerNote(true, 64);
    tiff.textAt(kNote, std::string_view("Nikon\0\x01\0", 8));
    tiff.ifd(kNote + 8, {{0x0003, TiffType::kAscii, 6, 180}});
    tiff.textAt(180, std::string_view("COLOR\0", 6));
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);

    ASSERT_EQ(parser.parse(), 0u);
    const TiffTag& note = makerNoteTag(parser);
    EXPECT_EQ(note.getFileCount(), 0u);
    ASSERT_EQ(note.getIFDCount(), 1u);
    EXPECT_EQ(note.getIFD(0).getOffset(), kNote + 8);
    std::string mode;
    ASSERT_TRUE(note.getIFD(0).getTag(0).getText(parser, 16, mode));
    EXPECT_EQ(mode, "COLOR");
}

TEST(TiffMakerNote, OlympusIsAHeaderlessStructureInTheFilesByteOrder)
{
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little);
        TiffBuilder tiff = withMakerNote(little, 64);
        // The note: its IFD at 12, value offsets counting from the note's start.
        TiffBuilder body(little);
        body.textAt(0, std::string_view("OLYMPUS\0II\x03\0", 12));
        body.ifd(12, {{0x0200, TiffType::kLong, 3, 40}});
        body.u32At(40, 1);
        body.bytes.resize(64);
        tiff.rawAt(kNote, body.bytes);
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);

        ASSERT_EQ(parser.parse(), 0u);
        const TiffTag& note = makerNoteTag(parser);
        ASSERT_EQ(note.getFileCount(), 1u);
        const TiffFile& nested = note.getFile(0);
        EXPECT_EQ(nested.getSignatureKind(), tskHeaderless);
        EXPECT_EQ(nested.isLittleEndian(), little);
        EXPECT_EQ(nested.getBaseOffset(), kNote);
        ASSERT_EQ(nested.getIFDCount(), 1u);
        EXPECT_EQ(nested.getIFD(0).getTag(0).getAbsoluteValueOffset(), kNote + 40);
    }
}

TEST(TiffMakerNote, LayoutsAtAFixedDistance)
{
    struct Case {
        const char* name;
        std::string_view start;
        std::uint32_t distance;
    };
    const Case cases[] = {
        {"OLYMP", std::string_view("OLYMP\0\x01\0", 8), 8},
        {"EPSON", std::string_view("EPSON\0\x01\0", 8), 8},
        {"AOC", std::string_view("AOC\0II", 6), 6},
        {"SONY", std::string_view("SONY DSC \0\0\0", 12), 12},
        {"Panasonic", std::string_view("Panasonic\0\0\0", 12), 12},
        {"bare", std::string_view(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder tiff = withMakerNote(true, 64);
        tiff.ifd(kNote + c.distance, {{0x0001, TiffType::kShort, 1, 3}});
        if (!c.start.empty())
            tiff.textAt(kNote, c.start);
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        const TiffTag& note = makerNoteTag(parser);
        ASSERT_EQ(note.getIFDCount(), 1u);
        EXPECT_EQ(note.getIFD(0).getOffset(), kNote + c.distance);
    }
}

TEST(TiffMakerNote, FujifilmIsNotReadAndUnknownNotesAreReported)
{
    {
        LogCapture log;
        TiffBuilder tiff = withMakerNote(true, 64);
        tiff.textAt(kNote, std::string_view("FUJIFILM\x0C\0\0\0", 12));
        tiff.ifd(kNote, {{0x0001, TiffType::kShort, 1, 3}}); // would pass as a bare IFD
        tiff.textAt(kNote, std::string_view("FUJIFILM", 8));
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        ASSERT_EQ(parser.parse(), 0u);
        EXPECT_EQ(makerNoteTag(parser).getIFDCount(), 0u);
        EXPECT_EQ(makerNoteTag(parser).getFileCount(), 0u);
        EXPECT_FALSE(logged(log, "MakerNote"));
    }
    {
        LogCapture log;
        TiffBuilder tiff = withMakerNote(true, 64);
        tiff.bytes.resize(kNote + 64, 0);
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        EXPECT_EQ(parser.parse(), 0u);
        EXPECT_TRUE(logged(log, "Unsupported MakerNote: \\x00\\x00\\x00\\x00\\x00\\x00"));
    }
}

TEST(TiffMakerNote, UnreadableStartFailsTheWholeParse)
{
    TiffBuilder tiff = withMakerNote(true, 64);
    tiff.bytes.resize(kNote + 6);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 2u);
}

TEST(TiffSubIFDs, AtMost256OffsetsOfAPointerAreFollowed)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kSubIFDs, TiffType::kLong, 300, 100}});
    const std::uint32_t first = 100 + 300 * 4;
    for (std::uint32_t i = 0; i < 300; ++i) {
        const std::uint32_t at = first + i * 18;
        tiff.u32At(100 + 4 * i, at);
        tiff.ifd(at, {{0x00FE, TiffType::kLong, 1, i}});
    }
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    ASSERT_EQ(parser.parse(), 0u);
    const TiffTag& subIFDs = parser.getRoot()->getIFD(0).getTag(0);
    ASSERT_EQ(subIFDs.getIFDCount(), 256u);
    EXPECT_EQ(subIFDs.getIFD(255).getOffset(), first + 255 * 18);
}

TEST(TiffSubIFDs, PointerToAnIFDAlreadyReadIsSkipped)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{0x100, TiffType::kShort, 1, 1}, {TiffTagId::kExifIFD, TiffType::kLong, 1, 8}});
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 1u);
    EXPECT_EQ(parser.getRoot()->getIFD(0).getTag(1).getIFDCount(), 0u);
}

TEST(TiffSubIFDs, PrivatePointerIsCheckedFirstOthersAreEntered)
{
    // The pointer leads to an entry count of 5 whose entries run past the data.
    for (const std::uint16_t id : {TiffTagId::kPrivateIFD, TiffTagId::kExifIFD}) {
        SCOPED_TRACE(id);
        TiffBuilder tiff;
        tiff.header(8);
        tiff.ifd(8, {{0x100, TiffType::kShort, 1, 1}, {id, TiffType::kLong, 1, 40}});
        tiff.u16At(40, 5);
        tiff.bytes.resize(50);
        MemoryDataView view(tiff.bytes, 1);
        TiffParser parser(view, 0);
        if (id == TiffTagId::kPrivateIFD) {
            EXPECT_EQ(parser.parse(), 1u);
            EXPECT_EQ(parser.getRoot()->getIFD(0).getTag(1).getIFDCount(), 0u);
        } else {
            EXPECT_EQ(parser.parse(), 2u);
        }
    }
}

TEST(TiffEmbeddedExif, ExifOfAnEmbeddedJpegHangsUnderItsTag)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kEmbeddedJpeg, TiffType::kUndefined, 200, 100}});
    tiff.rawAt(100, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40});
    tiff.textAt(106, std::string_view("Exif\0\0", 6));
    TiffBuilder exif(false);
    exif.header(8);
    exif.ifd(8, {{0x110, TiffType::kAscii, 8, 26}});
    exif.textAt(26, std::string_view("DMC-GH1\0", 8));
    tiff.rawAt(112, exif.bytes);
    tiff.bytes.resize(300);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);

    ASSERT_EQ(parser.parse(), 0u);
    const TiffTag& jpeg = parser.getRoot()->getIFD(0).getTag(0);
    ASSERT_EQ(jpeg.getFileCount(), 1u);
    EXPECT_EQ(jpeg.getFile(0).getBaseOffset(), 112u);
    EXPECT_EQ(jpeg.getFile(0).getSignatureKind(), tskMotorola);
    std::string model;
    ASSERT_NE(parser.getRoot()->findTag(0x110, true), nullptr);
    ASSERT_TRUE(parser.getRoot()->findTag(0x110, true)->getText(parser, 16, model));
    EXPECT_EQ(model, "DMC-GH1");

    // Not an Exif JPEG: nothing hangs under the tag, and nothing fails.
    tiff.textAt(106, "JFIF");
    MemoryDataView plain(tiff.bytes, 1);
    TiffParser plainParser(plain, 0);
    ASSERT_EQ(plainParser.parse(), 0u);
    EXPECT_EQ(plainParser.getRoot()->getIFD(0).getTag(0).getFileCount(), 0u);
}

// An Olympus maker note whose own IFD has a maker note pointing back at the start of the
// same note. Each nested parser shares the visited IFDs of the whole parse, so the second
// visit finds the note's IFD read already and ends.
TEST(TiffHostile, MakerNotePointingAtItselfEnds)
{
    TiffBuilder tiff = withMakerNote(true, 64);
    tiff.textAt(kNote, std::string_view("OLYMPUS\0II\x03\0", 12));
    tiff.ifd(kNote + 12, {{TiffTagId::kMakerNote, TiffType::kUndefined, 64, 0}});
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);

    EXPECT_NE(parser.parse(), 2u);
    const TiffTag& note = makerNoteTag(parser);
    ASSERT_EQ(note.getFileCount(), 1u);
    const TiffTag& inner = note.getFile(0).getIFD(0).getTag(0);
    EXPECT_EQ(inner.getFileCount(), 0u);
    EXPECT_EQ(inner.getIFDCount(), 0u);
}

// A Nikon maker note whose nested structure holds a maker note that again holds one, 40
// deep; each lies further on, so without a limit the nesting would go on to the end.
TEST(TiffHostile, DeeplyNestedMakerNotesStopAtTheDepthLimit)
{
    TiffBuilder tiff = withMakerNote(false, 64);
    std::size_t at = kNote;
    const int levels = 40;
    for (int i = 0; i < levels; ++i) {
        // "Nikon" header, then a TIFF header at +10 whose IFD at 8 holds the next note at 30.
        tiff.textAt(at, std::string_view("Nikon\0\x02\x10\0\0", 10));
        tiff.header(8, at + 10);
        tiff.ifd(at + 18, {{TiffTagId::kMakerNote, TiffType::kUndefined, 64, 30}});
        at += 10 + 30;
    }
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 1u);
    EXPECT_LE(deepestIFD(*parser.getRoot()), TiffParser::kMaxDepth);
    EXPECT_GE(deepestIFD(*parser.getRoot()), TiffParser::kMaxDepth - 1);
}

TEST(TiffHostile, DeepSubIFDChainsStopAtTheDepthLimit)
{
    TiffBuilder tiff;
    tiff.header(8);
    const int levels = 200;
    for (int i = 0; i < levels; ++i) {
        const auto at = static_cast<std::uint32_t>(8 + 18 * i);
        tiff.ifd(at, {{TiffTagId::kSubIFDs, TiffType::kIfd, 1, at + 18}});
    }
    tiff.ifd(8 + 18 * levels, {{0x100, TiffType::kShort, 1, 1}});
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 1u);
    EXPECT_EQ(deepestIFD(*parser.getRoot()), TiffParser::kMaxDepth);
}

// 256 sub-IFDs of 1023 entries each: reading all, and processing every IFD again after
// each further chain of the same pointer, would take billions of steps. The budget ends
// the parse as partial with the tree read so far.
TEST(TiffHostile, VisitBudgetEndsAnExplodingStructure)
{
    TiffBuilder tiff;
    tiff.header(8);
    tiff.ifd(8, {{TiffTagId::kSubIFDs, TiffType::kLong, 256, 100}});
    const std::uint32_t ifdSize = 2 + 12 * kTiffMaxEntries + 4;
    const std::uint32_t first = 100 + 256 * 4;
    std::vector<TiffEntry> entries(kTiffMaxEntries, TiffEntry{0x100, TiffType::kShort, 1, 1});
    for (std::uint32_t i = 0; i < 256; ++i) {
        tiff.u32At(100 + 4 * i, first + i * ifdSize);
        tiff.ifd(first + i * ifdSize, entries);
    }
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 1u);
    EXPECT_LE(countTags(*parser.getRoot()), TiffParser::kMaxVisits);
    EXPECT_GT(parser.getRoot()->getIFD(0).getTag(0).getIFDCount(), 10u);
}

TEST(TiffHostile, DirectoriesLaidEndToEndWithoutLinksAreBounded)
{
    // Each IFD begins where the one before ends, over the place of its link: the link
    // reads as an offset far outside the data, and every pass of the reader finds one
    // more directory right behind the known ones, up to its limit of further chains.
    TiffBuilder tiff;
    tiff.header(8);
    const std::uint32_t count = TiffParser::kMaxTrailingChains + 50;
    for (std::uint32_t i = 0; i < count; ++i)
        tiff.ifd(8 + 14 * i, {{0x100, TiffType::kShort, 1, 1}}, 0xFFFFFFFFu);
    MemoryDataView view(tiff.bytes, 1);
    TiffParser parser(view, 0);
    EXPECT_EQ(parser.parse(), 0u);
    EXPECT_EQ(parser.getRoot()->getIFDCount(), TiffParser::kMaxTrailingChains + 1);
}
