// MPEG program and transport streams, Flash video, RealMedia and Shockwave Flash files made
// at test time by ffmpeg (and Python's zlib for a compressed SWF), and the corpus samples
// of these formats: identified, measured as the content recognizers measure them, and
// compared with what ffprobe and exiftool read from the same files.
#include "core/src/File.h"
#include "core/src/RandomAccessStreamDataView.h"
#include "recognition/src/FLVParser.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/MPEGPSParser.h"
#include "recognition/src/RAParser.h"
#include "recognition/src/RMParser.h"
#include "recognition/src/SWFParser.h"
#include "recognition/tests/LocaleScope.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"
#include "testsupport/FixtureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {


using Bytes = std::vector<std::uint8_t>;

// The length the parser of a format measures at the level its content recognizer uses,
// the file starting at `begin` of the view; nullopt when the parse fails.
std::optional<std::uint64_t> streamMeasure(Utils::DataView& view, const std::string& type, std::uint64_t begin = 0)
{
    // Only prFailed gives nullopt: a parser that stops without finishing still has its size taken.
    // The Flash case below is stricter and wants prComplete.
    auto run = [](Parser& parser, std::uint32_t level) -> std::optional<std::uint64_t> {
        if (parser.parse(level) == prFailed)
            return std::nullopt;
        return parser.getSize();
    };
    // Both names go to one parser, which is asked for the file type along with the size, unlike
    // the parsers below.
    if (type == "MPEG1" || type == "MPEG2") {
        MPEGPSParser parser(view, begin);
        return run(parser, plFileType | plSize);
    }
    if (type == "FLV") {
        FLVParser parser(view, begin);
        return run(parser, plSize);
    }
    if (type == "RMV" || type == "RMA") {
        RMParser parser(view, begin);
        return run(parser, plSize);
    }
    if (type == "RA") {
        RAParser parser(view, begin);
        return run(parser, plSize);
    }
    if (type == "SWF") {
        // SWFParser is given no start offset, so it gets a view that begins at the file. That view
        // is declared ahead of the parser and so outlives it.
        Utils::SubsetDataView start(view, begin, view.getExtent());
        SWFParser parser(start, start.getExtent());
        if (parser.parse(plSize) != prComplete)
            return std::nullopt;
        return parser.getSize();
    }
    // A type without a branch, such as "MTS", ends up here and looks like a failed parse, so the
    // tests have to leave transport streams out of the measuring.
    return std::nullopt;
}

std::optional<std::uint64_t> measurePath(const std::string& path, const std::string& type)
{
    Files::File file(path);
    if (!file.open(false))
        return std::nullopt;
    Utils::RandomAccessStreamDataView view(file);
    return streamMeasure(view, type);
}

// What ffprobe reads from a file: key=value lines of its first video stream, its first audio
// stream and the format. One ffprobe run per file: the program takes about a second of CPU
// time just to start.
struct StreamProbe {
    std::map<std::string, std::string> video;
    std::map<std::string, std::string> audio;
    std::map<std::string, std::string> format;
};

// parseProbe sorts the streams by codec_type, so that entry has to stay. The arguments also go
// into the recipe of madeFiles, which changes with them.
const std::vector<std::string> kProbeArgs = {
    "-v", "error", "-show_entries",
    "stream=codec_type,width,height,r_frame_rate,sample_rate,channels,bit_rate:format=duration,bit_rate", "-of", "default"};

// ffprobe's sectioned output ("[STREAM]" ... "[/STREAM]", "[FORMAT]" ... "[/FORMAT]").
std::string probeText(const std::string& path)
{
    std::vector<std::string> argv = {kFfprobe};
    argv.insert(argv.end(), kProbeArgs.begin(), kProbeArgs.end());
    argv.push_back(path);
    std::string out;
    if (runTool(argv, &out) != 0)
        return {};
    return out;
}

