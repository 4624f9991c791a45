// Video and audio container files made at test time by ffmpeg, sox and ImageMagick, and
// the container samples of the shared corpus: identified, measured and compared with what
// ffprobe and exiftool read from the same files.
#include "core/src/File.h"
#include "core/src/Time.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/MXFParser.h"
#include "recognition/src/QTParser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {


std::optional<double> toNumber(const std::string& text)
{
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// What ffprobe says about a file: the format's and the first video and audio stream's
// values, from its "flat" output.
class Probe {
public:
    explicit Probe(const std::string& path)
    {
        std::string out;
        m_ok = runTool({kFfprobe, "-v", "error", "-show_entries",
                        "stream=codec_type,width,height,channels,sample_rate,r_frame_rate,bit_rate:"
                        "format=duration,bit_rate",
                        "-of", "flat", path},
                       &out) == 0;
        std::istringstream lines(out);
        std::string line;
        std::map<std::string, std::string> streams;
        while (std::getline(lines, line)) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"')
                value = value.substr(1, value.size() - 2);
            streams[line.substr(0, eq)] = value;
        }
        for (const auto& [key, value] : streams) {
            if (key.rfind("format.", 0) == 0) {
                m_values["format." + key.substr(7)] = value;
                continue;
            }
            // streams.stream.N.name
            const std::size_t dot = key.find('.', 15);
            if (key.rfind("streams.stream.", 0) != 0 || dot == std::string::npos)
                continue;
            const std::string prefix = key.substr(0, dot + 1);
            const std::string type = streams[prefix + "codec_type"];
            if (m_firstOfType.count(type) == 0)
                m_firstOfType[type] = prefix;
            if (m_firstOfType[type] == prefix)
                m_values[type + "." + key.substr(dot + 1)] = value;
        }
    }

    bool ok() const { return m_ok; }
    // "video.width", "audio.channels", "format.duration", ...
    std::optional<double> number(const std::string& key) const
    {
        const auto it = m_values.find(key);
        return it == m_values.end() ? std::nullopt : toNumber(it->second);
    }
    std::string text(const std::string& key) const
    {
        const auto it = m_values.find(key);
        return it == m_values.end() ? std::string() : it->second;
    }
    // "25/1" as a number.
    std::optional<double> rate(const std::string& key) const
    {
        const std::string value = text(key);
        const std::size_t slash = value.find('/');
        if (slash == std::string::npos)
            return std::nullopt;
        const auto num = toNumber(value.substr(0, slash));
        const auto den = toNumber(value.substr(slash + 1));
        if (!num || !den || *den == 0)
            return std::nullopt;
        return *num / *den;
    }

private:
    bool m_ok = false;
    std::map<std::string, std::string> m_values;
    std::map<std::string, std::string> m_firstOfType;
};

std::string asText(const std::optional<double>& value)
{
    if (!value)
        return "<none>";
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << static_cast<std::int64_t>(std::llround(*value));
    return out.str();
}

bool toolsPresent(std::initializer_list<std::string> tools, std::string& missing)
{
    for (const std::string& tool : tools)
        if (!toolExists(tool)) {
            missing = tool;
            return false;
        }
    return true;
}

// Makes a file with ffmpeg from generated test sources; the arguments follow the inputs.
void makeWithFfmpeg(const std::string& path, const std::vector<std::string>& sources,
                    const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {kFfmpeg, "-v", "error", "-y"};
    for (const std::string& source : sources) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", source});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(path);
    ASSERT_EQ(runTool(argv), 0) << path;
}

const std::string kVideo = "testsrc=size=160x120:rate=25";
const std::string kSmallVideo = "testsrc=size=176x144:rate=15";
const std::string kSound44 = "sine=frequency=440:sample_rate=44100";
const std::string kSound22 = "sine=frequency=440:sample_rate=22050";
const std::string kSound8 = "sine=frequency=440:sample_rate=8000";

struct MovieCase {
    const char* name;
    std::vector<std::string> sources;
    std::vector<std::string> arguments;
    const char* type;
};

void PrintTo(const MovieCase& c, std::ostream* out)
{
    *out << c.name;
}

