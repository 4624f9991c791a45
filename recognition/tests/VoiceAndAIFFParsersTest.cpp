// The AIFF, AMR and DSS parsers and their handlers over crafted files: sizes, types,
// properties, and hostile fields (rates that are no numbers, sizes that wrap).
#include "core/src/Time.h"
#include "testsupport/LogCapture.h"
#include "recognition/src/AIFFParser.h"
#include "recognition/src/AMRParser.h"
#include "recognition/src/DSSParser.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builders in the unnamed namespace assemble small files byte by byte, and the tests run a parser
// over a memory view of them and compare its getters with values worked out from the fields put
// in. Valid files usually go through voiceIdentify() as well, which shows that the identifier
// picks the right handler and that the parsed values reach the FileInfo. A parser must have run
// parse() before its getters mean anything, and the parse flags decide how far it reads. The last
// test drops the expected values and feeds random bytes behind real signatures to all three
// parsers.
constexpr std::uint32_t kVoiceAll = plMetadata | plFileType | plSize;

void voiceAppend(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// ---- AIFF -------------------------------------------------------------------------------

// 80-bit extended precision, most significant byte first.
Bytes voiceExtended(std::uint16_t signAndExponent, std::uint64_t mantissa)
{
    // Two bytes of sign and exponent, then eight of mantissa, give the ten bytes a COMM chunk
    // holds for its rate.
    Bytes b = {static_cast<std::uint8_t>(signAndExponent >> 8), static_cast<std::uint8_t>(signAndExponent)};
    for (int shift = 56; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(mantissa >> shift));
    return b;
}

// The id must have four characters, because the size is written at offset 4 right behind it. The
// size field counts the data without the pad byte: five bytes of data give a size of 5 but a chunk
// of 8 + 5 + 1 = 14 bytes.
Bytes voiceChunk(std::string_view id, const Bytes& data)
{
    Bytes c(id.begin(), id.end());
    putBE32(c, 4, static_cast<std::uint32_t>(data.size()));
    voiceAppend(c, data);
    if (data.size() % 2)
        c.push_back(0);
    return c;
}

// The fixed fields fill offsets 0 to 7, so the appended rate lands at offset 8 and the data is 18
// bytes long. AIFC texts are appended behind that by the caller.
Bytes common(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, const Bytes& rate)
{
    Bytes c;
    putBE16(c, 0, channels);
    putBE32(c, 2, frames);
    putBE16(c, 6, bits);
    voiceAppend(c, rate);
    return c;
}

Bytes form(std::string_view type, const Bytes& chunks)
{
    Bytes f = {'F', 'O', 'R', 'M'};
    // The FORM size covers the four type characters and the chunks but not its own 8-byte header,
    // so a consistent file is 8 bytes longer than this field says.
    putBE32(f, 4, static_cast<std::uint32_t>(4 + chunks.size()));
    f.insert(f.end(), type.begin(), type.end());
    voiceAppend(f, chunks);
    return f;
}

Bytes rate44100()
{
    // Exponent 0x400E less the bias 0x3FFF is 15, and the mantissa's top 16 bits 0xAC44 are read
    // as 0xAC44 / 2^15. Times 2^15 that is 0xAC44 = 44100.
    return {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
}

// The view ends with this call, so the tests read only what the returned FileInfo holds itself.
std::unique_ptr<FileInfo> voiceIdentify(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

// ---- AMR --------------------------------------------------------------------------------

Bytes amr(std::size_t frames, std::uint8_t type, std::size_t speechBytes)
{
    Bytes b = {'#', '!', 'A', 'M', 'R', '\n'};
    for (std::size_t i = 0; i < frames; ++i) {
        // The frame header keeps the type in bits 3 to 6 and the quality bit in 0x04: type 7 gives
        // 0x3C. With 31 speech bytes such a frame takes 32 bytes.
        b.push_back(static_cast<std::uint8_t>((type << 3) | 0x04));
        b.resize(b.size() + speechBytes, 0x5A);
    }
    return b;
}

// ---- DSS --------------------------------------------------------------------------------

Bytes dss(std::uint16_t version, std::uint32_t milliseconds, std::string_view time, std::uint64_t audioStart,
          std::size_t equalBlocks)
{
    // The header area is filled with 0xFF up to audioStart, which must reach past offset 515
    // because the duration is written at 512.
    Bytes b(audioStart, 0xFF);
    b[0] = static_cast<std::uint8_t>(version + 1);
    putText(b, 1, version == 1 ? "dss" : "ds2");
    putLE16(b, 4, version);
    putText(b, 38, time);
    putLE32(b, 512, milliseconds);
    for (std::size_t i = 0; i < equalBlocks; ++i) {
        // The fill changes with each block, so what the audio blocks have in common is bytes 3 to
        // 5, set below. The first block also carries the start mark 0x0F.
        Bytes block(512, static_cast<std::uint8_t>(i * 7));
        block[0] = i == 0 ? 0x0F : 0x01;
        block[3] = 0xA1;
        block[4] = 0xB2;
        block[5] = 0xC3;
        voiceAppend(b, block);
    }
    // A block with other bytes at 3 to 5 ends the run. The expected sizes leave it out, so they
    // show that the parser stops there and does not take everything up to the end of the data.
    Bytes other(512, 0x33);
    voiceAppend(b, other);
    return b;
}

// Expected timestamps go through the same local time conversion as the recording time in the
// header, so the comparisons do not depend on the time zone of the machine. Months are counted
// from 0 in the record, hence month - 1.
Utils::Time voiceLocalTime(int year, int month, int day, int hour, int minute, int second)
{
    Utils::BrokenDownTime record{year, month - 1, day, hour, minute, second, 0, 0};
    Utils::Time time = 0;
    EXPECT_TRUE(Utils::fromLocalBrokenDownTime(record, time));
    return time;
}

} // namespace

TEST(AIFFParser, CommonChunkGivesFormatDurationAndBitRate)
{
    // 441000 frames at 44100 Hz last 10 seconds, and 2 × 16 × 44100 is 1411200 bit/s. The SSND
    // chunk has only 100 bytes, which would give 80 bit/s over that time, so the rate must come
    // from the COMM fields.
    Bytes chunks = voiceChunk("COMM", common(2, 441000, 16, rate44100()));
    voiceAppend(chunks, voiceChunk("SSND", Bytes(100, 0)));
    const Bytes file = form("AIFF", chunks);
    MemoryDataView view(file);
    AIFFParser parser(view);
    ASSERT_EQ(parser.parse(kVoiceAll), prComplete);
    EXPECT_EQ(parser.getFileType(), 97u);
    EXPECT_EQ(parser.getSize(), file.size());
    EXPECT_EQ(parser.getAudioChannels(), 2u);
    EXPECT_EQ(parser.getAudioFrequency(), 44100u);
    EXPECT_FLOAT_EQ(parser.getDuration(), 10.0f);
    EXPECT_EQ(parser.getAudioBitRate(), 1411200u);

    const auto info = voiceIdentify(file);
    EXPECT_EQ(info->formatProperty(fipFileType), "AIFF");
    EXPECT_EQ(info->estimatedFileSize, file.size());
    EXPECT_EQ(info->audioBitRate, 1411200u);
    EXPECT_EQ(info->audioFrequency, 44100u);
    EXPECT_TRUE(info->isPresent(fipDuration));
}

TEST(AIFFParser, AifcTextsAndTheIffPadByte)
{
    // The capture has to exist before parse() runs, since the line about the NAME chunk is looked
    // up in it afterwards.
    LogCapture log;
    Bytes chunks = voiceChunk("AUTH", Bytes{'A', 'n', 'n', 0, 'x'}); // odd: a pad byte follows
    // 0x400B stands for 2^12, and 0xFA00 / 2^15 × 2^12 is 8000 Hz, so 8000 frames last one second.
    Bytes comm = common(1, 8000, 8, {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
    voiceAppend(comm, {'N', 'O', 'N', 'E', 0});
    voiceAppend(chunks, voiceChunk("COMM", comm));
    voiceAppend(chunks, voiceChunk("(c) ", Bytes{'2', '0', '2', '4'}));
    voiceAppend(chunks, voiceChunk("NAME", Bytes{'n'}));
    voiceAppend(chunks, voiceChunk("AUTH", Bytes(300, 'z'))); // too long: left, and the walk goes on
    const Bytes file = form("AIFC", chunks);
    MemoryDataView view(file);
    AIFFParser parser(view);
    ASSERT_EQ(parser.parse(kVoiceAll), prComplete);
    EXPECT_EQ(parser.getFileType(), 98u);
    // The text ends at its zero byte, so the x behind it is dropped. The later AUTH chunk of 300
    // bytes does not replace the name either.
    EXPECT_EQ(parser.getAuthor(), "Ann");
    EXPECT_EQ(parser.getCopyright(), "2024");
    EXPECT_EQ(parser.getAudioFrequency(), 8000u);
    EXPECT_FLOAT_EQ(parser.getDuration(), 1.0f);
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("Unhandled chunk 'NAME' at 0x") != std::string::npos;
    EXPECT_TRUE(logged);

    const auto info = voiceIdentify(file);
    EXPECT_EQ(info->formatProperty(fipFileType), "AIFC");
    EXPECT_EQ(info->author, "Ann");
    EXPECT_EQ(info->copyright, "2024");
}

TEST(AIFFParser, SizeAndTypeComeFromTheFormHeaderAlone)
{
    Bytes file = form("AIFF", voiceChunk("COMM", common(2, 100, 16, rate44100())));
    putBE32(file, 4, 1000000); // points far past the data
    MemoryDataView view(file);
    AIFFParser parser(view);
    ASSERT_EQ(parser.parse(plFileType | plSize), prComplete);
    // The declared 1000000 plus the 8 header bytes, although the data is far shorter: with these
    // flags the chunks are not walked.
    EXPECT_EQ(parser.getSize(), 1000008u);
    EXPECT_EQ(parser.parse(kVoiceAll), prFailed); // the walk meets a chunk header outside the data

    Bytes other = form("WAVE", {});
    MemoryDataView otherView(other);
    AIFFParser otherParser(otherView);
    EXPECT_EQ(otherParser.parse(kVoiceAll), prFailed);
    // Eleven bytes, one short of the header with its form type.
    Bytes shortFile = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F'};
    MemoryDataView shortView(shortFile, 1);
    AIFFParser shortParser(shortView);
    EXPECT_EQ(shortParser.parse(plSize), prFailed);
}

// Rates from the file are numbers of any size, or none at all: they are clamped before
// they become integers, and nothing is divided by zero.
TEST(AIFFParser, RatesThatAreNoUsableNumbersGiveNoFrequencyDurationOrBitRate)
{
    struct Case {
        const char* name;
        Bytes rate;
        std::uint32_t frequency;
        bool duration;
    };
    // Each rate is exponent and mantissa: 0x3FFE is 2^-1, 0xC00E is 0x400E with the sign bit,
    // 0x4027 is 2^40, and 0xFA06 / 2^15 × 2^12 is 8000.75, which is cut to 8000. A half hertz
    // becomes 0 and so counts as no rate. Infinity still has a duration, which it could not have
    // if the frames were divided by the unclamped value.
    const Case cases[] = {
        {"zero", Bytes(10, 0), 0, false},
        {"0.5 Hz", voiceExtended(0x3FFE, 0x8000000000000000ull), 0, false},
        {"negative", voiceExtended(0xC00E, 0xAC44000000000000ull), 0, false},
        {"infinity", voiceExtended(0x7FFF, 0x8000000000000000ull), 0xFFFFFFFFu, true},
        {"NaN", voiceExtended(0x7FFF, 0xC000000000000000ull), 0, false},
        {"2^40 Hz", voiceExtended(0x4027, 0x8000000000000000ull), 0xFFFFFFFFu, true},
        {"denormal", voiceExtended(0x0000, 0x0000000000000001ull), 0, false},
        {"8000.75 Hz", voiceExtended(0x400B, 0xFA06000000000000ull), 8000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Channels, frames and bits are at the top of their ranges, so every rate meets the
        // largest products the fields can form.
        const Bytes file = form("AIFF", voiceChunk("COMM", common(65535, 0xFFFFFFFFu, 65535, c.rate)));
        MemoryDataView view(file);
        AIFFParser parser(view);
        ASSERT_EQ(parser.parse(kVoiceAll), prComplete);
        EXPECT_EQ(parser.getAudioFrequency(), c.frequency);
        EXPECT_EQ(parser.getDuration() > 0.0f, c.duration);
        EXPECT_TRUE(std::isfinite(parser.getDuration()));
        // The bit rate is spread over the duration, so without a duration it has to stay 0.
        if (!c.duration) {
            EXPECT_EQ(parser.getAudioBitRate(), 0u);
        }
    }
    // Channels × bits × frames needs more than 32 bits: 65535 × 65535 × 2^32 / 8 bytes
    // over 2^32 / 8000 seconds is 65535 × 65535 × 8000 bit/s, more than 32 bits hold.
    const Bytes big = form("AIFF", voiceChunk("COMM", common(65535, 0xFFFFFFFFu, 65535,
                                                        {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0})));
    MemoryDataView view(big);
    AIFFParser parser(view);
    ASSERT_EQ(parser.parse(kVoiceAll), prComplete);
    EXPECT_EQ(parser.getAudioBitRate(), 0xFFFFFFFFu);
    // 2 channels × 16 bits × 2^32 frames at 44100 Hz: the byte count overflows 32 bits,
    // the bit rate is still 1411200.
    const Bytes longFile = form("AIFF", voiceChunk("COMM", common(2, 0xFFFFFFFFu, 16, rate44100())));
    MemoryDataView longView(longFile);
    AIFFParser longParser(longView);
    ASSERT_EQ(longParser.parse(kVoiceAll), prComplete);
    // The duration is about 97391.5 seconds, and the tolerance leaves room for rounding on the way
    // through it.
    EXPECT_NEAR(longParser.getAudioBitRate(), 1411200.0, 200.0);
}

TEST(AIFFParser, ExtendedPrecisionValues)
{
    EXPECT_DOUBLE_EQ(AIFFParser::readExtended(rate44100().data()), 44100.0);
    EXPECT_DOUBLE_EQ(AIFFParser::readExtended(voiceExtended(0x400E, 0xBB80000000000000ull).data()), 48000.0);
    EXPECT_DOUBLE_EQ(AIFFParser::readExtended(voiceExtended(0x3FFF, 0x8000000000000000ull).data()), 1.0);
    // 0xBFFF is the sign bit with exponent 0, and the mantissa 0xC0... is 1.5.
    EXPECT_DOUBLE_EQ(AIFFParser::readExtended(voiceExtended(0xBFFF, 0xC000000000000000ull).data()), -1.5);
}

TEST(AIFFParser, AChunkSizeNearTheTopOfItsRangeEndsTheWalk)
{
    Bytes chunks = voiceChunk("COMM", common(1, 10, 8, rate44100()));
    Bytes huge = {'J', 'U', 'N', 'K'};
    // Adding the 8 header bytes to 0xFFFFFFF8 gives 0 in 32 bits, so a walk computed in that width
    // would come back to the same chunk for ever. The COMM chunk read before it still counts, and
    // the parse completes.
    putBE32(huge, 4, 0xFFFFFFF8u);
    voiceAppend(chunks, huge);
    const Bytes file = form("AIFF", chunks);
    MemoryDataView view(file);
    AIFFParser parser(view);
    ASSERT_EQ(parser.parse(kVoiceAll), prComplete);
    EXPECT_EQ(parser.getAudioChannels(), 1u);
}

TEST(AMRParser, FramesMakeTheSizeAndAHundredGiveRateAndDuration)
{
    const Bytes ninetyNine = amr(99, 7, 31);
    MemoryDataView view99(ninetyNine);
    AMRParser p99(view99);
    // Below a hundred frames the size is still known, but rate, duration and type are left unset.
    ASSERT_EQ(p99.parse(kVoiceAll), prComplete);
    EXPECT_EQ(p99.getSize(), 6u + 99 * 32);
    EXPECT_EQ(p99.getAudioBitRate(), 0u);
    EXPECT_EQ(p99.getDuration(), 0.0f);
    EXPECT_EQ(p99.getFileType(), ftNotDetermined);

    const Bytes hundred = amr(100, 7, 31);
    MemoryDataView view100(hundred, 1); // ends exactly after the last frame
    AMRParser p100(view100);
    ASSERT_EQ(p100.parse(plSize), prComplete);
    EXPECT_EQ(p100.getSize(), hundred.size());
    // The nominal rate of frame type 7, not one derived from the bytes: 31 speech bytes every 20
    // ms would make 12400. A hundred frames of 20 ms are the 2 seconds expected below.
    EXPECT_EQ(p100.getAudioBitRate(), 12200u);
    EXPECT_FLOAT_EQ(p100.getDuration(), 2.0f);

    const auto info = voiceIdentify(hundred);
    EXPECT_EQ(info->formatProperty(fipFileType), "AMR");
    EXPECT_EQ(info->estimatedFileSize, hundred.size());
    EXPECT_EQ(info->audioBitRate, 12200u);
}

TEST(AMRParser, WhatEndsTheWalk)
{
    struct Case {
        const char* name;
        Bytes after;
        std::uint64_t extra; // bytes of the tail that belong to the file
    };
    // 0x38 is type 7 without the quality bit, and 0x4C is type 9 with it. 0xFF has the same type
    // and quality bits as the valid no-data header 0x7C, so only its remaining bits tell erased
    // flash from silence. In the last row 0x44 is type 8 with five bytes behind it, and three
    // one-byte 0x7C frames make 6 + 3 = 9.
    const Case cases[] = {
        {"no quality bit", {0x38, 0, 0, 0}, 0},
        {"reserved frame type 9", {0x4C, 0, 0, 0}, 0},
        {"erased flash (FF)", Bytes(64, 0xFF), 0},
        {"zeros", Bytes(64, 0), 0},
        // Silence in a recording with discontinuous transmission: comfort noise and
        // no-data frames belong to the file.
        {"comfort noise then no data", {0x44, 1, 2, 3, 4, 5, 0x7C, 0x7C, 0x7C, 0x00}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = amr(120, 0, 12);
        const std::uint64_t end = b.size();
        voiceAppend(b, c.after);
        MemoryDataView view(b);
        AMRParser parser(view);
        ASSERT_EQ(parser.parse(plSize), prComplete);
        EXPECT_EQ(parser.getSize(), end + c.extra);
    }
    // A last frame cut short: the size reaches past the data.
    Bytes cut = amr(5, 7, 31);
    cut.resize(cut.size() - 10);
    MemoryDataView view(cut, 1);
    AMRParser parser(view);
    ASSERT_EQ(parser.parse(plSize), prComplete);
    // The frame header alone decides the length: the data has 156 bytes, the size is 166.
    EXPECT_EQ(parser.getSize(), 6u + 5 * 32);
}

TEST(DSSParser, HeaderAndEqualAudioBlocks)
{
    const Bytes file = dss(1, 10000, "091231235959", 1024, 100);
    MemoryDataView view(file);
    DSSParser parser(view);
    ASSERT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getFileType(), 91u);
    EXPECT_EQ(parser.getSize(), 1024u + 100 * 512);
    EXPECT_FLOAT_EQ(parser.getDuration(), 10.0f);
    // 51200 bytes of audio over 10 seconds, 40960 bit/s. Header blocks are not counted.
    EXPECT_EQ(parser.getAudioBitRate(), 100u * 512 * 8 / 10);
    EXPECT_EQ(parser.getTimestamp(), voiceLocalTime(2009, 12, 31, 23, 59, 59));

    const auto info = voiceIdentify(file);
    EXPECT_EQ(info->formatProperty(fipFileType), "DSS");
    EXPECT_EQ(info->formatProperty(fipTimeStamp), "2009/12/31 23:59:59");
    EXPECT_EQ(info->estimatedFileSize, 1024u + 100 * 512);
}

TEST(DSSParser, Ds2AudioStartsAfterThreeHeaderBlocks)
{
    Bytes file = dss(2, 0, "200101000000", 1536, 10);
    // In a version 2 file offset 1024 is still inside the header blocks, and the size expected
    // below counts from 1536.
    file[1024] = 0x0E;
    MemoryDataView view(file);
    DSSParser parser(view);
    ASSERT_EQ(parser.parse(plSize), prComplete);
    EXPECT_EQ(parser.getFileType(), 92u);
    EXPECT_EQ(parser.getSize(), 1536u + 10 * 512);
    EXPECT_EQ(parser.getAudioBitRate(), 0u); // no duration
    EXPECT_EQ(parser.getTimestamp(), voiceLocalTime(2020, 1, 1, 0, 0, 0));
    EXPECT_EQ(voiceIdentify(file)->formatProperty(fipFileType), "DS2");
}

TEST(DSSParser, RefusalsAndTimesThatAreNotValid)
{
    // Version 3, no audio start mark, a file shorter than its header blocks.
    const Bytes version3 = dss(3, 1000, "091231235959", 1024, 5);
    MemoryDataView v3(version3);
    DSSParser p3(v3);
    EXPECT_EQ(p3.parse(plSize), prFailed);
    EXPECT_EQ(voiceIdentify(version3)->fileType, 0u);

    Bytes noMark = dss(1, 1000, "091231235959", 1024, 5);
    noMark[1024] = 0x00;
    MemoryDataView vm(noMark);
    DSSParser pm(vm);
    EXPECT_EQ(pm.parse(plSize), prFailed);

    Bytes header = dss(1, 1000, "091231235959", 1024, 0);
    // The cut falls behind the duration field at 512 but before 1024, where the audio would start.
    header.resize(800);
    MemoryDataView vh(header, 1);
    DSSParser ph(vh);
    EXPECT_EQ(ph.parse(plSize), prFailed);

    // In turn: no digits, month 13, day 0, hour 24, and a seconds field of -1 that a number reader
    // accepting signs would take. A bad time costs only the timestamp, and the parse still
    // completes.
    for (const char* time : {"xxxxxxxxxxxx", "091331235959", "091200235959", "091231245959", "0912312359-1"}) {
        SCOPED_TRACE(time);
        const Bytes file = dss(1, 1000, time, 1024, 3);
        MemoryDataView view(file);
        DSSParser parser(view);
        ASSERT_EQ(parser.parse(plSize), prComplete);
        EXPECT_EQ(parser.getTimestamp(), 0u);
        EXPECT_FALSE(voiceIdentify(file)->isPresent(fipTimeStamp));
    }
}

TEST(VoiceAndAIFFParsers, RandomBytesAfterTheSignaturesNeverReadOutsideTheData)
{
    // The fixed seed makes each run use the same 400 buffers, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        Bytes b(4 + random() % 3000);
        for (auto& c : b)
            c = static_cast<std::uint8_t>(random());
        switch (round % 3) {
        case 0:
            putText(b, 0, "FORM");
            putText(b, 8, round % 2 ? "AIFF" : "AIFC");
            putText(b, 12, "COMM");
            break;
        case 1:
            putText(b, 0, "#!AMR\n");
            break;
        default:
            // The start mark is written at offset 1024, so a shorter buffer has to grow first.
            b.resize(std::max<std::size_t>(b.size(), 1600));
            // The literal is split because d is a hex digit: written in one piece, the escape
            // would swallow it.
            putText(b, 0, "\x02" "dss");
            putLE16(b, 4, static_cast<std::uint16_t>(1 + round % 2));
            b[1024] = 0x0F;
            break;
        }
        MemoryDataView view(b, 1);
        AIFFParser aiff(view);
        AMRParser amrParser(view);
        DSSParser dssParser(view);
        // The results are ignored, since random fields may parse or fail. Each parser also gets
        // the buffers that carry another format's signature.
        aiff.parse(kVoiceAll);
        amrParser.parse(kVoiceAll);
        dssParser.parse(kVoiceAll);
        voiceIdentify(b);
    }
}
