// The MP3 parser over crafted frame chains and ID3 tags: how frames chain, what ends a
// chain, what the tags say, and hostile tags and frames.
#include "core/src/Time.h"
#include "testsupport/LogCapture.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/ID3Text.h"
#include "recognition/src/MP3Parser.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

namespace {

// The bits of a parse level combine: parse uses this full set by default, while tests about sizes
// or texts pass single bits to see what each one adds.
constexpr std::uint32_t kAll = plMetadata | plFileType | plSize;

// A frame header. version: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer: 3 I, 2 II, 1 III;
// mode: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel.
struct Frame {
    // The case tables fill a Frame by position, so the order of these members must stay: {3, 1, 9,
    // 0, true, 1, 0, true} is the default frame with its padding set.
    std::uint8_t version = 3;
    std::uint8_t layer = 1;
    std::uint8_t bitRateIndex = 9; // 128 kbit/s in MPEG-1 Layer III
    std::uint8_t rateIndex = 0;    // 44100 Hz in MPEG-1
    bool padding = false;
    std::uint8_t mode = 1;
    std::uint8_t modeExtension = 0;
    bool protectionBit = true; // set: no CRC

    // Packs the fields without masking them, so each must fit its bits: a rateIndex of 4 would
    // spill into the bit rate. The default frame gives FF FB 90 40, where FB is E0 | 18 | 02 | 01.
    std::array<std::uint8_t, 4> header() const
    {
        return {0xFF, static_cast<std::uint8_t>(0xE0 | (version << 3) | (layer << 1) | (protectionBit ? 1 : 0)),
                static_cast<std::uint8_t>((bitRateIndex << 4) | (rateIndex << 2) | (padding ? 2 : 0)),
                static_cast<std::uint8_t>((mode << 6) | (modeExtension << 4))};
    }
};

// The frame length the standard gives, worked out here independently of the parser.
std::uint32_t lengthOf(const Frame& f)
{
    // Indexed by the version bits, so row 1 is the reserved version; its zeros would become a
    // divisor below. A rateIndex of 3 lies outside the row. Frames with either value must not be
    // passed to this function.
    static const std::uint32_t rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000},
                                              {44100, 48000, 32000}};
    // The row is the layer bits minus one, which puts Layer III first. A layer of 0 has no row
    // here.
    static const std::uint32_t v1[3][16] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // Layer II
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}; // Layer I
    // In MPEG-2 and MPEG-2.5, Layers II and III share their bit rates, so two rows serve three
    // layers.
    static const std::uint32_t v2[2][16] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // Layers II, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}};    // Layer I
    const std::uint32_t rate = rates[f.version][f.rateIndex];
    const std::uint32_t kbit = f.version == 3 ? v1[f.layer - 1][f.bitRateIndex]
                                              : v2[f.layer == 3 ? 1 : 0][f.bitRateIndex];
    // The largest product formed from this is 144 * 384000 = 55296000, well within 32 bits.
    const std::uint32_t bits = kbit * 1000;
    const std::uint32_t pad = f.padding ? 1 : 0;
    if (f.layer == 3)
        return (12 * bits / rate + pad) * 4;
    // Layer III frames of MPEG-2 and MPEG-2.5 hold half the samples, hence 72 in place of 144: 64
    // kbit/s at 22050 Hz is 4608000 / 22050, rounded down to 208.
    if (f.layer == 1 && f.version != 3)
        return 72 * bits / rate + pad;
    // The default frame is 144 * 128000 / 44100 = 417.96, rounded down to the 417 that many
    // expected sizes below are multiples of.
    return 144 * bits / rate + pad;
}

