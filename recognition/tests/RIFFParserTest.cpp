#include "testsupport/LogCapture.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeRIFF.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/RIFFParser.h"
#include "recognition/tests/BytesOperators.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

using KvTest::operator+;

Bytes text(std::string_view t)
{
    return Bytes(t.begin(), t.end());
}

Bytes le32(std::uint32_t v)
{
    Bytes b;
    putLE32(b, 0, v);
    return b;
}

// A chunk with its header and, after an odd body, the pad byte.
Bytes chunk(std::string_view id, const Bytes& body)
{
    Bytes b = text(id) + le32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2 != 0)
        b.push_back(0);
    return b;
}

Bytes list(std::string_view type, const Bytes& children)
{
    return chunk("LIST", text(type) + children);
}

Bytes riff(std::string_view form, const Bytes& chunks)
{
    return text("RIFF") + le32(static_cast<std::uint32_t>(4 + chunks.size())) + text(form) + chunks;
}

Bytes aviMainHeader(std::uint32_t microsecondsPerFrame, std::uint32_t maxBytesPerSecond, std::uint32_t totalFrames,
                    std::uint32_t width, std::uint32_t height)
{
    Bytes body(56, 0);
    putLE32(body, 0, microsecondsPerFrame);
    putLE32(body, 4, maxBytesPerSecond);
    putLE32(body, 16, totalFrames);
    putLE32(body, 32, width);
    putLE32(body, 36, height);
    return chunk("avih", body);
}

Bytes streamHeader(std::string_view type, std::uint32_t scale, std::uint32_t rate)
{
    Bytes body(56, 0);
    putText(body, 0, type);
    putLE32(body, 20, scale);
    putLE32(body, 24, rate);
    return chunk("strh", body);
}

// A wave format record (18 bytes) as "strf" or "fmt " body.
Bytes waveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t bytesPerSecond)
{
    Bytes body(18, 0);
    putLE16(body, 0, tag);
    putLE16(body, 2, channels);
    putLE32(body, 4, sampleRate);
    putLE32(body, 8, bytesPerSecond);
    return body;
}

// A video file with one video and one sound stream, movie data and an index.
Bytes sampleAvi(std::uint32_t microsecondsPerFrame = 40000, std::uint32_t totalFrames = 50)
{
    // Movie data that looks like headers: it must never be read.
    const Bytes movi = list("movi", aviMainHeader(1, 1, 1, 9999, 9999) + chunk("00dc", Bytes(101, 0x77)));
    return riff("AVI ", list("hdrl", aviMainHeader(microsecondsPerFrame, 1000, totalFrames, 320, 240) +
                                        list("strl", streamHeader("vids", 1, 25) + chunk("strf", Bytes(40, 0))) +
                                        list("strl", streamHeader("auds", 4, 4 * 44100) +
                                                         chunk("strf", waveFormat(1, 2, 44100, 176400)))) +
                            chunk("JUNK", Bytes(3, 0)) + movi + chunk("idx1", Bytes(16, 0)));
}

std::unique_ptr<FileInfo> identifyBytes(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

} // namespace

