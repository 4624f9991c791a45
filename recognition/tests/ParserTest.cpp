/*
 * Tests the contract that Parser gives format parsers, then the bounds within which cursors and
 * real format parsers read. In the first half a test hands ScriptedParser a function as its body,
 * calls parse(), and looks at the return value, size, type and log lines that come out. The second
 * half checks cursor and segment arithmetic on small byte arrays, then has external tools make
 * sample files and parses cut copies of them through parseCut(). Those samples share one temporary
 * folder, and some commands read a file made by an earlier one, so the order of families()
 * matters.
 */
#include "core/src/DataAccessError.h"
#include "core/src/File.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "core/src/SubsetDataView.h"
#include "testsupport/LogCapture.h"
#include "recognition/src/AIFFParser.h"
#include "recognition/src/ASFParser.h"
#include "recognition/src/ByteCursor.h"
#include "recognition/src/FLVParser.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/JpegSegment.h"
#include "recognition/src/MP3Parser.h"
#include "recognition/src/MPEGPSParser.h"
#include "recognition/src/Parser.h"
#include "recognition/src/QTParser.h"
#include "recognition/src/RIFFParser.h"
#include "recognition/src/RMParser.h"
#include "recognition/src/ZIPParser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace FileInf;
using KvTest::MemoryDataView;

namespace {

// A parser whose body a test supplies.
class ScriptedParser : public Parser {
public:
    using Parser::Parser;

    // The default finishes without setting a size or type, so a test that needs no body still has
    // a parse that completes.
    std::function<EParseResult(ScriptedParser&)> body = [](ScriptedParser&) { return prComplete; };
    int resets = 0;
    bool throwOnReset = false;

    // Bodies are lambdas and not members, so they reach the protected result fields through this
    // public method.
    void setResult(std::uint64_t size, FileTypeId type)
    {
        m_size = size;
        m_fileType = type;
    }
    std::uint32_t level() const { return m_level; }

protected:
    // Nothing is caught here: an exception from the body goes straight to parse(), whose handling
    // of it is what several tests examine.
    EParseResult parseBody() override { return body(*this); }
    // Counts the call before it may throw. It clears no result field, so the zero size and
    // undetermined type that tests expect after a later parse have to come from parse() itself.
    void reset() override
    {
        ++resets;
        if (throwOnReset)
            throw std::runtime_error("reset failed");
    }
};

// The step of 7 makes neighbouring bytes differ, so a read that is off by one shows. Byte 0 is 3,
// which is the size the scripted body later reads; values repeat after 256 bytes.
std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

} // namespace

