// Audio files made at test time by lame, ffmpeg and sox, tagged by id3v2, eyeD3 and
// mid3v2, and samples of the corpus: identified and measured to their exact lengths, with
// properties compared with what ffprobe and soxi read from the same files.
#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/ID3Text.h"
#include "recognition/src/MP3Parser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {


// ffprobe's stream and tag values, "key" and "TAG:key" as ffprobe names them.
std::map<std::string, std::string> probe(const std::string& path)
{
    // The exit status is not looked at: if ffprobe fails, the map is likely to come back empty,
    // and number() then gives 0 while each tag counts as absent.
    std::string out;
    runTool({kFfprobe, "-v", "quiet", "-show_entries",
             "stream=sample_rate,channels,bit_rate:format_tags=title,artist,album,track,genre,date,copyright",
             "-of", "default=nw=1", path},
            &out);
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first equals sign splits the line, so a value that contains one stays whole. As
        // emplace keeps the first entry of a key, a bit_rate printed for a second stream does not
        // replace the first stream's.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return values;
}

// An absent key gives 0. A value that is there but does not start as a number, such as "N/A",
// makes std::stoul throw, which gtest reports as a failure of the test.
std::uint32_t number(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto it = values.find(key);
    return it == values.end() ? 0 : static_cast<std::uint32_t>(std::stoul(it->second));
}

// Answers the first line of soxi's output without its newline. Empty output gives an empty string,
// on which the std::stod and std::stoul of the callers throw, so a soxi that prints nothing cannot
// pass for a value of 0.
std::string soxi(const std::string& option, const std::string& path)
{
    std::string out;
    runTool({kSoxi, option, path}, &out);
    return out.substr(0, out.find('\n'));
}

// "2010-03-04T05:06:07" as the record shows a local time: "2010/03/04 05:06:07".
std::string shownTime(std::string date)
{
    // A time of 0 stands for a date that could not be read and gives an empty text. Otherwise the
    // expected text is built with the same formatting function for every case, whatever precision
    // ffprobe's date has.
    const Utils::Time time = parseID3Timestamp(date);
    return time == 0 ? std::string() : Utils::formatTime(time, true, false);
}

// One way to make an MP3 file and what to expect of it. The start of the name decides which test
// runs the case. The commands run in the order given: the first encodes the file, and a second,
// where there is one, tags it in place, so both must use the same output path.
struct Mp3Case {
    const char* name;
    // Makes the file from the test signal in.wav (and in8k.wav, sampled at 8 kHz).
    std::function<std::vector<std::vector<std::string>>(const std::string& folder, const std::string& out)> make;
    // True asks for the exact bit rate ffprobe gives; false, also used for average-bit-rate
    // encoding, only asks for a value between that average and the 320000 limit.
    bool constantBitRate;
    bool timestamp; // the tag holds an ID3v2.4 recording time
};

// Builds the whole argument vector, program first, without running it. The input is a name inside
// the folder, whereas the output is a full path.
std::vector<std::string> lame(const std::string& folder, std::vector<std::string> options, const std::string& out,
                              const std::string& input = "in.wav")
{
    std::vector<std::string> argv = {kLame, "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(folder + "/" + input);
    argv.push_back(out);
    return argv;
}

// The options stand after the input, since ffmpeg applies options to the file that follows them:
// here they choose the codec, rate and tags of the output. With -y ffmpeg does not stop to ask
// about an existing file.
std::vector<std::string> ffmpeg(const std::string& folder, std::vector<std::string> options, const std::string& out,
                                const std::string& input = "in.wav")
{
    std::vector<std::string> argv = {kFfmpeg, "-v", "quiet", "-y", "-i", folder + "/" + input};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out);
    return argv;
}

