/*
 * Builds QuickTime and MP4 files in memory from nested size-and-type atoms and checks what
 * QTParser reads from them. The builders compute sizes from the bodies they are given, so a
 * malformed file is made by writing a size by hand. Tests run the bytes through qtParse or a
 * parser of their own, and some also through qtIdentifyBytes, to see the same facts in the
 * finished record. The parse level decides how much is read: 7 includes metadata, while plFileType
 * | plSize stops short of sample descriptions.
 */
#include "core/src/Time.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/QTParser.h"
#include "recognition/tests/BytesOperators.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

using KvTest::operator+;

Bytes qtText(std::string_view t)
{
    return Bytes(t.begin(), t.end());
}

Bytes be32(std::uint32_t v)
{
    Bytes b;
    putBE32(b, 0, v);
    return b;
}

// High half first: 0x100000000 becomes 00 00 00 01 00 00 00 00.
Bytes be64(std::uint64_t v)
{
    return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}

// The size counts the 8-byte header, so an atom without a body has size 8. The type must be four
// characters long, or the fixed 8 no longer matches the bytes written.
Bytes atom(std::string_view type, const Bytes& body = Bytes())
{
    return be32(static_cast<std::uint32_t>(8 + body.size())) + qtText(type) + body;
}

// Brands are told apart by position alone, so each must be four characters. ftyp("isom", {"isom"})
// is 8 + 8 + 4 = 20 bytes.
Bytes ftyp(std::string_view major, std::initializer_list<std::string_view> compatible)
{
    Bytes body = qtText(major) + be32(0x200);
    for (std::string_view brand : compatible)
        body = body + qtText(brand);
    return atom("ftyp", body);
}

// A handler atom: version and flags, component type, handler (sub)type, reserved, name.
Bytes hdlr(std::string_view type, std::string_view component = "mhlr")
{
    return atom("hdlr", Bytes(4, 0) + qtText(component) + qtText(type) + Bytes(12, 0) + Bytes(1, 0));
}

Bytes mvhd0(std::uint32_t created, std::uint32_t modified, std::uint32_t scale, std::uint32_t duration)
{
    Bytes body(100, 0);
    putBE32(body, 4, created);
    putBE32(body, 8, modified);
    putBE32(body, 12, scale);
    putBE32(body, 16, duration);
    return atom("mvhd", body);
}

// Version 1 widens both times and the duration to eight bytes but not the scale, so the scale
// moves from offset 12 to 20 and the duration from 16 to 24.
Bytes mvhd1(std::uint64_t created, std::uint64_t modified, std::uint32_t scale, std::uint64_t duration)
{
    Bytes body = Bytes{1, 0, 0, 0} + be64(created) + be64(modified) + be32(scale) + be64(duration) + Bytes(80, 0);
    return atom("mvhd", body);
}

Bytes tkhd(std::uint8_t version, std::uint16_t width, std::uint16_t height)
{
    // Width and height are 16.16 numbers at the end; the fractions are not read.
    const std::size_t at = version == 1 ? 88 : 76;
    Bytes body(at + 8, 0);
    body[0] = version;
    putBE16(body, at, width);
    // 0x8000 is one half: a width of 320 is stored as 320.5, and a parser that rounded up would
    // give 321.
    putBE16(body, at + 2, 0x8000);
    putBE16(body, at + 4, height);
    putBE16(body, at + 6, 0x8000);
    return atom("tkhd", body);
}

// Child atoms start right after these 36 bytes; whoever appends some must also rewrite the size in
// the first field.
Bytes soundEntry(std::string_view format, std::uint16_t channels, std::uint16_t rate)
{
    Bytes entry(36, 0);
    putBE32(entry, 0, 36);
    putText(entry, 4, format);
    putBE16(entry, 24, channels);
    putBE16(entry, 32, rate);
    return entry;
}

// The count is passed apart from the entries, so that a test can claim more entries than it
// supplies.
Bytes stsd(std::uint32_t count, const Bytes& entries)
{
    return atom("stsd", Bytes(4, 0) + be32(count) + entries);
}