// The filler 55 contains no FF, so no header can turn up inside a frame by accident. The header is
// copied over the first four bytes, so the frame must be at least that long; bit-rate indexes 0
// and 15 do not qualify.
void appendFrame(Bytes& b, const Frame& f)
{
    const auto h = f.header();
    const std::size_t at = b.size();
    b.resize(at + lengthOf(f), 0x55);
    std::copy(h.begin(), h.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes frames(std::size_t count, const Frame& f = Frame())
{
    Bytes b;
    for (std::size_t i = 0; i < count; ++i)
        appendFrame(b, f);
    return b;
}

// The second argument must not be the same vector as the first, since inserting a vector's own
// range into itself is undefined.
void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

void appendText(Bytes& b, std::string_view text)
{
    b.insert(b.end(), text.begin(), text.end());
}

// Seven bits go into each byte and the top bit stays clear, so a size can never look like the FF
// of a frame header: 200 becomes 00 00 01 48. Bits above the 28th are dropped.
Bytes synchsafe(std::uint32_t v)
{
    return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
            static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

Bytes bigEndian32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// One text frame: the encoding byte, then the bytes as given.
Bytes textFrame(int major, std::string_view id, std::uint8_t encoding, const Bytes& text)
{
    // The encoding byte is part of the frame's data and counts in its size, so the text "ok" gives
    // a size of 3.
    Bytes data{encoding};
    append(data, text);
    Bytes f;
    appendText(f, id);
    // Version 2 has a three-byte size and no flags, so its header takes 6 bytes with a
    // three-character id; the later versions take 10 with a four-character id. The caller must
    // pass an id of the right length, as nothing checks it.
    if (major == 2) {
        f.push_back(static_cast<std::uint8_t>(data.size() >> 16));
        f.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        f.push_back(static_cast<std::uint8_t>(data.size()));
    } else {
        // Version 3 stores a plain size, version 4 a synchsafe one. They differ from 128 on: 200
        // is 00 00 00 C8 in the first and 00 00 01 48 in the second.
        append(f, major == 3 ? bigEndian32(static_cast<std::uint32_t>(data.size()))
                             : synchsafe(static_cast<std::uint32_t>(data.size())));
        f.push_back(0);
        f.push_back(0);
    }
    append(f, data);
    return f;
}

// Copies the bytes unconverted, so it carries UTF-8 text as well; the encoding byte given to
// textFrame tells the parser how to read them.
Bytes latin(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// The size counts the body alone, without this ten-byte header or a footer, and is synchsafe in
// every version. The flags are written as given: a caller that sets 0x10 must append the footer
// itself.
Bytes tag(int major, const Bytes& body, std::uint8_t flags = 0, std::uint8_t revision = 0)
{
    Bytes t = {'I', 'D', '3', static_cast<std::uint8_t>(major), revision, flags};
    append(t, synchsafe(static_cast<std::uint32_t>(body.size())));
    append(t, body);
    return t;
}

// Title, artist and album have 30 bytes each from offsets 3, 33 and 63, and the genre is the last
// byte. What is not written stays zero and so ends the shorter texts.
Bytes id3v1(std::string_view title, std::string_view artist, std::string_view album, std::uint8_t genre)
{
    Bytes t(128, 0);
    putText(t, 0, "TAG");
    putText(t, 3, title);
    putText(t, 33, artist);
    putText(t, 63, album);
    t[127] = genre;
    return t;
}

// The parser reads through the view, so the two are kept together for as long as the result is
// used. Being on the heap, the view keeps its address when a Parsed is moved.
struct Parsed {
    EParseResult result;
    std::uint64_t size;
    std::unique_ptr<MP3Parser> parser;
    std::unique_ptr<MemoryDataView> view;
};

Parsed parse(const Bytes& bytes, std::uint32_t level = kAll)
{
    Parsed p;
    p.view = std::make_unique<MemoryDataView>(bytes);
    p.parser = std::make_unique<MP3Parser>(*p.view);
    p.result = p.parser->parse(level);
    p.size = p.parser->getSize();
    return p;
}

// Converts through the local time zone, so the expected values hold wherever the tests run. Months
// are stored counting from 0. A failed conversion marks the test as failed but lets it go on.
Utils::Time localTime(int year, int month, int day, int hour, int minute, int second)
{
    Utils::BrokenDownTime record;
    record.year = year;
    record.month = month - 1;
    record.day = day;
    record.hour = hour;
    record.minute = minute;
    record.second = second;
    Utils::Time time = 0;
    EXPECT_TRUE(Utils::fromLocalBrokenDownTime(record, time));
    return time;
}

} // namespace

TEST(MP3Parser, FourFramesMakeAFileThreeDoNot)
{
    // A tenth of a second at 44.1 kHz is four frames: a short file is a file.
    static_assert(MP3Parser::kMinimumFrames == 4);
    const Frame f;
    // The filler 11 contains no FF, so nothing behind the frames can extend the chain and three
    // frames fail for their number alone.
    Bytes three = frames(3, f);
    append(three, Bytes(600, 0x11));
    EXPECT_EQ(parse(three).result, prFailed);

    Bytes four = frames(4, f);
    append(four, Bytes(600, 0x11));
    EXPECT_EQ(parse(four).size, 4u * 417);

    Bytes hundred = frames(100, f);
    append(hundred, Bytes(600, 0x11));
    const Parsed p = parse(hundred);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, 100u * 417);
    EXPECT_EQ(p.parser->getFileType(), 88u);
    EXPECT_EQ(p.parser->getFrameCount(), 100u);
    EXPECT_EQ(p.parser->getAudioFrequency(), 44100u);
    // Joint stereo counts as two channels, and the bit rate is reported in bits per second, not in
    // the kbit/s of the table.
    EXPECT_EQ(p.parser->getAudioChannels(), 2u);
    EXPECT_EQ(p.parser->getAudioBitRate(), 128000u);
}

TEST(MP3Parser, FrameLengthsFollowTheStandardForEveryVersionAndLayer)
{
    struct Case {
        const char* name;
        Frame frame;
        std::uint32_t length;
        std::uint32_t frequency;
    };
    // The lengths are written out, not computed. The last row clears the protection bit: a CRC
    // lies inside the frame, so the length is still 72 * 32000 / 11025, rounded down to 208.
    const Case cases[] = {
        {"MPEG-1 Layer III 128k 44.1k", {3, 1, 9, 0, false, 1, 0, true}, 417, 44100},
        {"MPEG-1 Layer III 128k 44.1k padded", {3, 1, 9, 0, true, 1, 0, true}, 418, 44100},
        {"MPEG-1 Layer III 320k 48k", {3, 1, 14, 1, false, 0, 0, true}, 960, 48000},
        {"MPEG-1 Layer II 192k 44.1k", {3, 2, 10, 0, false, 0, 0, true}, 626, 44100},
        {"MPEG-1 Layer I 384k 32k", {3, 3, 12, 2, false, 3, 0, true}, 576, 32000},
        {"MPEG-2 Layer III 64k 22.05k", {2, 1, 8, 0, false, 1, 0, true}, 208, 22050},
        {"MPEG-2 Layer III 64k 22.05k padded", {2, 1, 8, 0, true, 1, 0, true}, 209, 22050},
        {"MPEG-2 Layer II 64k 24k", {2, 2, 8, 1, false, 0, 0, true}, 384, 24000},
        {"MPEG-2 Layer I 32k 16k", {2, 3, 1, 2, false, 3, 0, true}, 96, 16000},
        {"MPEG-2.5 Layer III 8k 8k", {0, 1, 1, 2, false, 3, 0, true}, 72, 8000},
        {"MPEG-2.5 Layer III 32k 11.025k", {0, 1, 4, 0, false, 3, 0, false}, 208, 11025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the helper against the written length first. Otherwise a mistake in lengthOf
        // would build a wrong stream and look like a failure of the parser.
        ASSERT_EQ(lengthOf(c.frame), c.length);
        Bytes b = frames(120, c.frame);
        // With zeros behind the last frame, the size has to come from the frames and not from the
        // end of the data.
        append(b, Bytes(100, 0));
        const Parsed p = parse(b);
        ASSERT_EQ(p.result, prComplete);
        EXPECT_EQ(p.size, 120u * c.length);
        EXPECT_EQ(p.parser->getAudioFrequency(), c.frequency);
        EXPECT_EQ(p.parser->getAudioChannels(), c.frame.mode == 3 ? 1u : 2u);
    }
}

// Frames of one stream differ in bit rate (variable bit rate, and the first frame of a
// LAME or ffmpeg file, which carries the encoder's tag), padding, mode extension, CRC and
// between stereo and joint stereo; they keep version, layer, sample rate and the number
// of channels.
TEST(MP3Parser, FramesChainAcrossChangesOfBitRatePaddingStereoModeAndCrc)
{
    Bytes b;
    // The fields change with different periods, so neighbouring frames differ in several at once.
    // The first frame has padding, a CRC, plain stereo and 32 kbit/s, which makes it 104 + 1 = 105
    // bytes long.
    for (int i = 0; i < 150; ++i) {
        Frame f;
        // Runs through 1 to 14 and leaves out 0 and 15, which are refused. Index 14 first comes at
        // i = 13 and gives the 320000 expected below.
        f.bitRateIndex = static_cast<std::uint8_t>(1 + i % 14);
        f.padding = i % 3 == 0;
        f.modeExtension = static_cast<std::uint8_t>(i % 4);
        f.protectionBit = i % 5 != 0;
        f.mode = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : 1);
        appendFrame(b, f);
    }
    const std::size_t end = b.size();
    append(b, Bytes(500, 0));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, end);
    EXPECT_EQ(p.parser->getFrameCount(), 150u);
    EXPECT_EQ(p.parser->getAudioBitRate(), 320000u); // the largest of the frames
}

TEST(MP3Parser, AChangeOfVersionLayerRateOrChannelCountEndsTheChain)
{
    struct Case {
        const char* name;
        Frame other;
    };
    Frame base;
    // Changes a copy of the base frame in one field, so that this field alone can end the chain.
    auto with = [&](auto change) {
        Frame f = base;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"MPEG-2", with([](Frame& f) { f.version = 2; })},
        {"Layer II", with([](Frame& f) { f.layer = 2; })},
        {"48 kHz", with([](Frame& f) { f.rateIndex = 1; })},
        {"single channel after joint stereo", with([](Frame& f) { f.mode = 3; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = frames(120, base);
        // A single differing frame is followed by 30 that fit again. The size must stay at 120 *
        // 417 = 50040, which fails if the parser picks up the chain behind the foreign frame.
        appendFrame(b, c.other);
        append(b, frames(30, base));
        const Parsed p = parse(b);
        ASSERT_EQ(p.result, prComplete);
        EXPECT_EQ(p.size, 120u * 417);
    }
}

TEST(MP3Parser, HeadersThatNoStreamHasAreRefused)
{
    struct Case {
        const char* name;
        Frame frame;
    };
    const Case cases[] = {
        {"dual channel", {3, 1, 9, 0, false, 2, 0, true}},
        {"free format", {3, 1, 0, 0, false, 1, 0, true}},
        {"bit-rate index 15", {3, 1, 15, 0, false, 1, 0, true}},
        {"sample-rate index 3", {3, 1, 9, 3, false, 1, 0, true}},
        {"reserved version", {1, 1, 9, 0, false, 1, 0, true}},
        {"reserved layer", {3, 0, 9, 0, false, 1, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        for (int i = 0; i < 150; ++i) {
            // Built by hand because lengthOf cannot take these frames. A header and 413 zeros make
            // 417 bytes, the spacing of valid 128 kbit/s frames at 44.1 kHz, so it is the header's
            // fields that cause the refusal.
            const auto h = c.frame.header();
            b.insert(b.end(), h.begin(), h.end());
            b.resize(b.size() + 413, 0);
        }
        EXPECT_EQ(parse(b).result, prFailed);
        // With a count of 1 one acceptable header would be enough, so this tests the header check
        // apart from the chaining. The temporary Parsed keeps its view alive until the call has
        // returned.
        EXPECT_FALSE(MP3Parser::startsFrameChain(*parse(b).view, 1));
    }
}

TEST(MP3Parser, UpToThreeStrayBytesBetweenFramesArePassedOverFourEndTheChain)
{
    for (std::size_t stray = 1; stray <= 4; ++stray) {
        SCOPED_TRACE(stray);
        Bytes b = frames(60);
        append(b, Bytes(stray, 0x00));
        append(b, frames(60));
        append(b, Bytes(300, 0));
        const Parsed p = parse(b);
        ASSERT_EQ(p.result, prComplete);
        // Bytes passed over inside the chain count in the size: three of them give 50040 + 3 =
        // 50043. With four the file ends at 60 * 417 = 25020, in front of the stray bytes, and the
        // second run of frames is not part of it.
        EXPECT_EQ(p.size, stray <= 3 ? 120u * 417 + stray : 60u * 417);
    }
    // A frame one or two bytes shorter than its header says: the next header is found
    // before the computed position.
    for (std::size_t missing = 1; missing <= 2; ++missing) {
        SCOPED_TRACE(missing);
        Bytes b = frames(60);
        // Only the 60th frame is shortened, so the 61st header lies one or two bytes before the
        // position computed from the 60th. The search must look back as well as ahead; the sizes
        // are 50039 and 50038.
        b.resize(b.size() - missing);
        append(b, frames(60));
        append(b, Bytes(300, 0));
        const Parsed p = parse(b);
        ASSERT_EQ(p.result, prComplete);
        EXPECT_EQ(p.size, 120u * 417 - missing);
    }
}

TEST(MP3Parser, AnID3v1TagAfterTheFramesEndsTheFileAndGivesItsTexts)
{
    Bytes b = frames(100);
    const std::size_t frameEnd = b.size();
    // Latin-1 text: "Café" and "Déjà vu" become UTF-8.
    append(b, id3v1("Caf\xE9", "Artist", "D\xE9j\xE0 vu", 17));
    append(b, Bytes(700, 0));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    // The 100 frames take 41700 bytes and the tag always 128, which gives 41828; the 700 zeros are
    // left out.
    EXPECT_EQ(p.size, frameEnd + 128);
    EXPECT_EQ(p.parser->getTitle(), "Caf\xC3\xA9");
    EXPECT_EQ(p.parser->getArtist(), "Artist");
    EXPECT_EQ(p.parser->getAlbum(), "D\xC3\xA9j\xC3\xA0 vu");
    EXPECT_EQ(p.parser->getGenre(), "Rock");

    // Without the size bit the file ends with its frames; without the metadata bit no
    // text is read.
    EXPECT_EQ(parse(b, plFileType).size, frameEnd);
    const Parsed sizeOnly = parse(b, plSize);
    EXPECT_EQ(sizeOnly.size, frameEnd + 128);
    EXPECT_EQ(sizeOnly.parser->getTitle(), "");

    // A tag cut short by the end of the data is no tag: the file ends with its frames.
    Bytes cut = frames(100);
    append(cut, id3v1("T", "A", "B", 1));
    // Leaves 88 of the tag's 128 bytes, with the "TAG" mark and the title still in place.
    cut.resize(cut.size() - 40);
    // A unit of 1 ends the view at the last byte. Filled with zeros to a whole 512-byte unit, the
    // data would reach past the tag's 128 bytes and the cut would not show.
    MemoryDataView exact(cut, 1);
    MP3Parser parser(exact);
    EXPECT_EQ(parser.parse(kAll), prComplete);
    EXPECT_EQ(parser.getSize(), frameEnd);
    EXPECT_EQ(parser.getTitle(), "");
}

TEST(MP3Parser, ALyrics3BlockBetweenFramesAndID3v1TagIsPartOfTheFile)
{
    Bytes b = frames(100);
    appendText(b, "LYRICSBEGININD0000210EAL00005Album000033LYRICS200");
    append(b, id3v1("Title", "", "", 255));
    // Taken behind both parts, so a parser that stops at the frames, or that misses the tag behind
    // the lyrics, reports too little.
    const std::size_t end = b.size();
    append(b, Bytes(300, 0));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, end);
    EXPECT_EQ(p.parser->getGenre(), ""); // 255 names no genre
}

TEST(MP3Parser, AnAppendedID3v2TagIsFoundByItsFooter)
{
    Bytes body = textFrame(4, "TIT2", 3, latin("Appended"));
    // Padding counts in the tag's size: 19 bytes of frame and 20 of padding make 39, and header
    // and footer bring the whole tag to 59 bytes.
    body.resize(body.size() + 20, 0); // padding
    Bytes appended = tag(4, body, 0x10);
    // The footer is the header again with its first three letters reversed, so it holds the same
    // version, flags and size. That size is what leads from the footer back to the start of the
    // tag.
    Bytes footer = appended;
    footer.resize(10);
    footer[0] = '3';
    footer[1] = 'D';
    footer[2] = 'I';
    append(appended, footer);

    Bytes b = frames(100);
    append(b, appended);
    const std::size_t end = b.size();
    append(b, Bytes(300, 0));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, end);
    EXPECT_EQ(p.parser->getTitle(), "Appended");

    // A tag whose footer is not where its size says, a tag without a footer (the tag at
    // the start of the next file) and a footer some bytes after the frames are not part
    // of the file: it ends with its frames.
    Bytes noFooter = appended;
    noFooter.resize(noFooter.size() - 10);
    // Clears the footer flag as well, so the tag is consistent in itself, just as one opening
    // another file would be.
    noFooter[5] = 0;
    Bytes misplaced = appended;
    // Hits the first letter of the footer. The tag's size still points to this place, but "3DI" is
    // no longer there.
    misplaced[misplaced.size() - 10] = 'X';
    Bytes late = Bytes(30, 0);
    append(late, appended);
    for (const Bytes* after : {&noFooter, &misplaced, &late}) {
        Bytes broken = frames(100);
        const std::size_t frameEnd = broken.size();
        append(broken, *after);
        append(broken, Bytes(300, 0));
        const Parsed q = parse(broken);
        EXPECT_EQ(q.result, prComplete);
        EXPECT_EQ(q.size, frameEnd);
        EXPECT_EQ(q.parser->getTitle(), "");
    }
}

TEST(MP3Parser, TagsAfterTheFramesCountOnlyWhereTheyBegin)
{
    // APE tags of the second version carry a header and a footer, of the first only a
    // footer; each says the size of items and footer.
    auto ape = [](bool withHeader) {
        Bytes items;
        appendText(items, "Title");
        items.resize(40, 0);
        auto part = [&](bool header) {
            Bytes b;
            appendText(b, "APETAGEX");
            // The stored size is 40 + 32 = 72 in both parts and leaves out the header, so a tag
            // with a header takes 104 bytes. Bit 0x80000000 says that the tag has a header,
            // 0x20000000 that this part is the header.
            const std::uint32_t values[] = {2000, static_cast<std::uint32_t>(items.size() + 32), 1,
                                            (withHeader ? 0x80000000u : 0u) | (header ? 0x20000000u : 0u)};
            // These numbers are little-endian, unlike those of ID3: 2000 becomes D0 07 00 00.
            // Eight zero bytes then fill the part to 32.
            for (std::uint32_t v : values)
                for (int i = 0; i < 4; ++i)
                    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            b.resize(32, 0);
            return b;
        };
        Bytes tag = withHeader ? part(true) : Bytes();
        append(tag, items);
        append(tag, part(false));
        return tag;
    };
    struct Case {
        const char* name;
        Bytes trailer;  // part of the file
        Bytes next;     // what follows on the medium
    };
    Bytes nextFile = tag(3, textFrame(3, "TIT2", 0, latin("Next")));
    // These ten frames are of the same kind as the file's own, so they would lengthen the chain if
    // the parser passed over the tag in front of them.
    append(nextFile, frames(10));
    Bytes apeAndId3v1 = ape(true);
    append(apeAndId3v1, id3v1("T", "A", "B", 1));
    Bytes lyricsAndId3v1;
    appendText(lyricsAndId3v1, "LYRICSBEGININD0000210EAL00005Album000033LYRICS200");
    append(lyricsAndId3v1, id3v1("T", "A", "B", 1));
    Bytes strayTag = Bytes(20, 0x11);
    append(strayTag, id3v1("T", "A", "B", 1));
    // ffmpeg's header frame: "Info" after the side information of a 44.1 kHz joint
    // stereo frame.
    Bytes infoFile = frames(1);
    // Offset 36 is the 4-byte header plus 32 bytes of side information. In everything else the
    // frame matches those before it, so only this word shows that another file begins.
    std::copy_n("Info", 4, infoFile.begin() + 36);
    append(infoFile, frames(10));
    const Case cases[] = {
        {"an APE tag with header", ape(true), Bytes(100, 0x11)},
        {"an APE tag with only a footer", ape(false), Bytes(100, 0x11)},
        {"an APE tag, then ID3v1", apeAndId3v1, Bytes(100, 0x11)},
        {"Lyrics3, then ID3v1", lyricsAndId3v1, Bytes(100, 0x11)},
        {"nothing, then the next file's ID3v2 tag and frames", Bytes(), nextFile},
        {"nothing, then the next file's header frame", Bytes(), infoFile},
        {"nothing, then an ID3v1 tag some bytes on", Bytes(), strayTag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = frames(20);
        append(b, c.trailer);
        const std::size_t end = b.size();
        append(b, c.next);
        const Parsed p = parse(b, plSize);
        EXPECT_EQ(p.result, prComplete);
        EXPECT_EQ(p.size, end);
        // The count shows, apart from the size, that no frame of the following file was taken in.
        EXPECT_EQ(p.parser->getFrameCount(), 20u);
    }
}

TEST(MP3Parser, ID3v23TagTextsInEveryEncoding)
{
    // Must exist before the parse, or the message about encoding 9 would not be captured.
    LogCapture log;
    Bytes body;
    append(body, textFrame(3, "TIT2", 0, latin("Gr\xFC\xDF" "e"))); // ISO-8859-1
    // The bytes 3D D8 00 DE are the surrogate pair D83D DE00 and must come out as one four-byte
    // UTF-8 character, F0 9F 98 80. The two zeros at the end close the text and are not part of
    // it.
    append(body, textFrame(3, "TPE1", 1, {0xFF, 0xFE, 'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0})); // UTF-16LE, BOM
    append(body, textFrame(3, "TALB", 1, {0xFE, 0xFF, 0, 'B', 0x20, 0xAC})); // UTF-16BE with BOM
    append(body, textFrame(3, "TCOP", 2, {0, 'C', 0, 0x31}));                  // UTF-16BE
    // The sv suffix keeps the zero and what follows it. A plain literal would already end there,
    // and the parser's own cut at the zero would go untested.
    append(body, textFrame(3, "TOFN", 3, latin("n\xC3\xA4me.mp3\0ignored"sv)));   // UTF-8
    Bytes longText(199, 'x');
    // Taken as synchsafe, C8 would mean 72; the walk would then land inside this text and miss the
    // frames behind it.
    append(body, textFrame(3, "COMM", 0, longText)); // 200 bytes: size bytes 00 00 00 C8
    append(body, textFrame(3, "TRCK", 0, latin("3/12")));
    // The frame holds milliseconds and the parser reports seconds, so 183500 becomes 183.5.
    append(body, textFrame(3, "TLEN", 0, latin("183500")));
    // An unknown encoding is logged and costs only this frame: the TCON behind it must still be
    // read.
    append(body, textFrame(3, "TCON", 9, latin("odd")));
    append(body, textFrame(3, "TCON", 0, latin("(17)")));
    body.resize(body.size() + 64, 0);
    Bytes b = tag(3, body);
    append(b, frames(100));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    // The file begins at the tag, so the size covers the tag with its 64 bytes of padding and all
    // the frames.
    EXPECT_EQ(p.size, b.size());
    EXPECT_EQ(p.parser->getTitle(), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(p.parser->getArtist(), "A\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(p.parser->getAlbum(), "B\xE2\x82\xAC");
    EXPECT_EQ(p.parser->getCopyright(), "C1");
    EXPECT_EQ(p.parser->getOriginalFileName(), "n\xC3\xA4me.mp3");
    EXPECT_EQ(p.parser->getTrackNumber(), 3);
    EXPECT_FLOAT_EQ(p.parser->getDuration(), 183.5f);
    EXPECT_EQ(p.parser->getGenre(), "(17)");
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("Unsupported ID3 string encoding 9") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(MP3Parser, GenreAndTrackNumbersFollowTheLeadingNumberOfTheirText)
{
    struct Case {
        const char* text;
        const char* genre;
    };
    // A number with a known name gives that name, and 0x11 counts as 17. The numbers 126 and 200
    // have none and leave the earlier genre alone. "(17)" does not begin with a digit, and 0, -3
    // and 256 are no usable numbers either, so these stay as text.
    const Case genres[] = {{"17", "Rock"}, {"(17)", "(17)"}, {"200", "Before"}, {"0", "0"}, {"Jazz", "Jazz"},
                           {"125", "Dance Hall"}, {"126", "Before"}, {"-3", "-3"}, {"256", "256"}, {"0x11", "Rock"}};
    for (const Case& c : genres) {
        SCOPED_TRACE(c.text);
        Bytes body;
        // Sets a genre first, so that a second frame that is ignored can be told from one that
        // empties the field.
        append(body, textFrame(4, "TCON", 0, latin("Before")));
        append(body, textFrame(4, "TCON", 0, latin(c.text)));
        Bytes b = tag(4, body);
        append(b, frames(100));
        const Parsed p = parse(b);
        ASSERT_EQ(p.result, prComplete);
        EXPECT_EQ(p.parser->getGenre(), c.genre);
    }
    // A leading 0 means octal: "08" stops at the 8, which is no octal digit, and gives 0, while
    // "010" gives 8.
    EXPECT_EQ(id3LeadingInteger("08"), 0);
    EXPECT_EQ(id3LeadingInteger("010"), 8);
    EXPECT_EQ(id3LeadingInteger("0x1F/3"), 31);
    EXPECT_EQ(id3LeadingInteger("  -12abc"), -12);
    EXPECT_EQ(id3LeadingInteger("0x"), 0);
    EXPECT_EQ(id3LeadingInteger("abc"), 0);
    // Too large a number is held at the limit of long and does not wrap round.
    EXPECT_EQ(id3LeadingInteger("99999999999999999999999"), LONG_MAX);
    EXPECT_EQ(id3LeadingInteger("-99999999999999999999999"), LONG_MIN);
}

TEST(MP3Parser, ID3v24TimesAreLocalTimesAndTheOriginalDateWins)
{
    struct Case {
        const char* text;
        Utils::Time expected;
    };
    // A result of 0 means no time. A piece out of range or a malformed year rejects the whole
    // text, while a month of the wrong length only falls back: "2009-7-04" gives 4 January, with
    // the day still read.
    const Case cases[] = {
        {"2009-05-12T10:30:00", localTime(2009, 5, 12, 10, 30, 0)},
        {"2009", localTime(2009, 1, 1, 0, 0, 0)},
        {"2009-07", localTime(2009, 7, 1, 0, 0, 0)},
        {"2009-7-04", localTime(2009, 1, 4, 0, 0, 0)}, // a piece of the wrong length keeps its default
        {"2009-13", 0},
        {"2009-00", 0},
        {"2009-05-12T24:00", 0},
        {"209", 0},
        {"20a9", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseID3Timestamp(c.text), c.expected);
    }

    Bytes body;
    append(body, textFrame(4, "TDRC", 3, latin("2011-02-03")));
    append(body, textFrame(4, "TDRL", 3, latin("2012")));     // a time is already set
    append(body, textFrame(4, "TDOR", 3, latin("1999-12-31"))); // replaces it
    Bytes b = tag(4, body);
    append(b, frames(100));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.parser->getTimestamp(), localTime(1999, 12, 31, 0, 0, 0));
}

TEST(MP3Parser, ID3v22TagsHaveThreeCharacterFrames)
{
    LogCapture log;
    Bytes body;
    // The frame header is 6 bytes here; eleven letters and the encoding byte give the size 00 00
    // 0C.
    append(body, textFrame(2, "TT2", 0, latin("Short title")));
    append(body, textFrame(2, "TP1", 0, latin("Short artist")));
    // The track number follows the same rule as id3LeadingInteger, so the leading zero makes "010"
    // octal and the track 8.
    append(body, textFrame(2, "TRK", 0, latin("010")));
    append(body, textFrame(2, "TYE", 0, latin("1999")));
    body.resize(body.size() + 10, 0);
    Bytes b = tag(2, body);
    append(b, frames(100));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, b.size());
    EXPECT_EQ(p.parser->getTitle(), "Short title");
    EXPECT_EQ(p.parser->getArtist(), "Short artist");
    EXPECT_EQ(p.parser->getTrackNumber(), 8);
    // The year is looked for in the log, where its line proves that the walk reached this last
    // frame and decoded its text.
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("TYE='1999'") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(MP3Parser, UnsynchronisedTagsLoseOnlyTheZerosAfterFF)
{
    // "\xFF\x00" was written for a lone FF; "\xFF\x41" (no zero inserted) keeps both bytes.
    Bytes raw = textFrame(3, "TIT2", 0, {'a', 0xFF, 0x00, 'b', 0xFF, 'c'});
    // Bytes 4 to 7 hold the size, lowest byte last. Seven bytes are stored behind the frame
    // header, one for the encoding and six of text; without the inserted zero, six remain.
    raw[7] = 6; // the frame's size counts the bytes after unsynchronisation is removed
    // The tag's own size still counts the 17 bytes as stored, which is what leads to the first
    // audio frame.
    Bytes b = tag(3, raw, 0x80);
    append(b, frames(100));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.parser->getTitle(), "a\xC3\xBF" "b\xC3\xBF" "c");
}

TEST(MP3Parser, ExtendedHeadersAreSkipped)
{
    // Version 3: the size does not count its own four bytes; version 4: it does.
    Bytes v3 = bigEndian32(6);
    // The four size bytes and the six they count make ten bytes to pass over before the text
    // frame.
    append(v3, Bytes(6, 0));
    append(v3, textFrame(3, "TIT2", 0, latin("three")));
    Bytes b3 = tag(3, v3, 0x40);
    append(b3, frames(100));
    EXPECT_EQ(parse(b3).parser->getTitle(), "three");

    // Here 6 covers the size itself and the two bytes behind it. Read by the rule of version 3 it
    // would skip four bytes too many and lose the id of the text frame.
    Bytes v4 = synchsafe(6);
    append(v4, {1, 0});
    append(v4, textFrame(4, "TIT2", 0, latin("four")));
    Bytes b4 = tag(4, v4, 0x40);
    append(b4, frames(100));
    EXPECT_EQ(parse(b4).parser->getTitle(), "four");
}

TEST(MP3Parser, AVersion4TagWithAFooterAtTheStartIsFollowedByItsFrames)
{
    Bytes body = textFrame(4, "TIT2", 3, latin("Footer"));
    // The size of 17 leaves out the footer, so the audio starts at 10 + 17 + 10 = 37, not at 27.
    Bytes b = tag(4, body, 0x10);
    Bytes footer(b.begin(), b.begin() + 10);
    footer[0] = '3';
    footer[1] = 'D';
    footer[2] = 'I';
    append(b, footer);
    append(b, frames(100));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.size, b.size());
    EXPECT_EQ(p.parser->getTitle(), "Footer");
}

TEST(MP3Parser, HostileTagsFailOrStopWithoutReadingOutsideTheData)
{
    // A tag size far beyond the data: nothing is reserved for it, the parse fails.
    Bytes huge = {'I', 'D', '3', 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Even with seven bits taken from each byte the size is 268435455, far more than the data. The
    // good frames behind the header must not rescue the parse.
    append(huge, frames(100));
    EXPECT_EQ(parse(huge).result, prFailed);
    // Fails without the metadata bit too, so the tag's size matters even when none of its texts
    // are wanted.
    EXPECT_EQ(parse(huge, plSize).result, prFailed);

    // Frame sizes beyond the tag end the walk over its frames, not the parse.
    Bytes body = textFrame(3, "TIT2", 0, latin("ok"));
    Bytes bad = textFrame(3, "TPE1", 0, latin("x"));
    // Byte 4 is the top byte of the size, which becomes 7F000002. The title in front must survive,
    // and the album behind must not be reached.
    bad[4] = 0x7F;
    append(body, bad);
    append(body, textFrame(3, "TALB", 0, latin("never read")));
    Bytes b = tag(3, body);
    append(b, frames(100));
    const Parsed p = parse(b);
    ASSERT_EQ(p.result, prComplete);
    EXPECT_EQ(p.parser->getTitle(), "ok");
    EXPECT_EQ(p.parser->getAlbum(), "");

    // Zero-length text frames and an extended header larger than the tag.
    Bytes empty = textFrame(3, "TIT2", 0, {});
    // textFrame always counts the encoding byte, so the size is set to 0 and that byte is taken
    // off. What is left is a bare frame header with four zeros of padding behind it.
    empty[7] = 0;
    empty.pop_back();
    empty.resize(empty.size() + 4, 0);
    Bytes e = tag(3, empty);
    append(e, frames(100));
    EXPECT_EQ(parse(e).result, prComplete);
    // The extended header claims far more than the 24 bytes of the body. The tag's own size is
    // sound and still leads to the frames, so the parse completes.
    Bytes ext = bigEndian32(0xFFFFFFF0);
    append(ext, Bytes(20, 0));
    Bytes x = tag(3, ext, 0x40);
    append(x, frames(100));
    EXPECT_EQ(parse(x).result, prComplete);

    // Random tag bodies and random bytes among frames never crash and never read past the data.
    std::mt19937 random(7);
    // The generator starts from a fixed seed, so a failing round comes back on the next run.
    for (int round = 0; round < 300; ++round) {
        Bytes junk(1 + random() % 300);
        // FF comes far more often than by chance, which yields many false frame starts and many
        // places for unsynchronisation to act on.
        for (auto& c : junk)
            c = static_cast<std::uint8_t>(random() % 5 == 0 ? 0xFF : random());
        Bytes t = tag(2 + static_cast<int>(random() % 3), junk, static_cast<std::uint8_t>(random()));
        // Both counts are above the minimum of four, so many rounds get past the tag and into the
        // frames.
        append(t, frames(random() % 2 ? 100 : 5));
        // The overwritten bytes may fall anywhere, on the ID3 mark, the tag's size or a frame
        // header, so no particular result can be expected.
        for (int k = 0; k < 20; ++k)
            t[random() % t.size()] = static_cast<std::uint8_t>(random());
        // With a unit of 1 the view stops at the last byte, so no zero filling hides a read that
        // goes too far.
        MemoryDataView exact(t, 1);
        MP3Parser parser(exact);
        const EParseResult result = parser.parse(kAll);
        if (result != prFailed) { // the last frame may be cut short by the data's end
            EXPECT_LE(parser.getSize(), t.size() + 1728);
        }
    }
}

TEST(MP3Parser, AChainIsRecognisedFromItsFirstFramesWithoutAParse)
{
    Bytes b = frames(8);
    MemoryDataView view(b, 1);
    EXPECT_TRUE(MP3Parser::startsFrameChain(view, 8));
    // The view ends right behind the eighth frame, so a ninth header cannot be found and the
    // demand for nine fails.
    EXPECT_FALSE(MP3Parser::startsFrameChain(view, 9));
    // A stray byte in front: a parse would pass over it, but a file found in raw data
    // must begin with its first frame.
    Bytes stray = {0xFF};
    append(stray, frames(8));
    MemoryDataView strayView(stray, 1);
    EXPECT_FALSE(MP3Parser::startsFrameChain(strayView, 8));
    // After an ID3v2 tag.
    Bytes tagged = tag(3, textFrame(3, "TIT2", 0, latin("t")));
    append(tagged, frames(8));
    MemoryDataView taggedView(tagged, 1);
    // The tag is passed over first: the eight frames are counted from its end, not from the start
    // of the data.
    EXPECT_TRUE(MP3Parser::startsFrameChain(taggedView, 8));
}

TEST(MP3Parser, ParsingAgainStartsAfresh)
{
    Bytes body = textFrame(3, "TIT2", 0, latin("Once"));
    Bytes b = tag(3, body);
    append(b, frames(100));
    MemoryDataView view(b);
    MP3Parser parser(view);
    ASSERT_EQ(parser.parse(kAll), prComplete);
    EXPECT_EQ(parser.getTitle(), "Once");
    // Without the metadata bit no text is read, so an empty title shows that the first one was
    // cleared. The size must again be 25 + 41700 = 41725 and not a sum of both runs.
    ASSERT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getTitle(), "");
    EXPECT_EQ(parser.getSize(), b.size());
}