// The table is built once, on first use, and holds no paths: each lambda receives the folder and
// the output path when its case runs. A new case needs a name that starts with a prefix passed by
// one of the tests below, or no test runs it.
const std::vector<Mp3Case>& mp3Cases()
{
    using Commands = std::vector<std::vector<std::string>>;
    static const std::vector<Mp3Case> cases = {
        {"lame CBR 128k", [](auto& f, auto& o) { return Commands{lame(f, {"-b", "128"}, o)}; }, true, false},
        {"lame VBR V2", [](auto& f, auto& o) { return Commands{lame(f, {"-V", "2"}, o)}; }, false, false},
        {"lame ABR with ID3v1 and v2.3 tags",
         [](auto& f, auto& o) {
             // The track is given with its total, "4/10", so that the reader has to stop at the
             // slash.
             return Commands{lame(f, {"--abr", "112", "--add-id3v2", "--tt", "Lame title", "--ta", "Lame artist",
                                      "--tl", "Lame album", "--tn", "4/10", "--tg", "Jazz"},
                                  o)};
         },
         false, false},
        {"lame MPEG-2 64k", [](auto& f, auto& o) { return Commands{lame(f, {"-b", "64", "--resample", "22.05"}, o)}; },
         true, false},
        {"lame MPEG-2.5 mono 32k",
         [](auto& f, auto& o) { return Commands{lame(f, {"-b", "32", "-m", "m"}, o, "in8k.wav")}; }, true, false},
        {"lame MPEG-2.5 VBR", [](auto& f, auto& o) { return Commands{lame(f, {"-V", "5", "--resample", "11.025"}, o)}; },
         false, false},
        {"ffmpeg CBR 96k, ID3v2.4 and ID3v1",
         [](auto& f, auto& o) {
             // ffmpeg writes ID3v2.4 unless told otherwise, so the date lands in a recording time
             // frame and the case sets the timestamp flag; the next case asks for version 3 and
             // gives no date.
             return Commands{ffmpeg(f, {"-c:a", "libmp3lame", "-b:a", "96k", "-metadata", "title=ff title",
                                        "-metadata", "artist=ff artist", "-metadata", "album=ff album", "-metadata",
                                        "track=2", "-metadata", "date=2012-11-10", "-metadata", "genre=Trance",
                                        "-write_id3v1", "1"},
                                    o)};
         },
         true, true},
        {"ffmpeg VBR, ID3v2.3",
         [](auto& f, auto& o) {
             return Commands{ffmpeg(f, {"-c:a", "libmp3lame", "-q:a", "4", "-id3v2_version", "3", "-metadata",
                                        "title=v23 title"},
                                    o)};
         },
         false, false},
        {"ffmpeg MPEG-2.5 mono",
         [](auto& f, auto& o) { return Commands{ffmpeg(f, {"-c:a", "libmp3lame", "-b:a", "24k", "-ac", "1"}, o, "in8k.wav")}; },
         true, false},
        {"ffmpeg Layer II 192k",
         [](auto& f, auto& o) { return Commands{ffmpeg(f, {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, o)}; }, true,
         false},
        {"ffmpeg MPEG-2 Layer II 24 kHz",
         [](auto& f, auto& o) {
             return Commands{ffmpeg(f, {"-c:a", "mp2", "-ar", "24000", "-b:a", "64k", "-f", "mp2"}, o)};
         },
         true, false},
        {"id3v2: ID3v2.3 and ID3v1, Latin-1 texts",
         [](auto& f, auto& o) {
             // The literal is split after \xDF because a hex escape takes in every hex digit that
             // follows, and the "e" would become part of it. The year goes into a tag older than
             // ID3v2.4, so no timestamp is expected although a date is given.
             return Commands{lame(f, {"-b", "160"}, o),
                             {kId3v2, "-t", "Caf\xE9", "-a", "Gr\xFC\xDF" "e", "-A", "Album", "-T", "3/12", "-g",
                              "17", "-y", "2001", o}};
         },
         true, false},
        {"eyeD3: ID3v2.4 in UTF-8 with a recording time",
         [](auto& f, auto& o) {
             // The recording date has a time of day, so here the hours, minutes and seconds are
             // compared as well as the day.
             return Commands{lame(f, {"-b", "128"}, o),
                             {kEyeD3, "-Q", "--to-v2.4", "-t", "T\xC3\xADtulo", "-a", "\xC3\x84rtist", "-A",
                              "Alb\xC3\xBCm", "-n", "5", "-G", "Jazz", "--recording-date", "2010-03-04T05:06:07", o}};
         },
         true, true},
        {"eyeD3: ID3v2.3 in UTF-16",
         [](auto& f, auto& o) {
             // The title starts with a Greek letter that Latin-1 lacks, and ID3v2.3 has no UTF-8
             // encoding, so the text has to be stored as UTF-16. The arguments themselves are
             // UTF-8.
             return Commands{lame(f, {"-V", "4"}, o),
                             {kEyeD3, "-Q", "--to-v2.3", "-t", "\xCE\xA9mega", "-a", "\xC3\x9C", o}};
         },
         false, false},
        {"mid3v2: ID3v2.4 with a picture",
         [](auto& f, auto& o) {
             // The picture is the cover.png that makeSignal leaves in the folder, so the signal
             // must be made first. It makes the tag much longer than its texts, and the measured
             // size has to take it in. The 6000 ms of TLEN differ from the signal's 10 seconds,
             // but no check here compares a duration.
             return Commands{lame(f, {"-V", "2"}, o),
                             {kMid3v2, "-t", "\xCE\xA4\xCE\xAF\xCF\x84\xCE\xBB\xCE\xBF\xCF\x82", "-a",
                              "\xD0\x90\xD1\x80\xD1\x82\xD0\xB8\xD1\x81\xD1\x82", "-A", "Album", "-T", "7/9", "-g",
                              "Blues", "-y", "2015-06-07", "-p", f + "/cover.png:cover:3:image/png", "--TCOP",
                              "2015 Me", "--TLEN", "6000", o}};
         },
         false, true},
    };
    return cases;
}

// Stops at the first tool that is not there and names it in missing, for the skip message; when
// all are present, missing is left as it was.
bool toolsPresent(std::initializer_list<std::string> tools, std::string& missing)
{
    for (const std::string& tool : tools)
        if (!toolExists(tool)) {
            missing = tool;
            return false;
        }
    return true;
}

// The test signal: a sweep with noise, so that variable-bit-rate encoders do vary it.
void makeSignal(const TempFolder& folder)
{
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. The sweep lasts 10 seconds in 16-bit stereo, at half volume.
    ASSERT_EQ(runTool({kSox, "-n", "-r", "44100", "-c", "2", "-b", "16", folder.file("in.wav"), "synth", "10", "sine",
                       "200-4000", "brownnoise", "vol", "0.5"}),
              0);
    // Made from in.wav, so it has to come second. A rate of 8 kHz exists only in MPEG-2.5, which
    // is what the cases that use this input are after.
    ASSERT_EQ(runTool({kSox, folder.file("in.wav"), "-r", "8000", folder.file("in8k.wav")}), 0);
    ASSERT_EQ(runTool({"/usr/bin/convert", "-size", "64x64", "gradient:red-blue", folder.file("cover.png")}), 0);
}

std::filesystem::path corpusFile(const std::string& name)
{
    return std::filesystem::path(KV_CORPUS_DIR) / "format-samples" / name;
}

} // namespace