TEST(Parser, RangeIsCutAtTheSourceExtent)
{
    const std::vector<std::uint8_t> bytes = counting(1000);
    MemoryDataView source(bytes, 1);
    struct Case {
        std::uint64_t begin;
        std::uint64_t end;
        std::uint64_t extent;
    };
    // An end beyond the 1000 bytes is lowered to 1000, and a begin equal to the source's length
    // gives an empty range rather than an error.
    const Case cases[] = {
        {0, Parser::kToEndOfSource, 1000}, {0, 500, 500}, {0, 2000, 1000}, {100, Parser::kToEndOfSource, 900},
        {1000, Parser::kToEndOfSource, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        ScriptedParser parser(source, c.begin, c.end);
        EXPECT_EQ(parser.getExtent(), c.extent);
    }
    // Offsets are relative to the parser's first byte.
    ScriptedParser parser(source, 100);
    EXPECT_EQ(parser.require<std::uint8_t>(0), bytes[100]);
    EXPECT_EQ(parser.require<std::uint8_t>(899), bytes[999]);
    // Offset 900 from a start of 100 is source byte 1000, the first one that does not exist.
    EXPECT_THROW(parser.require<std::uint8_t>(900), Utils::DataAccessError);
}

TEST(Parser, OverAStreamViewCoversWholeUnits)
{
    // A 1000-byte file seen in 512-byte units: the parser covers 1024 bytes, the last 24
    // of them zeros.
    KvTest::TempFolder folder;
    const std::vector<std::uint8_t> bytes = counting(1000);
    KvTest::writeWholeFile(folder.file("data"), std::string(bytes.begin(), bytes.end()));
    Files::File file(folder.file("data"));
    ASSERT_TRUE(file.open(false));
    Utils::RandomAccessStreamDataView source(file);
    ScriptedParser parser(source);
    EXPECT_EQ(parser.require<std::uint8_t>(999), bytes[999]);
    EXPECT_EQ(parser.getExtent(), 1024u);
    // Two units of 512 make 1024, so offsets 1000 to 1023 can be read although the file ends at
    // 1000. A size taken from the extent may thus exceed the file's real length.
    const std::uint8_t* tail = parser.requireBytes(1000, 24);
    EXPECT_EQ(std::vector<std::uint8_t>(tail, tail + 24), std::vector<std::uint8_t>(24, 0));
}

TEST(Parser, BeginBeyondTheEndReadsNothing)
{
    MemoryDataView source(counting(1000), 1);
    ScriptedParser parser(source, 600, 500);
    // With unsigned arithmetic 500 - 600 would wrap to a huge extent; it must come out as 0.
    // getData() answers an unreadable range with null, while require() throws.
    EXPECT_EQ(parser.getExtent(), 0u);
    EXPECT_EQ(parser.getData(0, 1), nullptr);
    EXPECT_THROW(parser.require<std::uint32_t>(0), Utils::DataAccessError);
    ScriptedParser past(source, 5000);
    EXPECT_EQ(past.getData(0, 1), nullptr);
}

TEST(Parser, ParseResetsResultsAndRunsTheBody)
{
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    EXPECT_EQ(parser.getSize(), 0u);
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);

    parser.body = [](ScriptedParser& p) {
        p.setResult(p.require<std::uint8_t>(0), 15);
        return prPartial;
    };
    EXPECT_EQ(parser.parse(plSize | plFileType), prPartial);
    // 6 is the two flags passed to parse() combined, which shows that the body can see what the
    // caller asked for.
    EXPECT_EQ(parser.level(), 6u);
    EXPECT_EQ(parser.getSize(), 3u);
    EXPECT_EQ(parser.getFileType(), 15u);
    EXPECT_EQ(parser.resets, 1);

    // A body that decides nothing leaves size 0 and the type undetermined.
    parser.body = [](ScriptedParser&) { return prComplete; };
    // The body sets nothing this time, so a size of 3 or a type of 15 here would be left over from
    // the parse before.
    EXPECT_EQ(parser.parse(plMetadata), prComplete);
    EXPECT_EQ(parser.getSize(), 0u);
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);
    EXPECT_EQ(parser.resets, 2);
}

TEST(Parser, MissingBytesFailTheParseQuietly)
{
    KvTest::LogCapture capture;
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    // The result is set before the failing read on purpose: offset 4096 lies outside the 64-byte
    // source, so requireBytes() throws and the return is not reached. The next parse must not show
    // the 99.
    parser.body = [](ScriptedParser& p) {
        p.setResult(99, 10);
        p.requireBytes(4096, 16);
        return prComplete;
    };
    EXPECT_EQ(parser.parse(7), prFailed);
    // Holds for an empty log too: the parse may stay silent, but whatever it logs must be at debug
    // level.
    for (const Log::LogLevel level : capture.levels())
        EXPECT_EQ(level, Log::kDebug);

    // The object stays usable; the next parse starts afresh.
    parser.body = [](ScriptedParser&) { return prComplete; };
    EXPECT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), 0u);
    EXPECT_EQ(parser.getFileType(), ftNotDetermined);
}

TEST(Parser, OtherExceptionsFailTheParseAndAreLogged)
{
    KvTest::LogCapture capture;
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    // The return type has to be spelled out: a lambda that only throws is deduced to return void,
    // which does not fit the body's signature.
    parser.body = [](ScriptedParser&) -> EParseResult { throw std::out_of_range("index 7 of 3"); };
    EXPECT_EQ(parser.parse(7), prFailed);
    // An int is not a std::exception, so this reaches parse() only through a handler that catches
    // everything.
    parser.body = [](ScriptedParser&) -> EParseResult { throw 42; };
    EXPECT_EQ(parser.parse(7), prFailed);
    // Must stop the test on a mismatch, since the lines below index both entries.
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[0].find("index 7 of 3"), std::string::npos) << capture.lines()[0];
    EXPECT_EQ(capture.levels()[0], Log::kWarning);
    EXPECT_EQ(capture.levels()[1], Log::kWarning);
}