TEST(RIFFParser, FormTypeAndSizeComeFromTheHeaderAlone)
{
    struct Case {
        const char* form;
        FileTypeId type;
    };
    const Case cases[] = {
        {"AVI ", 57}, {"WAVE", 58}, {"RMID", 59}, {"CDR6", 60}, {"CDRx", 60}, {"ACON", 61},
        {"DLS ", 62}, {"WEBP", 63}, {"avi ", 56}, {"AVI_", 56}, {"XYZW", 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // Only the 12-byte header is there; the size field says 1000.
        Bytes bytes = text("RIFF") + le32(1000) + text(c.form);
        MemoryDataView view(bytes, 1);
        RIFFParser parser(view);
        // Without the metadata bit no chunk is read, whatever the form.
        EXPECT_EQ(parser.parse(plFileType | plSize), prComplete);
        EXPECT_EQ(parser.getSize(), 1008u);
        EXPECT_EQ(parser.getFileType(), c.type);
        // With it, a known form walks its chunks, which are not there.
        const int readsBefore = view.reads();
        EXPECT_EQ(parser.parse(plMetadata | plFileType | plSize), c.type == 56 ? prComplete : prPartial);
        EXPECT_EQ(parser.getSize(), 1008u);
        if (c.type == 56) {
            EXPECT_EQ(view.reads() - readsBefore, 1); // the header only
        }
    }
}

TEST(RIFFParser, OnlyLittleEndianRiffIsAccepted)
{
    for (const char* magic : {"RIFX", "RF64", "riff", "BW64"}) {
        SCOPED_TRACE(magic);
        Bytes bytes = text(magic) + le32(4) + text("WAVE");
        MemoryDataView view(bytes, 1);
        RIFFParser parser(view);
        EXPECT_EQ(parser.parse(7), prFailed);
    }
    Bytes shortHeader = text("RIFF") + le32(4);
    MemoryDataView view(shortHeader, 1);
    RIFFParser parser(view);
    EXPECT_EQ(parser.parse(7), prFailed);
}

TEST(RIFFParser, AUnfinishedSizeFieldIsCountedIn64Bits)
{
    Bytes bytes = text("RIFF") + le32(0xFFFFFFFF) + text("WAVE") + chunk("fmt ", waveFormat(1, 1, 8000, 8000));
    MemoryDataView view(bytes, 1);
    RIFFParser parser(view);
    EXPECT_EQ(parser.parse(7), prPartial); // the walk runs out of data
    EXPECT_EQ(parser.getSize(), 0x100000007u);
    EXPECT_EQ(parser.getAudioChannels(), 1u);
}

TEST(RIFFParser, AviPropertiesComeFromTheMainAndStreamHeaders)
{
    const Bytes avi = sampleAvi();
    KvTest::LogCapture log;
    MemoryDataView view(avi, 1);
    RIFFParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getSize(), avi.size());
    EXPECT_EQ(parser.getFileType(), 57u);
    EXPECT_EQ(parser.getWidth(), 320u);
    EXPECT_EQ(parser.getHeight(), 240u);
    EXPECT_FLOAT_EQ(parser.getFramesPerSecond(), 25.0f);
    EXPECT_FLOAT_EQ(parser.getDuration(), 2.0f);
    EXPECT_EQ(parser.getBitRate(), 8000u);
    EXPECT_EQ(parser.getAudioFrequency(), 44100u);
    EXPECT_EQ(parser.getAudioChannels(), 2u);
    EXPECT_EQ(parser.getAudioBitRate(), 1411200u);

    // The movie data list is logged as skipped; the chunk after the odd-sized one is
    // found at the even offset.
    std::string all;
    for (const std::string& line : log.lines())
        all += line + "\n";
    EXPECT_NE(all.find("Skipping LIST 'movi' at 0x"), std::string::npos) << all;
    EXPECT_EQ(all.find("Parsing LIST 'movi'"), std::string::npos) << all;
    EXPECT_NE(all.find("Parsing 'idx1' at 0x"), std::string::npos) << all;
    EXPECT_NE(all.find("  Parsing 'avih' at 0x18 ends 0x58"), std::string::npos) << all;

    const auto info = identifyBytes(avi);
    EXPECT_EQ(info->formatProperty(fipFileType), "AVI");
    EXPECT_EQ(info->formatProperty(fipEstimatedFileSize), std::to_string(avi.size()));
    EXPECT_EQ(info->formatProperty(fipResolution), "320x240");
    EXPECT_EQ(info->formatProperty(fipVideoFramesPerSecond), "25.00");
    EXPECT_EQ(info->formatProperty(fipDuration), "2.0");
    EXPECT_EQ(info->formatProperty(fipBitRate), "8000");
    EXPECT_EQ(info->formatProperty(fipAudioFrequency), "44100");
    EXPECT_EQ(info->formatProperty(fipAudioChannels), "2");
    EXPECT_EQ(info->formatProperty(fipAudioBitRate), "1411200");
}