template <class ParserT>
std::uint64_t measure(const std::string& path, std::uint32_t level)
{
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    MemoryDataView view(bytes, 1);
    ParserT parser(view);
    EXPECT_NE(parser.parse(level), prFailed) << path;
    return parser.getSize();
}

// One ffmpeg movie per test case, so that the cases run side by side.
class FfmpegQuickTimeFamily : public ::testing::TestWithParam<MovieCase> {};

TEST_P(FfmpegQuickTimeFamily, IdentifiesAndMeasuresLikeFfprobeAndExiftool)
{
    std::string missing;
    if (!toolsPresent({kFfmpeg, kFfprobe, kExiftool}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    const MovieCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.file(c.name);
    std::vector<std::string> arguments = {"-t", "2"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    makeWithFfmpeg(path, c.sources, arguments);
    const Probe probe(path);
    ASSERT_TRUE(probe.ok());
    const std::uint64_t length = std::filesystem::file_size(path);

    const auto info = identifyPath(path);
    EXPECT_EQ(info->formatProperty(fipFileType), c.type);
    EXPECT_EQ(info->fileSize, length);
    // The handler sets no size; the parser measures the file as the recognizer does.
    EXPECT_FALSE(info->isPresent(fipEstimatedFileSize));
    EXPECT_EQ(measure<QTParser>(path, plFileType | plSize), length);
    EXPECT_EQ(measure<QTParser>(path, plSize), length);

    if (probe.number("video.width")) {
        EXPECT_EQ(info->formatProperty(fipWidth), asText(probe.number("video.width")));
        EXPECT_EQ(info->formatProperty(fipHeight), asText(probe.number("video.height")));
    } else {
        EXPECT_FALSE(info->isPresent(fipWidth));
    }
    if (probe.number("audio.channels")) {
        // The channel count the sound holds, as ffprobe decodes it: an ISO file's AAC
        // sample entry always says 2, the decoder configuration inside it the truth.
        std::string json;
        ASSERT_EQ(runTool({kExiftool, "-n", "-j", path}, &json), 0);
        EXPECT_EQ(info->formatProperty(fipAudioChannels), asText(probe.number("audio.channels")));
        EXPECT_EQ(info->formatProperty(fipAudioFrequency), asText(probe.number("audio.sample_rate")));
        EXPECT_EQ(info->formatProperty(fipAudioFrequency), asText(jsonNumber(json, "AudioSampleRate")));
    } else {
        EXPECT_FALSE(info->isPresent(fipAudioChannels));
    }
    ASSERT_TRUE(info->isPresent(fipDuration));
    EXPECT_NEAR(info->duration, probe.number("format.duration").value_or(-1), 0.05);
    // ffmpeg writes no creation time unless asked to.
    EXPECT_FALSE(info->isPresent(fipTimeStamp));
}

INSTANTIATE_TEST_SUITE_P(
    ContainerFiles, FfmpegQuickTimeFamily,
    ::testing::Values(
        MovieCase{"aac.mov", {kVideo, kSound44}, {"-c:v", "mpeg4", "-c:a", "aac"}, "MOV"},
        MovieCase{"pcm.mov", {kVideo, kSound44}, {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-ac", "2"}, "MOV"},
        // QuickTime calls MP3 sound ".mp3", which is not a valid atom code.
        MovieCase{"mp3.mov", {kVideo, kSound44}, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, "MOV"},
        MovieCase{"aac.mp4", {kVideo, kSound44}, {"-c:v", "mpeg4", "-c:a", "aac"}, "MP4"},
        // "ac-3", likewise.
        MovieCase{"ac3.mp4", {kVideo, kSound44}, {"-c:v", "mpeg4", "-c:a", "ac3", "-ac", "2"}, "MP4"},
        MovieCase{"video.mp4", {kVideo}, {"-c:v", "mpeg4"}, "M4V"},
        MovieCase{"sound.mp4", {kSound44}, {"-c:a", "aac"}, "M4A"},
        MovieCase{"stereo.m4a", {kSound44}, {"-c:a", "aac", "-ac", "2"}, "M4A"},
        MovieCase{"surround.m4a", {kSound44}, {"-c:a", "aac", "-ac", "6"}, "M4A"},
        MovieCase{"video.m4v", {kVideo}, {"-c:v", "mpeg4"}, "M4V"},
        MovieCase{"small.3gp", {kSmallVideo, kSound8}, {"-c:v", "mpeg4", "-c:a", "aac", "-ac", "1"}, "3GP"},
        MovieCase{"small.3g2", {kSmallVideo, kSound8}, {"-c:v", "mpeg4", "-c:a", "aac", "-ac", "1"}, "3G2"},
        // The movie atom first, before the media data.
        MovieCase{"faststart.mp4", {kVideo, kSound44}, {"-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+faststart"},
                  "MP4"}),
    [](const ::testing::TestParamInfo<MovieCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '.')
                ch = '_';
        return name;
    });

TEST(ContainerFiles, QuickTimeCreationTimeIsShownInLocalTime)
{
    std::string missing;
    if (!toolsPresent({kFfmpeg}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed";
    TempFolder folder;
    const std::string path = folder.file("t.mov");
    makeWithFfmpeg(path, {kVideo}, {"-t", "1", "-c:v", "mpeg4", "-metadata", "creation_time=2021-03-04T05:06:07Z"});
    const auto info = identifyPath(path);
    EXPECT_EQ(info->formatProperty(fipFileType), "MOV");
    // 2021-03-04 05:06:07 UTC.
    EXPECT_EQ(info->formatProperty(fipTimeStamp), Utils::formatTime(1614834367ull * 1000000u, true, false));
}

TEST(ContainerFiles, FfmpegRiffFilesIdentifyAndMeasureLikeFfprobe)
{
    std::string missing;
    if (!toolsPresent({kFfmpeg, kFfprobe}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    TempFolder folder;

    // AVI with PCM and with MP3 sound: the frame rate and size from the main header, the
    // sample rate and channels from the sound stream's format (the stream header's rate
    // counts MP3 frames, not samples), the bit rate from a PCM format.
    const std::string avi = folder.file("a.avi");
    makeWithFfmpeg(avi, {kVideo, kSound22}, {"-t", "2", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-ac", "2"});
    const std::string mp3Avi = folder.file("mp3.avi");
    makeWithFfmpeg(mp3Avi, {kVideo, kSound44}, {"-t", "2", "-c:v", "mpeg4", "-c:a", "libmp3lame", "-ac", "2"});
    for (const std::string& path : {avi, mp3Avi}) {
        SCOPED_TRACE(path);
        const Probe probe(path);
        ASSERT_TRUE(probe.ok());
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), "AVI");
        EXPECT_EQ(info->formatProperty(fipCategory), "Video");
        EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
        EXPECT_EQ(info->formatProperty(fipWidth), asText(probe.number("video.width")));
        EXPECT_EQ(info->formatProperty(fipHeight), asText(probe.number("video.height")));
        EXPECT_NEAR(info->videoFramesPerSecond, probe.rate("video.r_frame_rate").value_or(-1), 0.01);
        EXPECT_NEAR(info->duration, probe.number("format.duration").value_or(-1), 0.05);
        EXPECT_EQ(info->formatProperty(fipAudioFrequency), asText(probe.number("audio.sample_rate")));
        EXPECT_EQ(info->formatProperty(fipAudioChannels), asText(probe.number("audio.channels")));
        if (path == avi) {
            EXPECT_EQ(info->formatProperty(fipAudioBitRate), asText(probe.number("audio.bit_rate")));
        }
    }

    // WAVE from ffmpeg and from sox: channels and bit rate, no sample rate.
    const std::string wav = folder.file("a.wav");
    makeWithFfmpeg(wav, {kSound22}, {"-t", "1", "-ac", "2"});
    std::vector<std::string> wavs = {wav};
    if (toolExists(kSox)) {
        const std::string soxWav = folder.file("b.wav");
        ASSERT_EQ(runTool({kSox, "-n", "-r", "16000", "-c", "1", "-b", "16", soxWav, "synth", "0.5", "sine", "300"}),
                  0);
        wavs.push_back(soxWav);
        const std::string soxWav8 = folder.file("c.wav");
        ASSERT_EQ(runTool({kSox, "-n", "-r", "11025", "-c", "2", "-b", "8", soxWav8, "synth", "0.3", "sine", "300"}),
                  0);
        wavs.push_back(soxWav8);
    }
    for (const std::string& path : wavs) {
        SCOPED_TRACE(path);
        const Probe probe(path);
        ASSERT_TRUE(probe.ok());
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), "WAV");
        EXPECT_EQ(info->formatProperty(fipCategory), "Audio");
        EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
        EXPECT_EQ(info->formatProperty(fipAudioChannels), asText(probe.number("audio.channels")));
        EXPECT_EQ(info->formatProperty(fipAudioBitRate), asText(probe.number("audio.bit_rate")));
        EXPECT_FALSE(info->isPresent(fipAudioFrequency));
        EXPECT_FALSE(info->isPresent(fipWidth));
    }
}

TEST(ContainerFiles, ImageMagickWebpIsARiffImage)
{
    if (!toolExists(kConvert))
        KV_SKIP_OR_FAIL() << kConvert << " is not installed";
    TempFolder folder;
    const std::string path = folder.file("a.webp");
    ASSERT_EQ(runTool({kConvert, "-size", "40x30", "gradient:red-blue", path}), 0);
    const auto info = identifyPath(path);
    EXPECT_EQ(info->formatProperty(fipFileType), "WEBP");
    EXPECT_EQ(info->formatProperty(fipCategory), "Image");
    EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
}

TEST(ContainerFiles, FfmpegAsfFilesIdentifyAndMeasureLikeFfprobeAndExiftool)
{
    std::string missing;
    if (!toolsPresent({kFfmpeg, kFfprobe, kExiftool}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::vector<std::string> arguments;
        const char* type;
    };
    const Case cases[] = {
        {"a.wmv", {kVideo, kSound44}, {"-t", "2", "-c:v", "wmv2", "-c:a", "wmav2"}, "WMV"},
        {"b.wmv", {kVideo}, {"-t", "2", "-c:v", "wmv1"}, "WMV"},
        {"a.wma", {kSound44}, {"-t", "2", "-c:a", "wmav2", "-ac", "2"}, "WMA"},
        {"c.wmv",
         {kVideo, kSound44},
         {"-t", "1", "-c:v", "wmv2", "-c:a", "wmav2", "-metadata", "creation_time=2021-03-04T05:06:07Z", "-metadata",
          "title=T\xC3\xAFtle", "-metadata", "author=Someone", "-metadata", "copyright=(c) Nobody"},
         "WMV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        makeWithFfmpeg(path, c.sources, c.arguments);
        const Probe probe(path);
        ASSERT_TRUE(probe.ok());
        std::string json;
        ASSERT_EQ(runTool({kExiftool, "-n", "-j", path}, &json), 0);

        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), c.type);
        EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
        if (probe.number("video.width")) {
            EXPECT_EQ(info->formatProperty(fipWidth), asText(probe.number("video.width")));
            EXPECT_EQ(info->formatProperty(fipHeight), asText(probe.number("video.height")));
            EXPECT_EQ(info->formatProperty(fipVideoChannels), "1");
        }
        if (probe.number("audio.channels")) {
            EXPECT_EQ(info->formatProperty(fipAudioChannels), asText(probe.number("audio.channels")));
            EXPECT_EQ(info->formatProperty(fipAudioBitRate), asText(probe.number("audio.bit_rate")));
        }
        // The play duration, which counts the preroll, in whole tenths of a second.
        const auto playDuration = jsonNumber(json, "Duration");
        ASSERT_TRUE(playDuration.has_value());
        EXPECT_NEAR(info->duration, std::floor(*playDuration * 10 + 1e-6) / 10, 1e-3);
        const std::string name = c.name;
        if (name == "c.wmv") {
            EXPECT_EQ(info->formatProperty(fipTimeStamp), Utils::formatTime(1614834367ull * 1000000u, true, false));
            EXPECT_EQ(info->title, "T\xC3\xAFtle");
            EXPECT_EQ(info->author, "Someone");
            EXPECT_EQ(info->copyright, "(c) Nobody");
            // ffmpeg writes no description into the content description object.
            EXPECT_FALSE(info->isPresent(fipDescription));
        } else {
            EXPECT_FALSE(info->isPresent(fipTimeStamp));
            EXPECT_FALSE(info->isPresent(fipTitle));
        }
    }
}

TEST(ContainerFiles, FfmpegMxfIsMeasuredToItsEnd)
{
    if (!toolExists(kFfmpeg))
        KV_SKIP_OR_FAIL() << kFfmpeg << " is not installed";
    TempFolder folder;
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a.mxf", {"-t", "2", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p"}},
        {"b.mxf", {"-t", "1", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le"}},
    };
    for (const auto& [name, arguments] : cases) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        std::vector<std::string> sources = {kVideo};
        if (std::string(name) == "b.mxf")
            sources.push_back("sine=sample_rate=48000");
        makeWithFfmpeg(path, sources, arguments);
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), "MXF");
        EXPECT_EQ(info->formatProperty(fipCategory), "Video");
        EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
    }
}

// Copies cut short, the way a recovered file may end: each gives what its format's
// measurement rules give, and none is measured past what the file's own structures say.
TEST(ContainerFiles, TruncatedCopiesGiveTheirFormatsResults)
{
    std::string missing;
    if (!toolsPresent({kFfmpeg}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed";
    TempFolder folder;
    const std::string mp4 = folder.file("a.mp4");
    makeWithFfmpeg(mp4, {kVideo, kSound44}, {"-t", "2", "-c:v", "mpeg4", "-c:a", "aac"});
    const std::string avi = folder.file("a.avi");
    makeWithFfmpeg(avi, {kVideo, kSound22}, {"-t", "2", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
    const std::string wmv = folder.file("a.wmv");
    makeWithFfmpeg(wmv, {kVideo, kSound44}, {"-t", "2", "-c:v", "wmv2", "-c:a", "wmav2"});
    const std::string mxf = folder.file("a.mxf");
    makeWithFfmpeg(mxf, {kVideo}, {"-t", "2", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p"});

    // MP4 cut inside its media data (ftyp, free, mdat, moov): measured to the start of
    // the media data, the last atom that fits.
    {
        std::vector<std::uint8_t> bytes = readWholeFile(mp4);
        const std::uint64_t mdatAt = 0x1C + 8;
        ASSERT_EQ(std::string(bytes.begin() + mdatAt + 4, bytes.begin() + mdatAt + 8), "mdat");
        bytes.resize(bytes.size() / 2);
        MemoryDataView view(bytes, 1);
        QTParser parser(view);
        EXPECT_EQ(parser.parse(plFileType | plSize), prComplete);
        EXPECT_EQ(parser.getSize(), mdatAt);
        EXPECT_EQ(parser.getFileType(), 53u);
        // Cut inside the first atom: nothing walked, not a movie.
        bytes.resize(20);
        MemoryDataView tiny(bytes, 1);
        QTParser tinyParser(tiny);
        EXPECT_EQ(tinyParser.parse(plFileType | plSize), prFailed);
    }

    // AVI: the size comes from the RIFF header alone; a walk that runs out of data ends
    // early but still identifies the file, while an unreadable main header refuses it.
    {
        const std::vector<std::uint8_t> whole = readWholeFile(avi);
        std::vector<std::uint8_t> half(whole.begin(), whole.begin() + whole.size() / 2);
        MemoryDataView view(half, 1);
        const auto info = identifyView(view, half.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "AVI");
        EXPECT_EQ(info->estimatedFileSize, whole.size());
        EXPECT_EQ(info->formatProperty(fipWidth), "160");

        std::vector<std::uint8_t> head(whole.begin(), whole.begin() + 40); // avih begins at 24
        MemoryDataView headView(head, 1);
        EXPECT_EQ(identifyView(headView, head.size())->formatProperty(fipFileType), "Unknown");
    }

    // WMV cut inside its data object: the header is read in full and the size is where
    // the data object says it ends.
    {
        const std::vector<std::uint8_t> whole = readWholeFile(wmv);
        std::vector<std::uint8_t> half(whole.begin(), whole.begin() + whole.size() / 2);
        MemoryDataView view(half, 1);
        const auto info = identifyView(view, half.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "WMV");
        EXPECT_GT(info->estimatedFileSize, half.size());
        EXPECT_LE(info->estimatedFileSize, whole.size());
        EXPECT_EQ(info->formatProperty(fipWidth), "160");
    }

    // MXF cut before its footer: the pointer leads past the data and the walk starts
    // from the last label found below it; it still ends at or after the cut.
    {
        const std::vector<std::uint8_t> whole = readWholeFile(mxf);
        std::vector<std::uint8_t> part(whole.begin(), whole.begin() + whole.size() * 3 / 4);
        MemoryDataView view(part, 1);
        MXFParser parser(view);
        EXPECT_EQ(parser.parse(plSize), prComplete);
        EXPECT_GE(parser.getSize(), part.size());
        EXPECT_LE(parser.getSize(), whole.size());
        const auto info = identifyView(view, part.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "MXF");
    }
}

TEST(ContainerFiles, CorpusContainerSamplesIdentifyAsTheirTypes)
{
    const std::filesystem::path folder = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::is_directory(folder))
        KV_SKIP_OR_FAIL() << "corpus folder " << folder << " is absent";
    // A property compared with exiftool's value of a tag, within a tolerance.
    struct Compared {
        FileInfoProperty property;
        const char* tag;
        double tolerance;
    };
    struct Sample {
        const char* name;
        const char* type;
        // The size the file's own structures give. The samples are cut short, so for the
        // formats that state their size in a header it is that size, not the file length.
        std::uint64_t size;
        std::vector<Compared> compared;
    };
    const Compared width = {fipWidth, "ImageWidth", 0};
    const Compared height = {fipHeight, "ImageHeight", 0};
    const Compared duration = {fipDuration, "Duration", 0.1};
    const Compared channels = {fipAudioChannels, "AudioChannels", 0};
    const Compared frequency = {fipAudioFrequency, "AudioSampleRate", 0.5};
    const Sample samples[] = {
        {"RIFF.avi", "AVI", 2767806, {width, height, duration, {fipVideoFramesPerSecond, "FrameRate", 0.01},
                                      {fipAudioChannels, "NumChannels", 0}, frequency}},
        {"Pentax.avi", "AVI", 117324632, {width, height, duration, {fipVideoFramesPerSecond, "FrameRate", 0.01},
                                          {fipAudioChannels, "NumChannels", 0}, frequency}},
        {"RIFF.wav", "WAV", 208, {{fipAudioChannels, "NumChannels", 0}}},
        {"RIFF.webp", "WEBP", 586, {}},
        {"QuickTime.mov", "MOV", 3871, {width, height, duration, channels, frequency}},
        // Its sound is mono AAC, which the sample entry calls 2 channels as ISO files
        // must; exiftool reads that, the count is checked on its own below.
        {"QuickTime.m4a", "M4A", 5237, {duration, frequency}},
        {"ASF.wmv", "WMV", 12379, {width, height, duration, channels, {fipBitRate, "MaxBitrate", 0}}},
        {"MXF.mxf", "MXF", 7510, {}},
    };
    int seen = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        const std::string path = (folder / s.name).string();
        if (!std::filesystem::exists(path))
            continue;
        ++seen;
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), s.type);
        const std::string type = s.type;
        if (type == "MOV" || type == "M4A")
            EXPECT_EQ(measure<QTParser>(path, plFileType | plSize), s.size);
        else
            EXPECT_EQ(info->estimatedFileSize, s.size);
        if (type == "M4A") {
            EXPECT_EQ(info->formatProperty(fipAudioChannels), "1"); // as ffprobe decodes it
        }

        if (s.compared.empty() || !toolExists(kExiftool))
            continue;
        std::string json;
        ASSERT_EQ(runTool({kExiftool, "-n", "-j", path}, &json), 0);
        for (const Compared& c : s.compared) {
            SCOPED_TRACE(c.tag);
            const auto expected = jsonNumber(json, c.tag);
            ASSERT_TRUE(expected.has_value());
            ASSERT_TRUE(info->isPresent(c.property));
            const auto ours = toNumber(info->formatProperty(c.property));
            ASSERT_TRUE(ours.has_value());
            EXPECT_NEAR(*ours, *expected, c.tolerance);
        }
    }
    if (seen == 0)
        KV_SKIP_OR_FAIL() << "none of the samples is in " << folder;
}

} // namespace