// The media handler comes before "minf", so a parser walking in order knows the kind of track when
// it reaches the sample description. With dataHandler set, a second "hdlr" stands between the two
// and must not replace that knowledge.
Bytes track(std::string_view handler, const Bytes& header, const Bytes& sampleDescription,
            bool dataHandler = false)
{
    const Bytes minf = atom("minf", (dataHandler ? hdlr("alis", "dhlr") : Bytes()) +
                                        atom("stbl", sampleDescription + atom("stts", Bytes(8, 0))));
    return atom("trak", header + atom("mdia", atom("mdhd", Bytes(24, 0)) + hdlr(handler) + minf));
}

struct Result {
    EParseResult result;
    std::uint64_t size;
    FileTypeId type;
};

Result qtParse(const Bytes& bytes, std::uint32_t level = 7)
{
    MemoryDataView view(bytes, 1);
    QTParser parser(view);
    const EParseResult result = parser.parse(level);
    return {result, parser.getSize(), parser.getFileType()};
}

// The view is gone on return, so the record must not need it any more.
std::unique_ptr<FileInfo> qtIdentifyBytes(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

// The 9 channels and the rate of 9 are bait: a parser that read sound from a video track would
// report them.
const Bytes kVideoTrack = track("vide", tkhd(0, 320, 240), stsd(1, soundEntry("mp4v", 9, 9)));
const Bytes kSoundTrack = track("soun", tkhd(0, 0, 0), stsd(1, soundEntry("mp4a", 2, 48000)));

} // namespace

// Size and type are judged together. The type is case-sensitive, and a good type does not help
// when the size is 0 or 4. Size 1 announces a 64-bit size, here 16, which is just the header.
TEST(QTParser, FirstAtomDecidesWhetherItIsAMovie)
{
    struct Case {
        Bytes first;
        bool accepted;
    };
    const Case cases[] = {
        {atom("moov"), true},           {atom("mdat", Bytes(5, 1)), true}, {atom("pnot", Bytes(12, 0)), true},
        {atom("wide"), true},           {ftyp("qt  ", {}), true},          {atom("skip", Bytes(3, 0)), true},
        {atom("free"), false},          {atom("MOOV"), false},             {atom("uuid", Bytes(16, 0)), false},
        {be32(0) + qtText("mdat"), false}, {be32(4) + qtText("mdat"), false},  {be32(1) + qtText("mdat") + be64(16), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first.begin() + 4, c.first.begin() + 8) + " " + std::to_string(c.first[3]));
        // "free" may not come first but may follow: an accepted file must measure to its full
        // length, this atom included.
        const Bytes file = c.first + atom("free", Bytes(4, 0));
        const Result r = qtParse(file);
        EXPECT_EQ(r.result, c.accepted ? prComplete : prFailed);
        if (c.accepted) {
            EXPECT_EQ(r.size, file.size());
        }
        EXPECT_EQ(QTParser::mayStartMovie(file.data()), c.accepted);
    }
    // Fewer than 8 bytes.
    EXPECT_EQ(qtParse(Bytes{0, 0, 0, 8, 'm', 'o', 'o'}).result, prFailed);
}

// The rule is one-sided: the pre-check may pass a buffer that the parser then refuses. The seed is
// fixed and the standard defines the output of mt19937, so a failure comes back with the same
// buffers.
TEST(QTParser, PreCheckNeverRejectsWhatTheParserAccepts)
{
    // A recognizer tries the parser at every zero byte of a device; the pre-check may
    // only drop positions where the parse would fail anyway.
    std::mt19937 random(12345);
    // The type of four zero bytes needs the explicit length 4 below, as a string_view made from
    // the pointer alone would be empty.
    const char* types[] = {"moov", "mdat", "pnot", "wide", "ftyp", "skip", "free", "trak", "\0\0\0\0", "mdat"};
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes bytes(8 + random() % 64);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
        // Sizes 0 to 79 take in the special values 0 and 1, those below a header and those past
        // the end of the buffer, which has 71 bytes at most.
        putBE32(bytes, 0, static_cast<std::uint32_t>(random() % 80));
        putText(bytes, 4, std::string_view(types[random() % 10], 4));
        const Result r = qtParse(bytes, random() % 2 ? 6 : 7);
        if (r.result != prFailed) {
            ++accepted;
            EXPECT_TRUE(QTParser::mayStartMovie(bytes.data()));
        }
        if (!QTParser::mayStartMovie(bytes.data())) {
            EXPECT_EQ(r.result, prFailed);
        }
    }
    // If the parser refused everything, the checks above would hold without testing anything.
    EXPECT_GT(accepted, 1000);
}