TEST(Parser, ResetIsNotProtected)
{
    MemoryDataView source(counting(64));
    ScriptedParser parser(source);
    parser.throwOnReset = true;
    // Unlike an exception from the body, one thrown by reset() is not turned into prFailed but
    // reaches the caller of parse().
    EXPECT_THROW(parser.parse(7), std::runtime_error);
}

TEST(Parser, GuidsDifferingInTheLastByteAreNotTheSame)
{
    std::uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i)
        a[i] = b[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_TRUE(Utils::isSameGuid(a, b));
    // Flips the lowest bit of the last byte, 0xAF to 0xAE, so a comparison that stops one byte
    // early would still call the two equal.
    b[15] ^= 1;
    EXPECT_FALSE(Utils::isSameGuid(a, b));
    // Only byte 0 is set below, so the final equality also depends on default construction giving
    // the other fifteen bytes the same values in both.
    Utils::Guid x, y;
    x.bytes[0] = 1;
    EXPECT_FALSE(Utils::isSameGuid(x, y));
    y.bytes[0] = 1;
    EXPECT_TRUE(Utils::isSameGuid(x, y));
}

// A parser reads its own range and nothing after it. The cursor that walks structures
// throws at its end; a parser over [0, cut) of a longer view has an extent of exactly cut
// bytes; and a file made by a real tool, cut off inside a structure, is measured or refused
// the same way whatever follows the cut: the file's own remaining bytes or other bytes.
namespace BoundedReads {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace KvTest;

// Each byte equals its own offset modulo 256, so expected values can be read off as positions.
// Inside this namespace it hides the function of the same name above.
Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(ByteCursor, ReadsAndMovesInsideItsRangeOnly)
{
    MemoryDataView view(counting(64), 1);
    // Covers view offsets 8 to 15, and position() counts from the view's start, not the cursor's.
    // The reads take byte 8, then 9 and 10, then 11 to 14, which leaves one. A refused read or
    // skip must not move the cursor.
    ByteCursor cursor(view, 8, 16);
    EXPECT_EQ(cursor.u8(), 8);
    EXPECT_EQ(cursor.be16(), 0x090A);
    EXPECT_EQ(cursor.le32(), 0x0E0D0C0Bu);
    EXPECT_EQ(cursor.remaining(), 1u);
    // Two bytes where one is left: refused although the view holds them.
    EXPECT_THROW(cursor.be16(), Utils::DataAccessError);
    EXPECT_EQ(cursor.position(), 15u);
    EXPECT_THROW(cursor.skip(2), Utils::DataAccessError);
    EXPECT_EQ(cursor.position(), 15u);
    EXPECT_EQ(cursor.u8(), 15);
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_THROW(cursor.peek(1), Utils::DataAccessError);
}

TEST(ByteCursor, LengthsFromAFileCannotWrapItsBounds)
{
    MemoryDataView view(counting(64), 1);
    ByteCursor cursor(view, 0, 32);
    cursor.skip(4);
    // From position 4 a skip of 2^64 - 3 would wrap to 1 if simply added, and pass a check against
    // 32. Likewise the offset and length in the next call add up to 2. Bounds therefore have to be
    // compared with what remains.
    EXPECT_THROW(cursor.skip(~std::uint64_t{0} - 2), Utils::DataAccessError);
    EXPECT_THROW(cursor.peekAt(~std::uint64_t{0} - 1, 4), Utils::DataAccessError);
    EXPECT_THROW(cursor.seek(33), Utils::DataAccessError);
    EXPECT_EQ(cursor.position(), 4u);
    // The inner cursor gets bytes 4 to 11 and the outer one moves on to 12. Afterwards 20 bytes
    // are left in the outer range, so asking for 21 fails and leaves it at 12.
    ByteCursor inner = cursor.split(8);
    EXPECT_EQ(inner.begin(), 4u);
    EXPECT_EQ(inner.end(), 12u);
    EXPECT_THROW(inner.take(9), Utils::DataAccessError);
    EXPECT_THROW(cursor.split(21), Utils::DataAccessError);
    EXPECT_EQ(cursor.position(), 12u);
}

TEST(JpegSegmentStep, RefusesLengthsBelowTwoAndFrameHeadersThatDisagree)
{
    // A JPEG length is big-endian and counts its own two bytes but not the two marker bytes before
    // it. A marker at 10 with length 2 thus ends at 10 + 2 + 2 = 14, and a length of 0 or 1 is
    // impossible.
    const std::uint8_t zero[2] = {0, 0}, one[2] = {0, 1}, two[2] = {0, 2}, big[2] = {0xFF, 0xFF};
    EXPECT_EQ(jpegSegmentEnd(10, zero), kNoSegment);
    EXPECT_EQ(jpegSegmentEnd(10, one), kNoSegment);
    EXPECT_EQ(jpegSegmentEnd(10, two), 14u);
    EXPECT_EQ(jpegSegmentEnd(10, big), 10u + 2 + 0xFFFF);
    // A frame header takes 8 bytes plus 3 for each component: 17 for three, 11 for one.
    EXPECT_TRUE(jpegFrameLengthAgrees(17, 3));
    EXPECT_TRUE(jpegFrameLengthAgrees(11, 1));
    EXPECT_FALSE(jpegFrameLengthAgrees(11, 3));
    EXPECT_FALSE(jpegFrameLengthAgrees(0, 0));
}

TEST(JPEGParserHostile, ASegmentLengthBelowTwoEndsTheWalk)
{
    // SOI, an APP1 segment whose length reads 0, then an EOI.
    MemoryDataView view(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xD9}, 1);
    JPEGParser parser(view);
    // Taken at face value, the zero length would end the segment at 2 + 2 + 0 = 6, exactly where
    // the EOI stands, and the file would look complete. Partial and failed are both accepted.
    EXPECT_NE(parser.parse(plSize), prComplete);
}