TEST(RIFFParser, FrameRateAndDurationNeedAUsableFrameTime)
{
    // No frame time: neither frame rate nor duration.
    const auto none = identifyBytes(sampleAvi(0, 50));
    EXPECT_FALSE(none->isPresent(fipVideoFramesPerSecond));
    EXPECT_FALSE(none->isPresent(fipDuration));
    EXPECT_EQ(none->formatProperty(fipResolution), "320x240");
    // 0.05 frames per second: a frame rate, but no duration.
    const auto slow = identifyBytes(sampleAvi(20000000, 50));
    EXPECT_EQ(slow->formatProperty(fipVideoFramesPerSecond), "0.05");
    EXPECT_FALSE(slow->isPresent(fipDuration));
}

TEST(RIFFParser, WaveGivesChannelsAndBitRateButNoSampleRate)
{
    // A main header inside a WAVE file is no AVI header.
    const Bytes wav = riff("WAVE", chunk("fmt ", waveFormat(1, 2, 22050, 88200)) +
                                       aviMainHeader(40000, 1, 1, 640, 480) + chunk("data", Bytes(100, 0)));
    const auto info = identifyBytes(wav);
    EXPECT_EQ(info->formatProperty(fipFileType), "WAV");
    EXPECT_EQ(info->formatProperty(fipAudioChannels), "2");
    EXPECT_EQ(info->formatProperty(fipAudioBitRate), "705600");
    EXPECT_FALSE(info->isPresent(fipAudioFrequency));
    EXPECT_FALSE(info->isPresent(fipWidth));
    EXPECT_EQ(info->estimatedFileSize, wav.size());
}