// Brands are weighed first, then the tracks refine the result: "isom" gives M4A with sound alone,
// M4V with video alone and MP4 otherwise, while a 3GP, 3G2 or SKM brand stands as it is. Without a
// known brand the answer is MOV. Capitals are tolerated in the major brand but not among the
// compatible ones: "MP42" gives MP4 in the first place and MOV in the second.
TEST(QTParser, BrandsAndTracksDecideTheFileType)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* type;
    };
    const Bytes both = atom("moov", kVideoTrack + kSoundTrack);
    const Bytes video = atom("moov", kVideoTrack);
    const Bytes sound = atom("moov", kSoundTrack);
    const Case cases[] = {
        {"QuickTime brand", ftyp("qt  ", {"qt  "}) + both, "MOV"},
        {"no ftyp", both, "MOV"},
        {"isom, video and sound", ftyp("isom", {"isom", "iso2"}) + both, "MP4"},
        {"isom, sound only", ftyp("isom", {"isom"}) + sound, "M4A"},
        {"isom, video only", ftyp("isom", {"isom"}) + video, "M4V"},
        {"isom, no tracks", ftyp("isom", {}) + atom("mdat"), "MP4"},
        {"major brand in capitals", ftyp("MP42", {}) + both, "MP4"},
        {"compatible brand in capitals", ftyp("abcd", {"MP42", "ISOM"}) + both, "MOV"},
        {"mp41 compatible", ftyp("abcd", {"mp41"}) + both, "MP4"},
        {"avc1", ftyp("avc1", {}) + both, "MP4"},
        {"3gp4", ftyp("3gp4", {"isom"}) + both, "3GP"},
        {"3g2a", ftyp("3g2a", {"isom"}) + both, "3G2"},
        {"k3g1", ftyp("k3g1", {"3gp4"}) + both, "SKM"},
        // Tried in order: 3gp before mp4, whichever brand is major.
        {"mp42 with 3gp compatible", ftyp("mp42", {"3gp5"}) + both, "3GP"},
        {"M4A major brand", ftyp("M4A ", {}) + both, "M4A"},
        {"M4V major brand", ftyp("M4V ", {"M4V ", "isom"}) + video, "M4V"},
        {"M4V major brand, sound too", ftyp("M4V ", {"M4V ", "isom"}) + both, "MP4"},
        // A brand that is no valid code is dropped.
        {"invalid major brand", ftyp("mp4-", {}) + both, "MOV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = qtParse(c.file);
        ASSERT_EQ(r.result, prComplete);
        EXPECT_EQ(getFileTypeName(r.type), std::string(c.type));
        EXPECT_EQ(r.size, c.file.size());
        EXPECT_EQ(qtIdentifyBytes(c.file)->formatProperty(fipFileType), c.type);
    }
}