// Reads the text line by line and files each key=value line under the section it stands in;
// "r_frame_rate=25/1" splits at the first equals sign into r_frame_rate and 25/1. The streams are
// collected first and sorted afterwards, because the kind of a stream is known only once its
// codec_type line has been read.
StreamProbe parseProbe(const std::string& text)
{
    StreamProbe probe;
    std::vector<std::map<std::string, std::string>> streams;
    // Points into streams or at probe.format, and is null between sections, where lines are
    // dropped. Growing the vector can move its elements, so the pointer is set anew after each
    // emplace_back.
    std::map<std::string, std::string>* section = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a final newline find gives npos, and the minimum makes the text's end the end of
        // the last line; start then passes the size and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "[STREAM]") {
            streams.emplace_back();
            section = &streams.back();
        } else if (line == "[FORMAT]") {
            section = &probe.format;
        } else if (line.rfind("[/", 0) == 0) {
            section = nullptr;
        } else if (const std::size_t eq = line.find('='); section && eq != std::string::npos) {
            (*section)[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    // The first stream of each kind wins: with a video and two audio streams, the second audio
    // stream meets a filled map and is passed over. Other kinds, and sections without a
    // codec_type, are ignored.
    for (const auto& stream : streams) {
        const auto kind = stream.find("codec_type");
        if (kind == stream.end())
            continue;
        if (kind->second == "video" && probe.video.empty())
            probe.video = stream;
        else if (kind->second == "audio" && probe.audio.empty())
            probe.audio = stream;
    }
    return probe;
}

// Reads a plain number or a fraction: "44100" gives 44100, "25/1" gives 25 and "30000/1001" about
// 29.97. Text such as "N/A" gives nullopt. from_chars pays no heed to the locale, which matters
// when the probe is read under a German one.
std::optional<double> streamNumber(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    const std::string& text = it->second;
    double value = 0;
    const std::size_t slash = text.find('/');
    const auto parsed = std::from_chars(text.data(), text.data() + (slash == std::string::npos ? text.size() : slash), value);
    if (parsed.ec != std::errc())
        return std::nullopt;
    if (slash != std::string::npos) {
        double divisor = 0;
        // A rate of "0/0" has no value: the zero divisor gives nullopt rather than a NaN.
        if (std::from_chars(text.data() + slash + 1, text.data() + text.size(), divisor).ec != std::errc() || divisor == 0)
            return std::nullopt;
        value /= divisor;
    }
    return value;
}

struct MadeCase {
    const char* name;
    const char* file;
    std::vector<std::string> codecArgs; // ffmpeg arguments after the two test inputs
    // The name getFileTypeName must give, and the key by which streamMeasure picks a parser.
    const char* type;
    // When set, the record must state a video bit rate. The cases that set it encode with equal
    // lowest and highest rates.
    bool constantVideoRate;
    // Whether the record must hold a frame size; when false, it must not hold one.
    bool frameSizeRead;
    // Bytes a file is measured beyond its end: none. (RealMedia from ffmpeg declares a
    // "DATA" chunk 10 bytes longer than the file, counting the chunk's 18-byte header
    // twice; its packets and the 8 zero bytes after them prove the true end.)
    std::uint64_t declaredOverLength;
};

// Two inputs of 2 seconds each: 50 frames of a test picture at 25 a second, and a 440 Hz tone at
// 44,100 samples a second. A case that names another rate with -ar has the tone resampled.
const std::vector<std::string> kInputs = {
    "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};

// The tests pick the plain Flash video by index 5 and the Shockwave file by index 9, so a case
// added before them shifts both. In M2TS mode each 188-byte packet gets 4 bytes in front, 192 in
// all; -vn drops the picture and leaves a RealMedia file with sound alone.
const MadeCase kMadeCases[] = {
    {"MPEG-1 system stream", "a.mpg",
     {"-c:v", "mpeg1video", "-b:v", "400k", "-minrate", "400k", "-maxrate", "400k", "-bufsize", "327680", "-c:a",
      "mp2", "-b:a", "128k", "-f", "mpeg"},
     "MPEG1", true, true, 0},
    {"MPEG-2 program stream (VOB)", "b.vob",
     {"-c:v", "mpeg2video", "-b:v", "1M", "-minrate", "1M", "-maxrate", "1M", "-bufsize", "1835008", "-c:a", "mp2",
      "-b:a", "192k", "-ar", "48000", "-f", "vob"},
     "MPEG2", true, true, 0},
    {"MPEG-2 DVD stream with AC-3 audio", "c.mpg", {"-c:v", "mpeg2video", "-c:a", "ac3", "-ar", "48000", "-f", "dvd"},
     "MPEG2", false, true, 0},
    {"transport stream", "d.ts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, "MTS", false, false, 0},
    {"M2TS transport stream", "e.m2ts",
     {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}, "MTS", false, false, 0},
    {"Flash video", "f.flv", {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100", "-f", "flv"}, "FLV", false, true, 0},
    {"Flash video with a keyframe index", "g.flv",
     {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "22050", "-ac", "1", "-flvflags", "add_keyframe_index", "-f",
      "flv"},
     "FLV", false, true, 0},
    {"RealMedia video", "h.rm", {"-c:v", "rv10", "-c:a", "ac3", "-f", "rm"}, "RMV", false, true, 0},
    {"RealMedia audio", "i.rm", {"-vn", "-c:a", "ac3", "-f", "rm"}, "RMA", false, false, 0},
    {"Shockwave Flash", "j.swf", {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100", "-f", "swf"}, "SWF", false, true, 0},
};

// Compares what the record says with ffprobe's view of the same file.
void compareWithFfprobe(const FileInfo& info, const StreamProbe& probe, const std::string& type, bool constantVideoRate)
{
    // Stops here, in place of a row of misleading mismatches, when the probe is empty. The ASSERT
    // ends only this function, and the caller goes on.
    ASSERT_FALSE(probe.format.empty()) << "ffprobe read nothing";
    const auto& video = probe.video;
    const auto& audio = probe.audio;
    const auto& format = probe.format;
    // Only what the record holds is compared, so a field it lacks passes in silence; callers that
    // need a field check for it themselves. A value ffprobe lacks becomes -1 as a double, which no
    // frame size can equal.
    if (info.isPresent(fipWidth)) {
        EXPECT_EQ(info.width, streamNumber(video, "width").value_or(-1));
        EXPECT_EQ(info.height, streamNumber(video, "height").value_or(-1));
    }
    if (info.isPresent(fipVideoFramesPerSecond)) {
        // The tolerance allows for a rate kept rounded, such as 29.97 against 30000/1001, which
        // differ by about 0.00003.
        EXPECT_NEAR(info.videoFramesPerSecond, streamNumber(video, "r_frame_rate").value_or(-1), 0.01);
    }
    if (info.isPresent(fipAudioFrequency)) {
        EXPECT_EQ(info.audioFrequency, streamNumber(audio, "sample_rate").value_or(-1));
    }
    // In program streams AudioChannels counts audio streams, elsewhere channels.
    if (info.isPresent(fipAudioChannels) && type != "MPEG1" && type != "MPEG2") {
        EXPECT_EQ(info.audioChannels, streamNumber(audio, "channels").value_or(-1));
    }
    if (const auto rate = streamNumber(audio, "bit_rate"); rate && info.isPresent(fipAudioBitRate)) {
        EXPECT_EQ(info.audioBitRate, *rate);
    }
    if (constantVideoRate) {
        EXPECT_TRUE(info.isPresent(fipVideoBitRate));
        if (const auto rate = streamNumber(video, "bit_rate")) {
            EXPECT_EQ(info.videoBitRate, *rate);
        }
    }
    if (const auto duration = streamNumber(format, "duration"); duration && info.isPresent(fipDuration)) {
        EXPECT_NEAR(info.duration, *duration, 0.1);
    }
}

bool streamHaveTools()
{
    return toolExists(kFfmpeg) && toolExists(kFfprobe);
}

// ffmpeg applies options to the next file on the command line, so the codec arguments have to
// stand after the inputs and before the output path. With -y it overwrites a file left there
// without asking.
std::vector<std::string> makeCommand(const MadeCase& c, const std::string& path)
{
    std::vector<std::string> argv = {kFfmpeg, "-v", "error", "-y"};
    argv.insert(argv.end(), kInputs.begin(), kInputs.end());
    argv.insert(argv.end(), c.codecArgs.begin(), c.codecArgs.end());
    argv.push_back(path);
    return argv;
}

// The files of kMadeCases and what ffprobe reads from each ("<file>.probe"), made once per
// build folder: several tests read them, and ffmpeg and ffprobe are slow to start.
const CachedFixture& madeFiles()
{
    // Built on the first call and kept for the life of the process, with any problem text, so a
    // failed build is not tried again for each test.
    static const CachedFixture fixture = [] {
        std::string recipe = "ffmpeg stream files, then ffprobe";
        for (const std::string& arg : kProbeArgs)
            recipe += " " + arg;
        recipe += "\n";
        for (const MadeCase& c : kMadeCases) {
            // The commands enter the recipe with bare file names, not full paths, so the text is
            // the same wherever the folder lies and changes when a case or its arguments do.
            for (const std::string& arg : makeCommand(c, c.file))
                recipe += arg + " ";
            recipe += "\n";
        }
        return cachedFixture("ffmpeg-streams", recipe, {kFfmpeg, kFfprobe}, [](const std::string& folder) -> std::string {
            for (const MadeCase& c : kMadeCases) {
                const std::string path = folder + "/" + c.file;
                const ToolResult made = runToolWith(makeCommand(c, path), {});
                if (made.exitCode != 0 || !std::filesystem::exists(path))
                    return std::string("ffmpeg could not make ") + c.file + ": " + made.err;
                const std::string probed = probeText(path);
                if (probed.empty())
                    return std::string("ffprobe could not read ") + c.file;
                if (!writeWholeFile(path + ".probe", probed))
                    return "cannot write " + path + ".probe";
            }
            return {};
        });
    }();
    return fixture;
}

// The first call makes the files if need be, so KV_REQUIRE_MADE_FILES comes first in a test:
// without it a failed build would show only in the reads that follow.
std::string madePath(const MadeCase& c)
{
    return madeFiles().folder + "/" + c.file;
}

StreamProbe madeProbe(const MadeCase& c)
{
    const Bytes text = readWholeFile(madePath(c) + ".probe");
    return parseProbe(std::string(text.begin(), text.end()));
}

// A macro and not a function, because the skip and the ASSERT have to return from the test itself.
// The tools are looked for first, so that a machine without them does not reach the build. It
// expands to more than one statement and cannot be the body of an if without braces.
#define KV_REQUIRE_MADE_FILES()                                                                                   \
    if (!streamHaveTools())                                                                                              \
        KV_SKIP_OR_FAIL() << "ffmpeg or ffprobe is not installed (scripts/setup.sh installs them)";                \
    ASSERT_EQ(madeFiles().problem, "")

// The body of an uncompressed SWF deflated by Python's zlib into a "CWS" file.
bool compressSwf(const std::string& from, const std::string& to)
{
    // The signature changes and bytes 3 to 7, the version and the length, are kept; what follows
    // the first 8 bytes is deflated. The stated length therefore remains that of the unpacked
    // file, not that of the new one.
    const std::string script = "import sys, zlib\n"
                               "d = open(sys.argv[1], 'rb').read()\n"
                               "open(sys.argv[2], 'wb').write(b'CWS' + d[3:8] + zlib.compress(d[8:], 9))\n";
    return runTool({kPython, "-c", script, from, to}) == 0 && std::filesystem::exists(to);
}

} // namespace

TEST(StreamFiles, FfmpegFilesAreIdentifiedMeasuredAndAgreeWithFfprobe)
{
    KV_REQUIRE_MADE_FILES();
    for (const MadeCase& c : kMadeCases) {
        SCOPED_TRACE(c.name);
        const std::string path = madePath(c);
        const std::uint64_t length = std::filesystem::file_size(path);
        const auto info = identifyPath(path);
        EXPECT_STREQ(getFileTypeName(info->fileType), c.type);
        EXPECT_EQ(info->fileSize, length);
        if (info->isPresent(fipEstimatedFileSize)) {
            EXPECT_EQ(info->estimatedFileSize, length + c.declaredOverLength);
        }
        if (std::string(c.type) != "MTS") {
            EXPECT_EQ(measurePath(path, c.type), std::optional<std::uint64_t>(length + c.declaredOverLength));
        }
        compareWithFfprobe(*info, madeProbe(c), c.type, c.constantVideoRate);
        // compareWithFfprobe passes over a missing width, so this line is what catches a frame
        // size that should be there, or one that should not.
        EXPECT_EQ(info->isPresent(fipWidth), c.frameSizeRead);
    }
}

// Under a German locale the decimal sign is a comma, so number reading or writing that follows the
// locale could turn 0.5 into 0 or 0,5. Reading the same file before and under the locale shows
// such a dependence.
TEST(StreamFiles, FlashVideoMetadataIsTheSameUnderAGermanLocale)
{
    KV_REQUIRE_MADE_FILES();
    const MadeCase& flv = kMadeCases[5];
    const std::string path = madePath(flv);
    const auto plain = identifyPath(path);
    // Without these checks two records that both lack the fields would agree and show nothing.
    ASSERT_TRUE(plain->isPresent(fipWidth));
    ASSERT_TRUE(plain->isPresent(fipDuration));
    ASSERT_TRUE(plain->isPresent(fipVideoFramesPerSecond));

    LocaleScope german("de_DE.UTF-8");
    if (!german.ok())
        KV_SKIP_OR_FAIL() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh makes it)";
    const auto underGerman = identifyPath(path);
    for (std::uint32_t p = 0; p < kFileInfoPropertyCount; ++p) {
        EXPECT_EQ(underGerman->isPresent(p), plain->isPresent(p)) << getFileInfoPropertyName(p);
        EXPECT_EQ(underGerman->formatProperty(p), plain->formatProperty(p)) << getFileInfoPropertyName(p);
    }
    compareWithFfprobe(*underGerman, madeProbe(flv), "FLV", false);
}

TEST(StreamFiles, CompressedFlashFileFromPythonZlib)
{
    if (!streamHaveTools() || !toolExists(kPython))
        KV_SKIP_OR_FAIL() << "ffmpeg, ffprobe or python3 is not installed (scripts/setup.sh installs them)";
    KV_REQUIRE_MADE_FILES();
    TempFolder folder;
    const MadeCase& swf = kMadeCases[9];
    const std::string plainPath = madePath(swf);
    const std::string packedPath = folder.file("packed.swf");
    ASSERT_TRUE(compressSwf(plainPath, packedPath));

    const std::uint64_t length = std::filesystem::file_size(packedPath);
    // The file has to have shrunk: its header still states the unpacked length, so a parser that
    // took that number for the file's size would now be wrong.
    ASSERT_LT(length, std::filesystem::file_size(plainPath));
    const auto packed = identifyPath(packedPath);
    EXPECT_STREQ(getFileTypeName(packed->fileType), "SWF");
    EXPECT_EQ(packed->misc1, "Compressed");
    EXPECT_EQ(packed->estimatedFileSize, length);
    EXPECT_EQ(measurePath(packedPath, "SWF"), std::optional<std::uint64_t>(length));
    const auto plain = identifyPath(plainPath);
    EXPECT_EQ(plain->misc1, "Uncompressed");
    // The frame size lies in the deflated part, behind the 8 plain bytes, so it can match only if
    // the start of the body was unpacked.
    EXPECT_EQ(packed->width, plain->width);
    EXPECT_EQ(packed->height, plain->height);
    compareWithFfprobe(*packed, madeProbe(swf), "SWF", false);
}

TEST(StreamFiles, FilesOnADeviceAreMeasuredFromWhereTheyStart)
{
    if (!streamHaveTools() || !toolExists(kPython))
        KV_SKIP_OR_FAIL() << "ffmpeg, ffprobe or python3 is not installed (scripts/setup.sh installs them)";
    KV_REQUIRE_MADE_FILES();
    TempFolder folder;
    struct Placed {
        std::string type;
        std::uint64_t begin;
        std::uint64_t length;
    };
    // The files back to back on an image, with erased (0xFF) or unused (zero) space
    // between them, as a recognizer meets them on a card.
    Bytes image(3000, 0xFF);
    // The first file begins at 3000, which is no multiple of 512, and later ones wherever the file
    // and gap before them end, so no parser can count on an aligned start.
    std::vector<Placed> placed;
    const std::uint8_t gaps[] = {0x00, 0xFF};
    int gap = 0;
    for (const MadeCase& c : kMadeCases) {
        if (std::string(c.type) == "MTS")
            continue;
        const Bytes bytes = readWholeFile(madePath(c));
        ASSERT_FALSE(bytes.empty()) << c.name;
        // The start is the image's size before the file is appended, so this has to come ahead of
        // the insert.
        placed.push_back({c.type, image.size(), bytes.size() + c.declaredOverLength});
        image.insert(image.end(), bytes.begin(), bytes.end());
        // The gaps alternate: zeros after the first file, 0xFF after the second. A parser that
        // runs on past its file meets one filler or the other, and must not count it.
        image.insert(image.end(), 5000, gaps[gap++ % 2]);
    }
    // The packed file follows the loop, and 70,000 zero bytes follow it, so its end has to come
    // from the deflate stream and not from the end of the data.
    ASSERT_TRUE(compressSwf(madePath(kMadeCases[9]), folder.file("packed.swf")));
    const Bytes packed = readWholeFile(folder.file("packed.swf"));
    placed.push_back({"SWF", image.size(), packed.size()});
    image.insert(image.end(), packed.begin(), packed.end());
    image.insert(image.end(), 70000, 0x00);

    MemoryDataView view(image, 512);
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.type + " at " + std::to_string(p.begin));
        EXPECT_EQ(streamMeasure(view, p.type, p.begin), std::optional<std::uint64_t>(p.length));
    }
}

TEST(StreamFiles, CorpusSamples)
{
    const std::filesystem::path folder = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::is_directory(folder))
        KV_SKIP_OR_FAIL() << "corpus folder " << folder << " is absent";
    // exiftool is optional in this test: without it json gives an empty string and the blocks that
    // compare with it are passed over, while types and lengths are still checked.
    const bool exiftool = toolExists(kExiftool);
    int seen = 0;
    // Gives the path of a sample that exists and counts it; nullopt makes the caller skip that
    // format, so a partial corpus is enough.
    auto sample = [&](const char* name) -> std::optional<std::string> {
        const std::string path = (folder / name).string();
        if (!std::filesystem::exists(path))
            return std::nullopt;
        ++seen;
        return path;
    };
    auto json = [&](const std::string& path) {
        std::string out;
        if (!exiftool || runTool({kExiftool, "-n", "-j", path}, &out) != 0)
            return std::string();
        return out;
    };
    auto exifText = [](const std::string& j, const std::string& key) {
        const std::string needle = "\"" + key + "\": \"";
        const std::size_t at = j.find(needle);
        if (at == std::string::npos)
            return std::string("<absent>");
        const std::size_t begin = at + needle.size();
        return j.substr(begin, j.find('"', begin) - begin);
    };

    if (const auto path = sample("Flash.flv")) {
        SCOPED_TRACE("Flash.flv");
        const auto info = identifyPath(*path);
        EXPECT_STREQ(getFileTypeName(info->fileType), "FLV");
        // The sample keeps its first tags only: the walk ends at the end of the file.
        EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(*path));
        EXPECT_EQ(measurePath(*path, "FLV"), std::optional<std::uint64_t>(std::filesystem::file_size(*path)));
        EXPECT_FALSE(info->encrypted);
        // Its metadata holds cue points (strict arrays and objects) among the frame size.
        if (const std::string j = json(*path); !j.empty()) {
            EXPECT_EQ(info->width, jsonNumber(j, "ImageWidth").value_or(-1));
            EXPECT_EQ(info->height, jsonNumber(j, "ImageHeight").value_or(-1));
            EXPECT_EQ(info->audioFrequency, jsonNumber(j, "AudioSampleRate").value_or(-1));
            EXPECT_EQ(info->audioChannels, jsonNumber(j, "AudioChannels").value_or(-1));
        }
    }
    if (const auto path = sample("Flash.swf")) {
        SCOPED_TRACE("Flash.swf");
        const auto info = identifyPath(*path);
        EXPECT_STREQ(getFileTypeName(info->fileType), "SWF");
        EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(*path));
        EXPECT_EQ(measurePath(*path, "SWF"), std::optional<std::uint64_t>(std::filesystem::file_size(*path)));
        if (const std::string j = json(*path); !j.empty()) {
            EXPECT_EQ(info->width, jsonNumber(j, "ImageWidth").value_or(-1));
            EXPECT_EQ(info->height, jsonNumber(j, "ImageHeight").value_or(-1));
            EXPECT_EQ(info->misc1, jsonNumber(j, "Compressed").value_or(-1) != 0 ? "Compressed" : "Uncompressed");
        }
    }
    if (const auto path = sample("M2TS.mts")) {
        SCOPED_TRACE("M2TS.mts");
        // Seven 192-byte packets of a camcorder's stream.
        EXPECT_STREQ(getFileTypeName(identifyPath(*path)->fileType), "MTS");
    }
    if (const auto path = sample("Real.rm")) {
        SCOPED_TRACE("Real.rm");
        const auto info = identifyPath(*path);
        EXPECT_STREQ(getFileTypeName(info->fileType), "RMA");
        // The sample's chunks after the content description are metadata ("RMMD") that
        // the walk does not know: the measured length ends where they begin.
        const Bytes bytes = readWholeFile(*path);
        const auto metadata = std::search(bytes.begin(), bytes.end(), "RMMD", "RMMD" + 4);
        ASSERT_NE(metadata, bytes.end());
        EXPECT_EQ(info->estimatedFileSize, static_cast<std::uint64_t>(metadata - bytes.begin()));
        EXPECT_EQ(measurePath(*path, "RMA"), std::optional<std::uint64_t>(info->estimatedFileSize));
        EXPECT_EQ(info->audioChannels, 2u);
        EXPECT_EQ(info->audioFrequency, 44100u);
        if (const std::string j = json(*path); !j.empty()) {
            EXPECT_EQ(info->title, exifText(j, "Title"));
            EXPECT_EQ(info->author, exifText(j, "Author"));
            EXPECT_EQ(info->copyright, exifText(j, "Copyright"));
            EXPECT_EQ(info->bitRate, jsonNumber(j, "AvgBitrate").value_or(-1));
        }
    }
    if (const auto path = sample("Real.ra")) {
        SCOPED_TRACE("Real.ra");
        const auto info = identifyPath(*path);
        // The expected estimate is what the header announces: 704,468 + 40 = 704,508 bytes for a
        // file of 130, whereas the estimate of the Flash video sample above stops at the end of
        // the file.
        EXPECT_STREQ(getFileTypeName(info->fileType), "RA");
        // The sample is the first 130 bytes of a file whose header announces 704,468
        // bytes after its 40-byte start.
        EXPECT_EQ(info->estimatedFileSize, 704468u + 40);
        if (const std::string j = json(*path); !j.empty()) {
            EXPECT_EQ(info->title, exifText(j, "Title"));
            EXPECT_EQ(info->audioFrequency, jsonNumber(j, "SampleRate").value_or(-1));
            EXPECT_EQ(info->audioChannels, jsonNumber(j, "Channels").value_or(-1));
        }
    }
    if (seen == 0)
        KV_SKIP_OR_FAIL() << "none of the samples is in " << folder;
}

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef KV_REQUIRE_MADE_FILES
