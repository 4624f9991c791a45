// The JPEG marker walk on hand-made streams: lengths, types, truncations, and the bounds
// that keep a broken picture on a large medium from reading the whole medium.
#include "testsupport/LogCapture.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/tests/JpegFixture.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/TestViews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

// Matches a part of a line, so whatever else the logger puts on the line does not matter.
bool logged(const LogCapture& log, const std::string& text)
{
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// SOI, tables, a 3-component frame of 320 x 200 and a scan with some coded data.
JpegBuilder picture(const std::vector<std::uint8_t>& entropy = {0x12, 0x34, 0xFF, 0x00, 0x56})
{
    JpegBuilder jpeg;
    jpeg.soi().dqt().sof(0xC0, 320, 200, 3).dht().sos().raw(entropy).eoi();
    return jpeg;
}

// Holds the results by value, since the view and the parser they come from end with parseBytes.
struct Parsed {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
};

Parsed parseBytes(const std::vector<std::uint8_t>& bytes)
{
    MemoryDataView view(bytes, 1);
    JPEGParser parser(view);
    // The parse has to run before the getters are read. They are read after a failed parse too,
    // which lets the truncation test check the size that is left behind.
    const EParseResult result = parser.parse(plSize | plFileType | plMetadata);
    return {result, parser.getSize(), parser.getFileType()};
}

} // namespace

TEST(JPEGParser, MeasuresToTheEndOfTheMainImageNotOfItsThumbnail)
{
    // The thumbnail is a whole JPEG with its own SOI, frame and EOI. It sits inside the Exif
    // segment, so a plain search for the first FF D9 would stop there; the walk has to step over
    // the segment by its length.
    JpegBuilder thumbnail = picture();
    JpegBuilder jpeg;
    // The main frame is 4000 x 3000 and the thumbnail's 320 x 200, so dimensions taken from the
    // wrong frame show up below.
    jpeg.soi().exif(thumbnail.bytes).dqt().sof(0xC2, 4000, 3000, 3).dht().sos().raw({1, 2, 3}).eoi();
    MemoryDataView view(jpeg.bytes, 1);
    JPEGParser parser(view);

    ASSERT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getSize(), jpeg.size());
    EXPECT_EQ(parser.getFileType(), FileInf::ftExifJPEG);
    // Segment positions count from the start of the picture: the Exif marker stands right behind
    // the two SOI bytes.
    EXPECT_EQ(parser.getExifSegment(), 2u);
    EXPECT_EQ(parser.getWidth(), 4000u);
    EXPECT_EQ(parser.getHeight(), 3000u);
    // Three components of 8 bits each.
    EXPECT_EQ(parser.getBitsPerPixel(), 24u);

    // Parsing again gives the same from a fresh start.
    ASSERT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getSize(), jpeg.size());
}

TEST(JPEGParser, FillBytesBeforeAMarkerAreSkipped)
{
    JpegBuilder jpeg;
    jpeg.soi().dqt().raw({0xFF, 0xFF}).dht().sof(0xC0, 8, 8, 1).sos().raw({0x01}).eoi();
    // The DHT now reads FF FF FF C4.
    const Parsed parsed = parseBytes(jpeg.bytes);
    EXPECT_EQ(parsed.result, prComplete);
    // The skipped fill bytes still count towards the size.
    EXPECT_EQ(parsed.size, jpeg.size());
}

TEST(JPEGParser, EntropyDataContinuesPastStuffingRestartsAndFillBytes)
{
    // RST0 and RST7 are the two ends of the restart range. In the second row they stand back to
    // back with no data between them, and neither may end the scan.
    const std::vector<std::uint8_t> cases[] = {
        {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56},
        {0xFF, 0xD0, 0xFF, 0xD7, 0xFF, 0x00},
        {0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x34}, // fill bytes, then stuffing
    };
    for (const auto& entropy : cases) {
        JpegBuilder jpeg = picture(entropy);
        const Parsed parsed = parseBytes(jpeg.bytes);
        EXPECT_EQ(parsed.result, prComplete);
        EXPECT_EQ(parsed.size, jpeg.size());
    }
}