// What follows the last good atom is left out of the size but does not fail the parse. The 64-bit
// cases miss by one byte: 117 is claimed where 16 + 100 = 116 are present, and 15 is one less than
// the header needs.
TEST(QTParser, SizeIsTheEndOfTheLastWellFormedTopLevelAtom)
{
    // "moov" ends at the odd offset 285 and "free" starts right there, as atoms are not padded.
    const Bytes movie = ftyp("isom", {"isom"}) + atom("moov", kVideoTrack) + atom("free", Bytes(3, 0));
    struct Case {
        const char* name;
        Bytes tail;
    };
    Bytes cutMdat = be32(5000) + qtText("mdat") + Bytes(100, 0x11);
    const Case cases[] = {
        {"nothing after", Bytes()},
        {"zeros after", Bytes(40, 0)},
        {"an atom of an invalid code", atom("mda\x01", Bytes(8, 0))},
        {"a 64-bit size past the data", be32(1) + qtText("mdat") + be64(117) + Bytes(100, 0x11)},
        {"a 64-bit size below its 16-byte header", be32(1) + qtText("mdat") + be64(15) + Bytes(100, 0x11)},
        {"an atom below its header size", be32(7) + qtText("mdat") + Bytes(100, 0x11)},
        {"media data cut short", cutMdat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = qtParse(movie + c.tail);
        EXPECT_EQ(r.result, prComplete);
        EXPECT_EQ(r.size, movie.size());
        EXPECT_EQ(getFileTypeName(r.type), std::string("M4V"));
        // Measuring alone walks the same top-level atoms.
        EXPECT_EQ(qtParse(movie + c.tail, plSize).size, movie.size());
    }
}

// The creation time is preferred, and the modification time is used when it is zero. Seconds since
// 1904 become microseconds since 1970; a moment before 1970, or 1970 itself, gives 0. The duration
// is the count divided by the time scale, 1234 / 600 = 2.06 seconds, and a scale of 0 gives 0.
TEST(QTParser, MovieHeaderGivesTimeAndDuration)
{
    struct Case {
        const char* name;
        Bytes header;
        Utils::Time time;
        float duration;
    };
    // The sum, 3697679167, fits an unsigned 32-bit field but not a signed one.
    constexpr std::uint32_t k1904To2021 = 2082844800u + 1614834367u; // 2021-03-04 05:06:07 UTC
    const Case cases[] = {
        {"creation time", mvhd0(k1904To2021, k1904To2021 + 60, 600, 1234), 1614834367ull * 1000000u, 1234.0f / 600},
        {"no creation time", mvhd0(0, k1904To2021 + 60, 1000, 12345), 1614834427ull * 1000000u, 12.345f},
        {"both before 1970", mvhd0(1000, 2082844800u, 0, 5), 0, 0.0f},
        {"64-bit fields", mvhd1(k1904To2021, 0, 90000, 0x100000000ull), 1614834367ull * 1000000u, 47721.858844f},
        {"no duration", mvhd1(0, 0, 90000, 0), 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = atom("moov", c.header + kVideoTrack);
        MemoryDataView view(file, 1);
        QTParser parser(view);
        ASSERT_EQ(parser.parse(7), prComplete);
        EXPECT_EQ(parser.getTime(), c.time);
        EXPECT_FLOAT_EQ(parser.getDuration(), c.duration);

        const auto info = qtIdentifyBytes(file);
        EXPECT_EQ(info->formatProperty(fipTimeStamp),
                  c.time != 0 ? Utils::formatTime(c.time, true, false) : std::string());
        EXPECT_EQ(info->isPresent(fipDuration), c.duration > 0.1f);
        EXPECT_FALSE(info->isPresent(fipEstimatedFileSize));
    }
}

TEST(QTParser, TracksGiveFrameSizeAndSoundFormat)
{
    // The first non-zero width and height win, from either header version.
    const Bytes file = ftyp("isom", {}) +
                       atom("moov", mvhd0(0, 0, 1, 1) + track("vide", tkhd(1, 0, 480), stsd(0, Bytes())) +
                                        track("vide", tkhd(0, 640, 360), stsd(0, Bytes())) + kVideoTrack + kSoundTrack);
    const auto info = qtIdentifyBytes(file);
    EXPECT_EQ(info->formatProperty(fipFileType), "MP4");
    // Width and height are settled separately: the first header supplies just the height 480 and
    // the second the width 640, whose own 360 comes too late.
    EXPECT_EQ(info->formatProperty(fipResolution), "640x480");
    EXPECT_EQ(info->formatProperty(fipAudioChannels), "2");
    EXPECT_EQ(info->formatProperty(fipAudioFrequency), "48000");

    // In a QuickTime movie the data handler in "minf" follows the media handler; the
    // sound description is still read as sound.
    const Bytes mov = ftyp("qt  ", {"qt  "}) +
                      atom("moov", track("soun", tkhd(0, 0, 0), stsd(1, soundEntry("twos", 1, 22050)), true));
    const auto movInfo = qtIdentifyBytes(mov);
    EXPECT_EQ(movInfo->formatProperty(fipFileType), "MOV");
    EXPECT_EQ(movInfo->formatProperty(fipAudioChannels), "1");
    EXPECT_EQ(movInfo->formatProperty(fipAudioFrequency), "22050");
}

// The file does hold a time, a frame size and a channel count, so the zeros below mean that they
// were not read at this level. The handler is read, because the brand "isom" cannot tell M4A from
// MP4.
TEST(QTParser, TypeAndSizeLevelReadsOnlyTheTypeAtoms)
{
    // The sample description claims two entries but holds one: malformed.
    const Bytes file = ftyp("isom", {"isom"}) +
                       atom("moov", mvhd0(3000000000u, 0, 10, 100) +
                                        track("soun", tkhd(0, 320, 240), stsd(2, soundEntry("mp4a", 2, 44100))));
    MemoryDataView view(file, 1);
    QTParser parser(view);
    ASSERT_EQ(parser.parse(plFileType | plSize), prComplete);
    EXPECT_EQ(getFileTypeName(parser.getFileType()), std::string("M4A")); // from the handler atom
    EXPECT_EQ(parser.getSize(), file.size());
    EXPECT_EQ(parser.getTime(), 0u);
    EXPECT_EQ(parser.getWidth(), 0u);
    EXPECT_EQ(parser.getAudioChannels(), 0u);
    // With metadata the malformed description fails the parse.
    EXPECT_EQ(parser.parse(7), prFailed);
}

// A child must fit its parent or the whole parse fails, whereas at the top level such an atom just
// ends the walk. At the lower level the first case still fails, since containers are walked there
// too, but faulty sample descriptions are passed over.
TEST(QTParser, MalformedChildrenFailTheParse)
{
    struct Case {
        const char* name;
        Bytes file;
        EParseResult result;
    };
    const Bytes good = soundEntry("mp4a", 2, 44100);
    Bytes unprintable = good;
    unprintable[5] = 0x01;
    // 30 of 36 bytes, with the size field still saying 36.
    const Bytes cutEntry(good.begin(), good.begin() + 30);
    auto soundMovie = [](const Bytes& entries) { return atom("moov", track("soun", tkhd(0, 0, 0), stsd(1, entries))); };
    const Case cases[] = {
        {"child past its parent", atom("moov", be32(100) + qtText("trak") + Bytes(20, 0)), prFailed},
        {"entry past its atom", atom("moov", atom("trak", atom("mdia", hdlr("soun") + stsd(1, cutEntry)))), prFailed},
        {"unprintable sample format", soundMovie(unprintable), prFailed},
        // QuickTime's MP3 and MP4's AC-3 formats are no valid atom codes but are fine.
        {"sample format .mp3", soundMovie(soundEntry(".mp3", 2, 44100)), prComplete},
        {"sample format ac-3", soundMovie(soundEntry("ac-3", 2, 44100)), prComplete},
        // A child of size 0 runs to the end of its parent; a 32-bit 0 ending a user-data
        // list is one.
        {"size-0 child", atom("moov", atom("udta", atom("name", qtText("x")) + be32(0))) + atom("free"), prComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qtParse(c.file).result, c.result);
        // The content recognizer's level does not read sample descriptions.
        EXPECT_EQ(qtParse(c.file, plFileType | plSize).result,
                  std::string(c.name) == "child past its parent" ? prFailed : prComplete);
    }
}

// The 24-byte box stands between the sound and the video track. If the walk did not resume at the
// right byte after it, the video track would be lost, and with it the type MP4 and the width 320.
TEST(QTParser, AChildInThe64BitSizeFormIsWalkedByItsSize)
{
    const Bytes file = ftyp("isom", {}) +
                       atom("moov", kSoundTrack + be32(1) + qtText("trak") + be64(24) + Bytes(8, 0) + kVideoTrack) +
                       atom("free", Bytes(10, 0));
    MemoryDataView view(file, 1);
    QTParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), file.size());
    EXPECT_EQ(getFileTypeName(parser.getFileType()), std::string("MP4"));
    EXPECT_EQ(parser.getAudioChannels(), 2u);
    EXPECT_EQ(parser.getWidth(), 320u);

    // One that reaches past its container fails the parse like any such child.
    const Bytes past = ftyp("isom", {}) + atom("moov", be32(1) + qtText("trak") + be64(400) + Bytes(8, 0));
    // The box claims 400 bytes where "moov" has 24 for it.
    EXPECT_EQ(qtParse(past).result, prFailed);
}