TEST(RIFFParser, SoundStreamFormats)
{
    struct Case {
        std::uint16_t tag;
        std::uint32_t channels;
        std::uint32_t bitRate;
    };
    // Every format gives channels and sample rate; PCM and MPEG audio their average rate
    // as the bit rate.
    const Case cases[] = {{1, 2, 8 * 1000}, {0x50, 2, 8 * 1000}, {0x55, 2, 0}, {0x161, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Bytes format = waveFormat(c.tag, 2, 44100, 1000);
        format.resize(c.tag == 0x50 ? 24 : 18, 0);
        const Bytes sound = list("strl", streamHeader("auds", 1, 44100) + chunk("strf", format));
        const Bytes video = list("strl", streamHeader("vids", 1, 25) + chunk("strf", waveFormat(1, 5, 1, 9)));
        const Bytes avi = riff("AVI ", list("hdrl", sound + video));
        MemoryDataView view(avi, 1);
        RIFFParser parser(view);
        ASSERT_EQ(parser.parse(7), prComplete);
        EXPECT_EQ(parser.getAudioChannels(), c.channels);
        EXPECT_EQ(parser.getAudioBitRate(), c.bitRate);
        EXPECT_EQ(parser.getAudioFrequency(), 44100u);
    }

    // MP3 sound as ffmpeg writes it: the stream header counts 1152-sample frames at
    // 44100 Hz (rate / scale is 38); the format gives the sample rate and one channel.
    const Bytes mp3 = list("strl", streamHeader("auds", 1152, 44100) + chunk("strf", waveFormat(0x55, 1, 44100, 16000)));
    const Bytes avi = riff("AVI ", list("hdrl", mp3));
    MemoryDataView view(avi, 1);
    RIFFParser parser(view);
    ASSERT_EQ(parser.parse(7), prComplete);
    EXPECT_EQ(parser.getAudioFrequency(), 44100u);
    EXPECT_EQ(parser.getAudioChannels(), 1u);
    // Without a format the stream header's rate / scale stands.
    const Bytes bare = riff("AVI ", list("hdrl", list("strl", streamHeader("auds", 2, 44100))));
    MemoryDataView bareView(bare, 1);
    RIFFParser bareParser(bareView);
    ASSERT_EQ(bareParser.parse(7), prComplete);
    EXPECT_EQ(bareParser.getAudioFrequency(), 22050u);
}

TEST(RIFFParser, WalkEndsEarlyButKeepsWhatItFound)
{
    // A chunk of size 0 ends the walk: partial, but accepted with what came before.
    const Bytes zero = riff("AVI ", list("hdrl", aviMainHeader(40000, 1, 50, 320, 240)) + chunk("JUNK", Bytes()) +
                                        list("hdrl", aviMainHeader(40000, 1, 50, 640, 480)));
    MemoryDataView view(zero, 1);
    RIFFParser parser(view);
    EXPECT_EQ(parser.parse(7), prPartial);
    EXPECT_EQ(parser.getWidth(), 320u);
    const auto info = identifyBytes(zero);
    EXPECT_EQ(info->formatProperty(fipFileType), "AVI");
    EXPECT_EQ(info->formatProperty(fipResolution), "320x240");

    // A chunk whose size points past the RIFF chunk ends the walk at the next step.
    Bytes beyond = riff("WAVE", chunk("fmt ", waveFormat(1, 1, 8000, 8000)) + chunk("data", Bytes(8, 0)));
    putLE32(beyond, 12 + 8 + 18 + 4, 0x7FFFFFF0);
    MemoryDataView beyondView(beyond, 1);
    RIFFParser beyondParser(beyondView);
    EXPECT_EQ(beyondParser.parse(7), prComplete);
    EXPECT_EQ(beyondParser.getAudioChannels(), 1u);
}

TEST(RIFFParser, UnreadableChunkBodyRefusesTheFile)
{
    Bytes avi = sampleAvi();
    avi.resize(24 + 30); // inside the main header
    MemoryDataView view(avi, 1);
    RIFFParser parser(view);
    EXPECT_EQ(parser.parse(7), prFailed);
    FileInfo info;
    FileTypeRIFF handler(view, avi.size(), &info);
    EXPECT_FALSE(handler.analyze());
    // Without the metadata bit the header alone decides.
    EXPECT_EQ(parser.parse(plFileType | plSize), prComplete);
    EXPECT_EQ(parser.getSize(), sampleAvi().size());
}

TEST(RIFFParser, AnimatedCursorIsIdentifiedAndMeasured)
{
    Bytes icon(22, 0);
    putLE16(icon, 2, 1);
    const Bytes ani =
        riff("ACON", chunk("anih", Bytes(36, 0)) + list("fram", chunk("icon", icon) + chunk("icon", icon)));
    const auto info = identifyBytes(ani);
    EXPECT_EQ(info->formatProperty(fipFileType), "ANI");
    EXPECT_EQ(info->estimatedFileSize, ani.size());
}

TEST(RIFFParser, ListNestingIsBounded)
{
    // Lists nested up to the limit are walked; one level more is not, and the walk says so.
    auto nested = [](std::size_t depth) {
        Bytes inner = chunk("fmt ", waveFormat(1, 3, 8000, 8000)) + chunk("data", Bytes(4, 0));
        for (std::size_t i = 0; i < depth; ++i)
            inner = list("INFO", inner);
        return riff("WAVE", inner);
    };
    constexpr std::size_t kLimit = RIFFParser::kMaxListNesting;
    for (const std::size_t depth : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(depth);
        const Bytes wav = nested(depth);
        MemoryDataView view(wav, 1);
        RIFFParser parser(view);
        const bool walked = depth <= RIFFParser::kMaxListNesting;
        EXPECT_EQ(parser.parse(7), walked ? prComplete : prPartial);
        EXPECT_EQ(parser.getAudioChannels(), walked ? 3u : 0u);
        EXPECT_EQ(parser.getSize(), wav.size());
    }

    // 100000 lists, each holding the next: a self-nesting structure from raw data.
    Bytes hostile(12 + 100000 * 12, 0);
    putText(hostile, 0, "RIFF");
    putLE32(hostile, 4, static_cast<std::uint32_t>(hostile.size() - 8));
    putText(hostile, 8, "AVI ");
    for (std::size_t i = 0; i < 100000; ++i) {
        const std::size_t at = 12 + 12 * i;
        putText(hostile, at, "LIST");
        putLE32(hostile, at + 4, static_cast<std::uint32_t>(hostile.size() - at - 8));
        putText(hostile, at + 8, "hdrl");
    }
    MemoryDataView view(hostile, 1);
    RIFFParser parser(view);
    EXPECT_EQ(parser.parse(7), prPartial);
    EXPECT_EQ(identifyBytes(hostile)->formatProperty(fipFileType), "AVI");
}