// Makes the cases whose names start with one of the prefixes and compares what the
// identifier reads from them with what ffprobe reads.
static void checkMp3Cases(std::initializer_list<std::string_view> prefixes)
{
    // All the tools are asked for whichever prefixes were passed, so both tests that call this
    // skip or fail together when one is missing.
    std::string missing;
    if (!toolsPresent({kSox, kLame, kFfmpeg, kFfprobe, kId3v2, kEyeD3, kMid3v2, "/usr/bin/convert"}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    TempFolder folder;
    makeSignal(folder);
    // Counts only the cases that are run, and gives each its own file name, so that no case meets
    // the output of the one before it. The .mp3 ending is used for Layer II as well; there "-f
    // mp2" tells ffmpeg the format.
    int index = 0;
    for (const Mp3Case& c : mp3Cases()) {
        if (std::none_of(prefixes.begin(), prefixes.end(),
                         [&](std::string_view p) { return std::string_view(c.name).starts_with(p); }))
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("case" + std::to_string(index++) + ".mp3");
        for (const std::vector<std::string>& command : c.make(folder.path(), path))
            ASSERT_EQ(runTool(command), 0) << command[0];
        // Taken after the last command, because the tagging tools change the length of the file
        // the encoder wrote.
        const std::uint64_t size = std::filesystem::file_size(path);
        const auto info = identifyPath(path);
        // Layer II files are expected under the same type name. The checks after this one would
        // say little about a file taken for another type, so a mismatch ends the run here.
        ASSERT_EQ(info->formatProperty(fipFileType), "MP3");
        EXPECT_EQ(info->formatProperty(fipCategory), "Audio");
        // The length measured from the contents has to match the size on disk to the byte, tags
        // before and after the frames included.
        EXPECT_EQ(info->estimatedFileSize, size);
        EXPECT_EQ(info->fileSize, size);

        const auto values = probe(path);
        EXPECT_EQ(info->audioFrequency, number(values, "sample_rate"));
        EXPECT_EQ(info->audioChannels, number(values, "channels"));
        // The largest frame bit rate: that of every frame of a constant-rate stream, at
        // least the average of a variable one.
        if (c.constantBitRate) {
            EXPECT_EQ(info->audioBitRate, number(values, "bit_rate"));
        } else {
            EXPECT_GE(info->audioBitRate, number(values, "bit_rate"));
            // 320 kbit/s is the highest rate Layer III defines, and the variable-rate cases are
            // all Layer III, so a larger value could only come from a misread header.
            EXPECT_LE(info->audioBitRate, 320000u);
        }
        for (const auto& [key, property] : std::map<std::string, std::uint32_t>{
                 {"TAG:title", fipTitle}, {"TAG:artist", fipArtist}, {"TAG:album", fipAlbum},
                 {"TAG:genre", fipGenre}, {"TAG:copyright", fipCopyright}}) {
            const auto it = values.find(key);
            // A tag that ffprobe does not report must read as an empty text, so a value made up by
            // the reader fails as surely as a lost one.
            EXPECT_EQ(info->formatProperty(property), it == values.end() ? "" : it->second) << key;
        }
        const auto track = values.find("TAG:track");
        // ffprobe gives the track as text, perhaps with the total behind a slash, while the
        // property is a number; without a track it has to be 0.
        EXPECT_EQ(info->trackNumber, track == values.end() ? 0 : id3LeadingInteger(track->second));
        const auto date = values.find("TAG:date");
        if (c.timestamp) {
            // Has to be an ASSERT, since the next line dereferences the iterator.
            ASSERT_NE(date, values.end());
            EXPECT_EQ(info->formatProperty(fipTimeStamp), shownTime(date->second));
        } else {
            // Holds also where ffprobe reports a date, as for the case tagged with a bare year: a
            // year alone must not turn into a time.
            EXPECT_FALSE(info->isPresent(fipTimeStamp));
        }
    }
}

TEST(AudioRealFiles, Mp3FilesOfLameAndFfmpegAreMeasuredExactlyAndReadLikeFfprobe)
{
    // The names are matched from their start. Together with the prefixes of the next test this
    // covers each case of the table.
    checkMp3Cases({"lame", "ffmpeg"});
}

TEST(AudioRealFiles, Mp3TagsOfId3v2EyeD3AndMid3v2ReadLikeFfprobe)
{
    // "id3v2" does not select the mid3v2 case, because the name has to begin with the prefix;
    // hence the third entry.
    checkMp3Cases({"id3v2", "eyeD3", "mid3v2"});
}

// Variable bit rates, and the first frame of LAME and ffmpeg files (the encoder's tag,
// written at another bit rate than the audio), are inside one chain: the chain holds
// every frame ffprobe decodes.
TEST(AudioRealFiles, VariableBitRateChainsHoldEveryFrame)
{
    std::string missing;
    if (!toolsPresent({kSox, kLame, kFfmpeg, kFfprobe}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    TempFolder folder;
    makeSignal(folder);
    const std::string a = folder.file("a.mp3");
    const std::string b = folder.file("b.mp3");
    ASSERT_EQ(runTool(lame(folder.path(), {"-V", "0"}, a)), 0);
    // With -write_xing 0 ffmpeg leaves out the tag frame that lame writes into the other file, so
    // the pair covers a chain with such a frame and one without.
    ASSERT_EQ(runTool(ffmpeg(folder.path(), {"-c:a", "libmp3lame", "-q:a", "6", "-write_xing", "0"}, b)), 0);
    for (const std::string& path : {a, b}) {
        SCOPED_TRACE(path);
        const Bytes bytes = readWholeFile(path);
        MemoryDataView view(bytes);
        MP3Parser parser(view);
        // The parser is used directly rather than through the identifier, because the frame count
        // is read from it.
        ASSERT_EQ(parser.parse(plSize), prComplete);
        EXPECT_EQ(parser.getSize(), bytes.size());
        std::string out;
        // nk=1 drops the key names, so the output is the bare count and can go straight to
        // std::stoul.
        ASSERT_EQ(runTool({kFfprobe, "-v", "quiet", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                           "default=nw=1:nk=1", path},
                          &out),
                  0);
        // ffprobe passes over the encoder's tag frame where there is one.
        const std::uint32_t decoded = static_cast<std::uint32_t>(std::stoul(out));
        // The one frame of leeway is for the tag frame: if ffprobe decodes 400 frames, the chain
        // may hold 400 or 401. A chain broken at a change of bit rate would fall short.
        EXPECT_GE(parser.getFrameCount(), decoded);
        EXPECT_LE(parser.getFrameCount(), decoded + 1);
    }
}

TEST(AudioRealFiles, SoxAiffAifcAndAmrReadLikeSoxi)
{
    std::string missing;
    if (!toolsPresent({kSox, kSoxi, kFfprobe}, missing))
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> make; // sox arguments after "-n"
        const char* type;
        std::uint32_t bitRate; // AMR: the nominal rate of the mode
    };
    // The rate is 0 for AIFF and AIFC because it is not used there; it is worked out from soxi's
    // values instead. For AMR the -C option picks the mode: 7 gives 12200 bit/s, 4 gives 7400, and
    // without it sox takes the lowest, 4750.
    const Case cases[] = {
        {"a.aiff", {"-r", "22050", "-c", "2", "-b", "16"}, "AIFF", 0},
        {"b.aif", {"-r", "11025", "-c", "1", "-b", "8"}, "AIFF", 0},
        {"c.aifc", {"-r", "16000", "-c", "1", "-b", "16", "-e", "signed"}, "AIFC", 0},
        {"d.aiff", {"-r", "48000", "-c", "2", "-b", "24"}, "AIFF", 0},
        {"e.amr-nb", {"-r", "8000", "-c", "1"}, "AMR", 4750},
        {"f.amr-nb", {"-r", "8000", "-c", "1", "-C", "7"}, "AMR", 12200},
        {"g.amr-nb", {"-r", "8000", "-c", "1", "-C", "4"}, "AMR", 7400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        std::vector<std::string> argv = {kSox, "-n"};
        argv.insert(argv.end(), c.make.begin(), c.make.end());
        // The order matters to sox: the format options after "-n" describe the output file that
        // follows them, and the effects come after that file.
        argv.insert(argv.end(), {path, "synth", "3.5", "sine", "300-900"});
        ASSERT_EQ(runTool(argv), 0);
        const std::uint64_t size = std::filesystem::file_size(path);
        const auto info = identifyPath(path);
        ASSERT_EQ(info->formatProperty(fipFileType), c.type);
        EXPECT_EQ(info->estimatedFileSize, size);
        // The tolerance of a millisecond allows for the rounding in soxi's printed decimals and in
        // the stored duration.
        EXPECT_NEAR(info->duration, std::stod(soxi("-D", path)), 0.001);
        if (std::string(c.type) == "AMR") {
            EXPECT_EQ(info->audioBitRate, c.bitRate);
            // The product of channels, rate and sample size below is the rate of uncompressed
            // sound and means nothing for AMR.
            continue;
        }
        const std::uint32_t channels = static_cast<std::uint32_t>(std::stoul(soxi("-c", path)));
        const std::uint32_t rate = static_cast<std::uint32_t>(std::stoul(soxi("-r", path)));
        const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(soxi("-b", path)));
        EXPECT_EQ(info->audioChannels, channels);
        EXPECT_EQ(info->audioFrequency, rate);
        // For a.aiff this is 2 * 22050 * 16 = 705600 bit/s.
        EXPECT_EQ(info->audioBitRate, channels * rate * bits);
    }
}

TEST(AudioRealFiles, CorpusAiffIsReadWhole)
{
    const std::filesystem::path path = corpusFile("AIFF.aif");
    if (!std::filesystem::exists(path))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << path;
    const auto info = identifyPath(path);
    EXPECT_EQ(info->formatProperty(fipFileType), "AIFF");
    EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
    EXPECT_EQ(info->audioChannels, 1u);
    EXPECT_EQ(info->audioFrequency, 22050u);
    // 11554 sample frames at 22050 Hz, about 0.524 seconds.
    EXPECT_NEAR(info->duration, 11554.0 / 22050.0, 1e-4);
    // One channel of 8-bit samples, which gives 176400 bit/s.
    EXPECT_EQ(info->audioBitRate, 22050u * 8);
    EXPECT_EQ(info->author, "Phil Harvey");
}

// The corpus MP3 is a tag sample: an ID3v2.2 tag, a single frame header and an ID3v1
// tag. One frame is no stream, so the file is not taken for MP3; its tags, put around
// frames that lame made, are read.
TEST(AudioRealFiles, CorpusID3v22AndID3v1TagsAroundLameFrames)
{
    const std::filesystem::path path = corpusFile("MP3.mp3");
    if (!std::filesystem::exists(path))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << path;
    // Needs no tools, so it stands before the check for sox and lame and runs where they are not
    // installed.
    EXPECT_NE(identifyPath(path)->formatProperty(fipFileType), "MP3");
    if (!toolExists(kSox) || !toolExists(kLame))
        KV_SKIP_OR_FAIL() << "sox and lame are needed (scripts/setup.sh installs them)";

    const Bytes sample = readWholeFile(path);
    // Guards the two slices below: 263 bytes from the front and 128 from the end must not overlap,
    // so the sample has to be longer than 391 bytes.
    ASSERT_GT(sample.size(), 0x107u + 128);
    const Bytes tagV22(sample.begin(), sample.begin() + 0x107); // 10 + 253 bytes
    // An ID3v1 tag has a fixed length of 128 bytes and is the last thing in a file.
    const Bytes tagV1(sample.end() - 128, sample.end());
    TempFolder folder;
    makeSignal(folder);
    const std::string lamePath = folder.file("frames.mp3");
    ASSERT_EQ(runTool(lame(folder.path(), {"-b", "128"}, lamePath)), 0);
    // The order is that of a real file: ID3v2 tag, frames, ID3v1 tag. The size check below shows
    // that both tags are counted with the frames between them.
    Bytes file = tagV22;
    const Bytes frames = readWholeFile(lamePath);
    file.insert(file.end(), frames.begin(), frames.end());
    file.insert(file.end(), tagV1.begin(), tagV1.end());

    MemoryDataView view(file);
    const auto info = identifyView(view, file.size());
    ASSERT_EQ(info->formatProperty(fipFileType), "MP3");
    EXPECT_EQ(info->estimatedFileSize, file.size());
    // The ID3v1 tag replaces the titles of the ID3v2.2 tag; the track number and the
    // genre are the ID3v2.2 tag's ("1/5", "Testing"; the ID3v1 genre 7 is Hip-Hop).
    EXPECT_EQ(info->title, "Title");
    EXPECT_EQ(info->artist, "Artist");
    EXPECT_EQ(info->album, "Album");
    EXPECT_EQ(info->trackNumber, 1);
    // Number 7 of the ID3v1 tag takes the place of the ID3v2.2 text "Testing", which is read
    // further down once the ID3v1 tag is left out.
    EXPECT_EQ(info->genre, "Hip-Hop");

    // Without the ID3v1 tag the ID3v2.2 texts stand.
    Bytes v22Only = tagV22;
    // Same front tag and same frames, so any difference in the texts comes from the ID3v1 tag
    // alone.
    v22Only.insert(v22Only.end(), frames.begin(), frames.end());
    MemoryDataView v22View(v22Only);
    const auto v22 = identifyView(v22View, v22Only.size());
    ASSERT_EQ(v22->formatProperty(fipFileType), "MP3");
    EXPECT_EQ(v22->estimatedFileSize, v22Only.size());
    EXPECT_EQ(v22->title, "ExifTool Test");
    EXPECT_EQ(v22->artist, "Phil Harvey");
    EXPECT_EQ(v22->album, "Phil's Greatest Hits");
    EXPECT_EQ(v22->genre, "Testing");
}

// The corpus DSS sample holds only the start of a recorder's first header block: it is
// refused as too short. Its header, completed with header and audio blocks, gives the
// recording time the recorder wrote.
TEST(AudioRealFiles, CorpusDssHeader)
{
    const std::filesystem::path path = corpusFile("Olympus.dss");
    if (!std::filesystem::exists(path))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << path;
    // A file type of 0 means that no type was recognized.
    EXPECT_EQ(identifyPath(path)->fileType, 0u);

    Bytes file = readWholeFile(path);
    // Fills the header up to two blocks of 512 bytes. This has to come before the next line, which
    // writes at offset 512, beyond the end of the sample itself.
    file.resize(1024, 0xFF);
    putLE32(file, 512, 2500); // milliseconds
    // Twenty blocks of 512 bytes, each filled with its own number except for the bytes set below;
    // the first block differs from the others in its first byte.
    for (int block = 0; block < 20; ++block) {
        Bytes audio(512, static_cast<std::uint8_t>(block));
        audio[0] = block == 0 ? 0x0F : 0x10;
        audio[3] = 0x80;
        audio[4] = 0x00;
        audio[5] = 0x01;
        file.insert(file.end(), audio.begin(), audio.end());
    }
    // The end of the recording, 1024 + 20 * 512 = 11264. The 512 bytes of 0xEE added after it are
    // no audio blocks, and the measured size has to stop before them.
    const std::size_t end = file.size();
    file.resize(end + 512, 0xEE);
    MemoryDataView view(file);
    const auto info = identifyView(view, file.size());
    ASSERT_EQ(info->formatProperty(fipFileType), "DSS");
    EXPECT_EQ(info->estimatedFileSize, end);
    EXPECT_EQ(info->formatProperty(fipTimeStamp), "2005/11/16 13:52:42");
    // The 2500 ms written at offset 512, in seconds.
    EXPECT_FLOAT_EQ(info->duration, 2.5f);
    // Only the audio blocks count, not the 1024 bytes of header: 81920 bits in 2.5 seconds are
    // 32768 bit/s.
    EXPECT_EQ(info->audioBitRate, static_cast<std::uint32_t>(20 * 512 * 8 / 2.5));
}