TEST(QTParser, MediaInThe64BitSizeFormIsMeasuredByItsSize)
{
    // Cameras write the media box in the 64-bit form, before or after the movie box.
    const Bytes media = be32(1) + qtText("mdat") + be64(16 + 300) + Bytes(300, 0x5A);
    const Bytes movie = atom("moov", kVideoTrack + kSoundTrack);
    // Taken as an atom, these bytes would claim 0x77777777 bytes with 64 present, so the walk
    // stops at the true end.
    const Bytes after = Bytes(64, 0x77); // what follows the file on the medium
    for (const Bytes& file : {ftyp("isom", {"isom"}) + media + movie, ftyp("isom", {"isom"}) + movie + media}) {
        const Result r = qtParse(file + after, plFileType | plSize);
        EXPECT_EQ(r.result, prComplete);
        EXPECT_EQ(r.size, file.size());
        EXPECT_EQ(getFileTypeName(r.type), std::string("MP4"));
    }

    // A size beyond the largest the caller allows ends the walk before the box.
    const Bytes file = ftyp("isom", {"isom"}) + movie + media;
    MemoryDataView view(file, 1);
    // The limit is one byte short of the file. The media box would end past it and is dropped
    // whole, all 316 bytes.
    QTParser bounded(view, file.size() - 1);
    ASSERT_EQ(bounded.parse(plFileType | plSize), prComplete);
    EXPECT_EQ(bounded.getSize(), file.size() - media.size());
    // A 64-bit size in the exabytes does not wrap around.
    const Bytes huge = ftyp("isom", {"isom"}) + movie + be32(1) + qtText("mdat") + be64(~0ull - 7) + Bytes(300, 0);
    // The claimed size is 2^64 - 8. Added to the position of the box, it would wrap to eight bytes
    // before it and pass for an end within the data.
    EXPECT_EQ(qtParse(huge).size, huge.size() - 316);
}