// Fill bytes may stand in front of any marker, the EOI behind the coded data included:
// FF FF D9 ends the picture (a trail camera writes its pictures that way).
TEST(JPEGParser, FillBytesInFrontOfTheEndOfImage)
{
    for (const std::size_t fills : {1u, 2u, 5u}) {
        JpegBuilder jpeg;
        jpeg.soi().sof(0xC0, 8, 8, 1).sos().raw({0x01, 0x02, 0x03});
        for (std::size_t i = 0; i < fills; ++i)
            jpeg.raw({0xFF});
        jpeg.eoi();
        // Taken before the trailing bytes are added. A parser that missed the first EOI would find
        // the one in the trail and report three bytes more.
        const std::size_t end = jpeg.size();
        jpeg.raw({0x12, 0xFF, 0xD9}); // what follows on the medium
        const Parsed parsed = parseBytes(jpeg.bytes);
        EXPECT_EQ(parsed.result, prComplete);
        EXPECT_EQ(parsed.size, end);
    }
}

TEST(JPEGParser, FileTypeFollowsTheApplicationSegments)
{
    struct Case {
        const char* name;
        std::vector<char> segments;
        FileTypeId type;
    };
    // Order matters for MPF: behind the Exif segment it makes the file an MPO, in front of it the
    // type stays Exif. JFIF decides the type only when it stands alone, wherever it comes in the
    // other rows.
    const Case cases[] = {
        {"none", {}, FileInf::ftGenericJPEG},
        {"JFIF", {'J'}, FileInf::ftJFIFJPEG},
        {"JFIF Exif", {'J', 'E'}, FileInf::ftExifJPEG},
        {"Exif JFIF", {'E', 'J'}, FileInf::ftExifJPEG},
        {"JFIF Exif MPF", {'J', 'E', 'M'}, FileInf::ftMPO},
        {"MPF Exif", {'M', 'E'}, FileInf::ftExifJPEG},
        {"Exif MPF JFIF", {'E', 'M', 'J'}, FileInf::ftMPO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegBuilder jpeg;
        jpeg.soi();
        for (const char s : c.segments) {
            if (s == 'J')
                jpeg.jfif();
            else if (s == 'E')
                jpeg.exif();
            else
                jpeg.mpf();
        }
        jpeg.sof(0xC0, 16, 16, 3).sos().raw({0x55}).eoi();
        MemoryDataView view(jpeg.bytes, 1);
        JPEGParser parser(view);
        ASSERT_EQ(parser.parse(plSize | plFileType), prComplete);
        EXPECT_EQ(parser.getFileType(), c.type);
        // A segment position of 0 means that the segment was not found. No real segment can have
        // it here, because the SOI occupies offset 0.
        EXPECT_EQ(parser.getJfifSegment() != 0, std::count(c.segments.begin(), c.segments.end(), 'J') != 0);
        EXPECT_EQ(parser.getMpfSegment() != 0, std::count(c.segments.begin(), c.segments.end(), 'M') != 0);
    }
}

TEST(JPEGParser, TruncatedStreams)
{
    JpegBuilder head;
    head.soi().dqt();
    // The offset at which the next segment's marker begins; the cuts below count from it.
    const std::size_t afterTables = head.size();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        EParseResult result;
    };
    // Takes the builder by value, so shortening it leaves the caller's picture whole for other
    // rows. The append helper does the same.
    auto cut = [](JpegBuilder jpeg, std::size_t size) {
        jpeg.bytes.resize(size);
        return jpeg.bytes;
    };
    auto append = [](JpegBuilder jpeg, std::initializer_list<std::uint8_t> tail) {
        jpeg.raw(tail);
        return jpeg.bytes;
    };
    // Six coded bytes and a two-byte EOI end this picture, so cutting four bytes removes the EOI
    // and the last two coded bytes.
    JpegBuilder full = picture({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    JpegBuilder withComment = head;
    withComment.segment(0xFE, "a comment", 20);
    JpegBuilder withApp0 = head;
    withApp0.jfif();
    JpegBuilder withApp1 = head;
    withApp1.exif();
    JpegBuilder withFrame = head;
    withFrame.sof(0xC0, 64, 64, 3);
    JpegBuilder ffAtTheEnd;
    // A final FF in coded data could begin a stuffed byte, a marker or a run of fill bytes, and
    // nothing follows to tell which.
    ffAtTheEnd.soi().sof(0xC0, 8, 8, 1).sos().raw({0x12, 0x34, 0xFF});

    // Running out in data that is merely passed over gives prPartial; running out in fields that
    // must be read gives prFailed. The frame row keeps 9 bytes: marker, length, precision, height
    // and width, but not the component count. A lone FF is partial where a marker is expected but
    // a failure at the end of coded data.
    const Case cases[] = {
        {"inside the entropy-coded data", cut(full, full.size() - 4), prPartial},
        {"inside a skipped segment's data", cut(withComment, withComment.size() - 5), prPartial},
        {"inside a marker's two bytes", append(withComment, {0xFF}), prPartial},
        {"inside a segment's length field", append(head, {0xFF, 0xFE, 0x00}), prFailed},
        {"within the first 8 bytes of APP0", cut(withApp0, afterTables + 7), prFailed},
        {"within the first 8 bytes of APP1", cut(withApp1, afterTables + 6), prFailed},
        {"within the first 10 bytes of a frame header", cut(withFrame, afterTables + 9), prFailed},
        {"last byte an FF found in the entropy-coded data", ffAtTheEnd.bytes, prFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parseBytes(c.bytes);
        EXPECT_EQ(parsed.result, c.result);
        // A partial result reports no size either, so callers cannot take the bytes seen so far
        // for a length.
        EXPECT_EQ(parsed.size, 0u);
    }
}

TEST(JPEGParser, UnexpectedMarkersFail)
{
    // Must exist before the parse whose messages it is to collect.
    LogCapture log;
    JpegBuilder jpeg;
    jpeg.soi().segment(0xCC, {0x00, 0x10}); // DAC: arithmetic coding conditioning
    const Parsed parsed = parseBytes(jpeg.bytes);
    EXPECT_EQ(parsed.result, prFailed);
    // The reported position is 0x2 because the marker directly follows the SOI.
    EXPECT_TRUE(logged(log, "Unexpected/Unhandled marker DAC (CC) at 0x2"));

    for (const std::uint8_t marker : {0xD8, 0xDC, 0xDE, 0xDF}) {
        JpegBuilder other;
        // The length 4 covers itself and the two zero bytes, so for markers that carry a length
        // the segment is well formed and the marker itself is what gets refused.
        other.soi().dqt().raw({0xFF, marker, 0x00, 0x04, 0x00, 0x00}).eoi();
        // Cast to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(parseBytes(other.bytes).result, prFailed) << int(marker);
    }
}

TEST(JPEGParser, StartOfImageIsRequiredUnlessTheCallerWaivesIt)
{
    JpegBuilder jpeg;
    jpeg.dqt().sof(0xC0, 8, 8, 1).sos().raw({0x01}).eoi();
    MemoryDataView view(jpeg.bytes, 1);
    JPEGParser parser(view);
    EXPECT_EQ(parser.parse(plSize), prFailed);
    // A failed parse leaves the type undetermined rather than generic.
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);

    // Clears this one bit and keeps the other flags. The same parser then accepts the stream it
    // has just refused.
    parser.setFlags(parser.getFlags() & ~JPEGParser::kRequireSOI);
    ASSERT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getSize(), jpeg.size());
    EXPECT_EQ(parser.getFileType(), FileInf::ftGenericJPEG);

    const std::vector<std::uint8_t> notJpeg = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(parseBytes(notJpeg).result, prFailed);
}

TEST(JPEGParser, CoversTheSourceWhateverEndItIsGiven)
{
    JpegBuilder jpeg = picture();
    std::vector<std::uint8_t> bytes = jpeg.bytes;
    // The picture starts at offset 100 and ends with the view, so the parser's extent must be the
    // picture's length. An end of 5000 lies past the view and is cut back to it.
    bytes.insert(bytes.begin(), 100, 0x77);
    MemoryDataView view(bytes, 1);
    for (const std::uint64_t end : {std::uint64_t{5000}, JPEGParser::kToEndOfSource}) {
        JPEGParser parser(view, 100, end);
        // The extent is known from construction, before anything is parsed.
        EXPECT_EQ(parser.getExtent(), jpeg.size());
        ASSERT_EQ(parser.parse(plSize), prComplete);
        EXPECT_EQ(parser.getSize(), jpeg.size());
    }
}

TEST(JPEGParser, MarkerNames)
{
    // The rows take the edges of the marker ranges and the exceptions in them: C4, C8 and CC lie
    // among the SOF codes without being frames. Codes with no name give three question marks.
    const std::pair<std::uint8_t, const char*> names[] = {
        {0xC0, "SOF0"}, {0xC3, "SOF3"}, {0xC4, "DHT"},  {0xC8, "???"},  {0xCC, "DAC"},   {0xCF, "SOF15"},
        {0xD0, "RST0"}, {0xD7, "RST7"}, {0xD8, "SOI"},  {0xD9, "EOI"},  {0xDA, "SOS"},   {0xDB, "DQT"},
        {0xDD, "DRI"},  {0xE0, "APP0"}, {0xEF, "APP15"}, {0xF0, "JPG0"}, {0xF7, "SOF48"}, {0xF8, "LSE"},
        {0xFD, "JPG13"}, {0xFE, "COM"}, {0xFF, "???"},  {0x00, "???"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(getJpegMarkerName(code), name) << int(code);
    // C8 and FF, unnamed above, are no markers either, and BF lies just below the first SOF code.
    EXPECT_TRUE(isJpegMarker(0xC0));
    EXPECT_FALSE(isJpegMarker(0xC8));
    EXPECT_FALSE(isJpegMarker(0xFF));
    EXPECT_FALSE(isJpegMarker(0xBF));
}

// A picture cut short in front of empty space on a large medium: the search for the
// next marker ends at the largest size a JPEG may have, not at the end of the medium.
TEST(JPEGParser, SearchStopsAtTheLargestJpegSizeOnALargeMedium)
{
    // With 00 behind the picture no FF ever turns up; with FF every byte looks like a fill byte
    // and no marker code follows. Both have to stop at the limit.
    for (const std::uint8_t fill : {0x00, 0xFF}) {
        SCOPED_TRACE(int(fill));
        JpegBuilder jpeg;
        jpeg.soi().dqt().sof(0xC0, 64, 64, 3).sos().raw({0x12, 0x34});
        SparseDataView medium(std::uint64_t{6} << 30, fill);
        medium.place(1000, jpeg.bytes);
        JPEGParser parser(medium, 1000);
        EXPECT_EQ(parser.parse(plSize), prPartial);
        // Counts what was read, not what was reported, because a parser could return prPartial and
        // still have read all 6 GiB. The two chunks leave room for reads that reach past the
        // limit.
        EXPECT_LE(medium.bytesServed(), JPEGParser::kDefaultMaximumSize + 2 * SparseDataView::kChunk);
    }
    {
        // Fill bytes in front of where a marker is expected.
        JpegBuilder jpeg;
        // No scan has begun here, so this run of FF meets the walk from segment to segment, not
        // the search through coded data.
        jpeg.soi().dqt().raw({0xFF, 0xFF});
        SparseDataView medium(std::uint64_t{6} << 30, 0xFF);
        medium.place(0, jpeg.bytes);
        JPEGParser parser(medium);
        EXPECT_EQ(parser.parse(plSize), prPartial);
        EXPECT_LE(medium.bytesServed(), 2 * JPEGParser::kDefaultMaximumSize);
    }
}

// With the limit lifted, a picture whose end lies more than 4 GiB from its start is
// measured: positions are 64-bit and do not wrap into an endless walk.
TEST(JPEGParser, PositionsBeyondFourGiB)
{
    JpegBuilder jpeg;
    jpeg.soi().sof(0xC0, 64, 64, 3).sos().raw({0x12});
    // 4 GiB + 100 is 4294967396, which a 32-bit position would wrap to 100, back near the start of
    // the stream.
    const std::uint64_t eoiAt = (std::uint64_t{4} << 30) + 100;
    SparseDataView medium(eoiAt + 4096);
    medium.place(0, jpeg.bytes);
    medium.place(eoiAt, {0xFF, 0xD9});
    JPEGParser parser(medium);
    // Needed before the parse: under the default limit the search would give up long before it
    // reached the EOI.
    parser.setMaximumSize(JPEGParser::kToEndOfSource);
    ASSERT_EQ(parser.parse(plSize), prComplete);
    // The size includes the two bytes of the EOI marker.
    EXPECT_EQ(parser.getSize(), eoiAt + 2);
}