TEST(ParserRange, AParsersExtentIsItsRangeToTheByte)
{
    MemoryDataView view(counting(4096), 512);
    RIFFParser parser(view, 100, 1000);
    EXPECT_EQ(parser.getExtent(), 900u);
    // Offset 899 is view byte 999, the last in range. The view itself goes on to 4096, so the
    // refusals below come from the parser's range and not from a lack of data.
    EXPECT_NE(parser.getData(899, 1), nullptr);
    EXPECT_EQ(parser.getData(899, 2), nullptr);
    EXPECT_EQ(parser.getData(900, 1), nullptr);
    EXPECT_THROW(parser.require<std::uint16_t>(899), Utils::DataAccessError);
}

// What one parse said about the bytes it was given.
struct Outcome {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
};

using ParserMaker = std::function<std::unique_ptr<Parser>(Utils::DataView&)>;

// The file cut at `cut` and followed by `after`, parsed over the range [0, cut).
Outcome parseCut(const Bytes& file, std::size_t cut, const Bytes& after, const ParserMaker& make)
{
    // Needs cut to be no greater than the file's size, or the iterator runs past the end.
    Bytes bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    bytes.insert(bytes.end(), after.begin(), after.end());
    MemoryDataView whole(bytes, 1);
    Utils::SubsetDataView range(whole, 0, cut);
    // Declared after both views, so the parser is destroyed before the data it was made over.
    std::unique_ptr<Parser> parser = make(range);
    const EParseResult result = parser->parse(plSize | plFileType | plMetadata);
    // A failed parse is reduced to zeros, so two failures compare equal whatever size or type the
    // parser still holds. A partial result keeps its values.
    if (result == prFailed)
        return {result, 0, 0};
    return {result, parser->getSize(), parser->getFileType()};
}

// Besides {out}, an argument may begin with {folder}, which becomes the path of the folder shared
// by all families.
struct Family {
    const char* name;
    const char* file;
    std::vector<std::string> command; // makes `file` in the folder; {out} stands for its path
    ParserMaker make;
};

// Lets the table below name a format by its class alone; the parser covers the whole view it is
// given, which in parseCut() is the cut range.
template <class P>
ParserMaker maker()
{
    return [](Utils::DataView& view) { return std::make_unique<P>(view); };
}