// The sample entry says 2 channels, so another answer must come from the descriptor. Descriptors
// nest 0x03, 0x04, 0x05 and are built from the inside out, because the outer lengths count what
// they hold.
TEST(QTParser, AacChannelsComeFromTheDecoderConfiguration)
{
    // An elementary stream descriptor holding a decoder configuration whose
    // audio-specific configuration is AAC LC (2), 44.1 kHz (index 4) and `channels`.
    auto esds = [](std::uint8_t channelConfiguration) {
        // Five bits of object type, four of frequency index and four of channels run across two
        // bytes, so the index is split: 4 >> 1 goes here and its last bit to the top of the next
        // byte. One channel gives 0x12, 0x08.
        const std::uint8_t config0 = static_cast<std::uint8_t>(2 << 3 | 4 >> 1);
        const std::uint8_t config1 = static_cast<std::uint8_t>((4 & 1) << 7 | channelConfiguration << 3);
        // The length 2 in its long form: 0x80 adds no value and says that another length byte
        // follows.
        const Bytes specific = Bytes{0x05, 0x80, 0x80, 0x80, 2, config0, config1};
        // 13 counts 0x40, 0x15 and the eleven zeros; with the 7 bytes inside, the length is 20.
        const Bytes decoder = Bytes{0x04, static_cast<std::uint8_t>(13 + specific.size()), 0x40, 0x15} +
                              Bytes(11, 0) + specific;
        const Bytes stream = Bytes{0x03, static_cast<std::uint8_t>(3 + decoder.size()), 0, 1, 0} + decoder;
        return atom("esds", Bytes(4, 0) + stream);
    };
    auto entryWith = [](const Bytes& children) {
        Bytes entry = soundEntry("mp4a", 2, 44100) + children;
        putBE32(entry, 0, static_cast<std::uint32_t>(entry.size()));
        return entry;
    };
    auto channelsOf = [](const Bytes& entry) {
        const Bytes file = ftyp("M4A ", {"M4A "}) + atom("moov", track("soun", tkhd(0, 0, 0), stsd(1, entry)));
        MemoryDataView view(file, 1);
        QTParser parser(view);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda must
        // return one.
        EXPECT_EQ(parser.parse(7), prComplete);
        return parser.getAudioChannels();
    };
    EXPECT_EQ(channelsOf(entryWith(esds(1))), 1u);
    EXPECT_EQ(channelsOf(entryWith(esds(6))), 6u);
    // Configuration 7 means eight channels, so the number cannot simply be copied.
    EXPECT_EQ(channelsOf(entryWith(esds(7))), 8u); // 7.1
    // QuickTime wraps it in a "wave" atom.
    EXPECT_EQ(channelsOf(entryWith(atom("wave", atom("frma", qtText("mp4a")) + esds(1)))), 1u);
    // Configuration 0 (a program configuration element), no descriptor, or a descriptor
    // cut short: the sample entry's count stands.
    EXPECT_EQ(channelsOf(entryWith(esds(0))), 2u);
    EXPECT_EQ(channelsOf(soundEntry("mp4a", 2, 44100)), 2u);
    Bytes cut = esds(1);
    // The two configuration bytes go while the descriptor lengths still claim them. The atom's own
    // size is corrected below, so just its content is short.
    cut.resize(cut.size() - 2);
    putBE32(cut, 0, static_cast<std::uint32_t>(cut.size()));
    EXPECT_EQ(channelsOf(entryWith(cut)), 2u);

    // Damaged descriptors never read outside their atom and give a count the
    // configuration can say, or the entry's.
    std::mt19937 random(21);
    const Bytes good = entryWith(atom("wave", esds(2)));
    for (int round = 0; round < 500; ++round) {
        // Damage starts at offset 36, which keeps the entry's own size, format and count of 2
        // intact.
        Bytes entry = good;
        for (int k = 0; k < 4; ++k)
            entry[36 + random() % (entry.size() - 36)] = static_cast<std::uint8_t>(random());
        const Bytes file = ftyp("M4A ", {}) + atom("moov", track("soun", tkhd(0, 0, 0), stsd(1, entry)));
        MemoryDataView view(file, 1);
        QTParser parser(view);
        if (parser.parse(7) == prComplete) {
            EXPECT_GE(parser.getAudioChannels(), 1u);
            EXPECT_LE(parser.getAudioChannels(), 8u);
        }
    }
}

// Deep nesting must not fail the parse or use up the stack: what lies below the limit is not read,
// yet the file is accepted and measured in full.
TEST(QTParser, NestingIsBounded)
{
    // 100000 "moov" atoms, each holding the next and the rest of the file.
    constexpr std::size_t kDepth = 100000;
    Bytes nested(kDepth * 8 + 8, 0);
    for (std::size_t i = 0; i < kDepth; ++i) {
        putBE32(nested, 8 * i, static_cast<std::uint32_t>(nested.size() - 8 * i));
        putText(nested, 8 * i + 4, "moov");
    }
    putBE32(nested, kDepth * 8, 8);
    putText(nested, kDepth * 8 + 4, "mvhd");
    const Result r = qtParse(nested);
    EXPECT_EQ(r.result, prComplete);
    EXPECT_EQ(r.size, nested.size());

    // The same with every inner atom of size 0, running to the end of its parent.
    for (std::size_t i = 1; i < kDepth; ++i)
        putBE32(nested, 8 * i, 0);
    // The outermost atom keeps its real size, because size 0 is refused for the first atom of a
    // file.
    const Result zeros = qtParse(nested);
    EXPECT_EQ(zeros.result, prComplete);
    EXPECT_EQ(zeros.size, nested.size());
    EXPECT_EQ(qtIdentifyBytes(nested)->formatProperty(fipFileType), "MOV");

    // Containers up to the limit are read into: a track header at the bottom counts.
    auto trackAtDepth = [](std::size_t depth) {
        Bytes inner = atom("trak", tkhd(0, 64, 48));
        for (std::size_t i = 1; i < depth; ++i)
            inner = atom("udta", inner);
        return inner;
    };
    // Inside "moov", the track is the (depth + 1)-th container.
    for (std::size_t depth : {QTParser::kMaxAtomNesting - 1, QTParser::kMaxAtomNesting}) {
        SCOPED_TRACE(depth);
        const Bytes file = atom("moov", trackAtDepth(depth));
        MemoryDataView view(file, 1);
        QTParser parser(view);
        ASSERT_EQ(parser.parse(7), prComplete);
        // With the track one container too deep, the width stays 0 although the parse completes.
        EXPECT_EQ(parser.getWidth(), depth + 1 <= QTParser::kMaxAtomNesting ? 64u : 0u);
        EXPECT_EQ(parser.getSize(), file.size());
    }
}

// The second parse asks for the size alone, so a time, width, brand or video flag left over from
// the first would show.
TEST(QTParser, ParsingAgainStartsFromNothing)
{
    const Bytes file = ftyp("3gp4", {}) + atom("moov", mvhd0(3000000000u, 0, 10, 100) + kVideoTrack + kSoundTrack);
    MemoryDataView view(file, 1);
    QTParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_NE(parser.getTime(), 0u);
    EXPECT_EQ(parser.getMajorBrand(), "3gp4");
    ASSERT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getTime(), 0u);
    EXPECT_EQ(parser.getWidth(), 0u);
    EXPECT_TRUE(parser.getMajorBrand().empty());
    EXPECT_FALSE(parser.hasVideo());
    EXPECT_EQ(parser.getSize(), file.size());
}