// The lame and zip entries read a.wav, which the first entry makes, so that one must stay ahead of
// them.
std::vector<Family> families()
{
    // A generated test picture of 0.4 s at 25 frames a second, ten frames in all, so no sample
    // video has to be stored.
    const std::vector<std::string> testsrc = {"ffmpeg", "-loglevel", "quiet", "-f", "lavfi", "-i",
                                              "testsrc=size=64x48:rate=25:duration=0.4"};
    // Works on a copy of the shared input arguments, as each format appends its own output.
    // Capturing by reference is sound because it is called only before families() returns.
    const auto video = [&](std::vector<std::string> tail) {
        std::vector<std::string> command = testsrc;
        command.insert(command.end(), tail.begin(), tail.end());
        return command;
    };
    return {
        {"RIFF (WAVE, sox)", "a.wav", {"sox", "-n", "-r", "8000", "-c", "1", "{out}", "synth", "0.5", "sine", "440"},
         maker<RIFFParser>()},
        {"AIFF (sox)", "a.aiff", {"sox", "-n", "-r", "8000", "-c", "1", "{out}", "synth", "0.5", "sine", "440"},
         maker<AIFFParser>()},
        {"MP3 (lame)", "a.mp3", {"lame", "--quiet", "-b", "32", "{folder}/a.wav", "{out}"}, maker<MP3Parser>()},
        {"JPEG (ImageMagick)", "a.jpg", {"convert", "-size", "64x48", "gradient:red-blue", "{out}"},
         maker<JPEGParser>()},
        {"QuickTime (ffmpeg mp4)", "a.mp4", video({"-y", "{out}"}), maker<QTParser>()},
        {"FLV (ffmpeg)", "a.flv", video({"-y", "{out}"}), maker<FLVParser>()},
        {"ASF (ffmpeg)", "a.asf", video({"-y", "{out}"}), maker<ASFParser>()},
        {"MPEG program stream (ffmpeg)", "a.mpg", video({"-y", "{out}"}), maker<MPEGPSParser>()},
        {"RealMedia (ffmpeg)", "a.rm", video({"-y", "{out}"}), maker<RMParser>()},
        {"ZIP (zip)", "a.zip", {"zip", "-q", "-j", "{out}", "{folder}/a.wav"}, maker<ZIPParser>()},
    };
}

// Each family's file, cut inside its header, in its middle and one byte short, must come
// out the same whether the bytes after the cut are the file's own or other bytes.
TEST(ParserRangeTruncated, ACutFileIsJudgedFromItsOwnBytesOnly)
{
    TempFolder folder("bounded");
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        if (!toolExists(family.command[0])) {
            KV_SKIP_OR_FAIL() << family.command[0] << " is not installed (scripts/setup.sh installs it)";
        }
        std::vector<std::string> command;
        // {out} must be the whole argument, while {folder} is an 8-character prefix:
        // "{folder}/a.wav" keeps "/a.wav" after the folder's path.
        for (const std::string& arg : family.command) {
            if (arg == "{out}")
                command.push_back(folder / family.file);
            else if (arg.rfind("{folder}", 0) == 0)
                command.push_back(folder.path() + arg.substr(8));
            else
                command.push_back(arg);
        }
        command[0] = findTool(command[0]);
        ASSERT_EQ(runTool(command), 0) << family.name;
        const Bytes file = readWholeFile(folder / family.file);
        // Keeps the fixed cuts at 12 and 40 inside the file, as the iterator arithmetic below
        // requires.
        ASSERT_GT(file.size(), 64u);

        for (const std::size_t cut : {std::size_t{12}, std::size_t{40}, file.size() / 3, file.size() / 2,
                                      file.size() - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(file.size()));
            const Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(cut), file.end());
            // Differs from the file's own remainder in length as well as content. For a 1000-byte
            // file cut at 12, the views hold 1000 and 5096 bytes, so a parser that looked at the
            // total length would be noticed too.
            const Bytes other(rest.size() + 4096, 0xA5);
            const Outcome own = parseCut(file, cut, rest, family.make);
            const Outcome foreign = parseCut(file, cut, other, family.make);
            // Only agreement is required: how a cut file is judged, complete, partial or failed,
            // is left open here.
            EXPECT_EQ(own.result, foreign.result);
            EXPECT_EQ(own.size, foreign.size);
            EXPECT_EQ(own.type, foreign.type);
        }
    }
}

} // namespace
} // namespace BoundedReads
