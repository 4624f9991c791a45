// Audio and video files made by ffmpeg and sox at test time, copied onto a FAT card image
// by mtools, every second one deleted again: a content scan must give each of them back
// byte for byte, with nothing of its neighbours and nothing missing. The forms are the
// ones cameras, phones and recorders write: MP3 with and without tags and encoder frames
// down to a tenth of a second, MP4 and QuickTime with the movie box before and after
// the media and with a 64-bit media box, AVI with MP3 sound and with OpenDML extension
// chunks, MPEG program streams that follow each other without a gap, a tenth of a
// second of transport stream, and the other audio and video containers the scan knows.

#include "ImageScan.h"
#include "SampleFiles.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using KvTest::TempFolder;

struct MediaFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool deleted = false;
};

void putBE32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void appendLE32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void appendText(std::vector<std::uint8_t>& bytes, const char* text)
{
    bytes.insert(bytes.end(), text, text + std::strlen(text));
}

// The top-level boxes of an ISO media file: (offset, size, type).
struct Box {
    std::size_t at;
    std::uint32_t size;
    std::string type;
};

std::vector<Box> topLevelBoxes(const std::vector<std::uint8_t>& bytes)
{
    std::vector<Box> boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::uint32_t size = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                   std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        boxes.push_back({at, size, std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8))});
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

// ffmpeg leaves an 8-byte "free" box in front of "mdat" so that it can widen the media
// box to the 64-bit form; this does what it would do: one "mdat" with size field 1 and
// the 64-bit size after its type. The media stays where it was.
bool widenMediaBox(std::vector<std::uint8_t>& bytes)
{
    const std::vector<Box> boxes = topLevelBoxes(bytes);
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].type != "free" || boxes[i].size != 8 || boxes[i + 1].type != "mdat")
            continue;
        const std::size_t at = boxes[i].at;
        const std::uint64_t size = 8ull + boxes[i + 1].size;
        putBE32(bytes, at, 1);
        std::memcpy(bytes.data() + at + 4, "mdat", 4);
        putBE32(bytes, at + 8, static_cast<std::uint32_t>(size >> 32));
        putBE32(bytes, at + 12, static_cast<std::uint32_t>(size));
        return true;
    }
    return false;
}

// What an OpenDML writer adds once an AVI passes 1 GiB: further "RIFF" chunks of form
// "AVIX", each with a "movi" list of frames. Two small ones after ffmpeg's AVI.
void appendExtensionChunks(std::vector<std::uint8_t>& bytes)
{
    for (int chunk = 0; chunk < 2; ++chunk) {
        std::vector<std::uint8_t> movi;
        appendText(movi, "movi");
        for (int frame = 0; frame < 5; ++frame) {
            const std::uint32_t length = 301 + static_cast<std::uint32_t>(frame); // odd lengths are padded
            appendText(movi, "00dc");
            appendLE32(movi, length);
            movi.insert(movi.end(), length, static_cast<std::uint8_t>(0x30 + chunk * 8 + frame));
            if (length & 1)
                movi.push_back(0);
        }
        appendText(bytes, "RIFF");
        appendLE32(bytes, static_cast<std::uint32_t>(movi.size()) + 12);
        appendText(bytes, "AVIX");
        appendText(bytes, "LIST");
        appendLE32(bytes, static_cast<std::uint32_t>(movi.size()));
        bytes.insert(bytes.end(), movi.begin(), movi.end());
    }
}

// One run of a tool that writes one or more files; "OUT" in an output's arguments stands
// for its path. ffmpeg writes all outputs of a run from the same inputs at once, which
// costs one start instead of many.
struct Output {
    const char* name;
    std::vector<std::string> args;
};

struct Run {
    const char* tool;
    std::vector<std::string> inputs; // lavfi sources for ffmpeg; leading arguments for sox
    std::vector<Output> outputs;
};

const std::string kVideo = "testsrc=size=160x120:rate=10";
const std::string kSound = "sine=frequency=440:sample_rate=44100";
const std::string kLowSound = "sine=frequency=440:sample_rate=8000";

// The files in the order they go onto the card. The two program streams are multiples
// of 2048 bytes and so lie back to back.
const std::vector<const char*> kCardOrder = {
    "plain.mp3",  "tenth.mp3",     "id3v23.mp3", "info.mp3",  "id3v1.mp3",  "moov-last.mp4", "faststart.mp4",
    "wide.mp4",   "movie.mov",     "phone.3gp",  "sound.m4a", "mp3.avi",    "opendml.avi",   "first.mpg",
    "second.mpg", "stream.ts",     "short.ts",   "clip.flv",   "clip.wmv",  "clip.mxf",   "tone.aiff",     "tone.wav",
    "voice.amr"};

const std::vector<Run>& runs()
{
    const std::vector<std::string> plainMp3 = {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0",
                                               "-write_xing", "0", "-f", "mp3"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    static const std::vector<Run> list = {
        {"ffmpeg",
         {kSound},
         {{"plain.mp3", with({"-t", "2"}, plainMp3)},
          {"tenth.mp3", with({"-t", "0.1"}, plainMp3)},
          {"id3v23.mp3",
           {"-t", "1", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3", "-metadata", "title=Tone", "-f",
            "mp3"}},
          {"info.mp3", {"-t", "0.5", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
          {"sound.m4a", {"-t", "1", "-c:a", "aac"}}}},
        {"ffmpeg",
         {kLowSound},
         {{"id3v1.mp3",
           {"-t", "0.3", "-c:a", "libmp3lame", "-b:a", "32k", "-metadata", "title=Tone", "-write_id3v1", "1", "-f",
            "mp3"}}}},
        {"ffmpeg",
         {kVideo, kSound},
         {{"moov-last.mp4", {"-t", "1", "-c:v", "mpeg4", "-c:a", "aac"}},
          {"faststart.mp4", {"-t", "1", "-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+faststart"}},
          {"wide.mp4", {"-t", "0.5", "-c:v", "mpeg4", "-c:a", "aac"}},
          {"movie.mov", {"-t", "1", "-c:v", "mpeg4", "-c:a", "aac"}},
          {"mp3.avi", {"-t", "1", "-c:v", "mpeg4", "-c:a", "libmp3lame"}},
          {"opendml.avi", {"-t", "0.5", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
          {"first.mpg", {"-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}},
          {"stream.ts", {"-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2"}},
          {"short.ts", {"-t", "0.1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
          {"clip.flv", {"-t", "1", "-c:v", "flv1", "-c:a", "libmp3lame"}},
          {"clip.wmv", {"-t", "1", "-c:v", "wmv2", "-c:a", "wmav2"}}}},
        {"ffmpeg",
         {"testsrc2=size=176x144:rate=10", kLowSound},
         {{"phone.3gp", {"-t", "1", "-c:v", "h263", "-c:a", "aac", "-ac", "1", "-movflags", "+faststart"}},
          {"second.mpg", {"-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-ar", "48000", "-f", "vob"}}}},
        {"ffmpeg",
         {"testsrc=size=160x120:rate=25", "sine=frequency=440:sample_rate=48000"},
         {{"clip.mxf", {"-t", "0.5", "-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-f", "mxf"}}}},
        {"sox", {"-n", "-r", "8000", "-c", "1", "-b", "16"}, {{"tone.aiff", {"OUT", "synth", "0.3", "sine", "440"}}}},
        {"sox", {"-n", "-r", "11025", "-c", "2", "-b", "16"}, {{"tone.wav", {"OUT", "synth", "0.3", "sine", "440"}}}},
        {"sox", {"-n", "-r", "8000", "-c", "1"}, {{"voice.amr", {"-t", "amr-nb", "OUT", "synth", "0.5", "sine", "440"}}}},
    };
    return list;
}

// A 12 MiB card: an MBR by sfdisk, a FAT16 partition by mkfs.vfat with 512-byte
// clusters over space that still holds old data (a used card: the slack after each
// file is not zeros), the files copied in by mcopy, every second one deleted by mdel.
class MediaCard {
public:
    static constexpr std::uint64_t kCardBytes = 12ull << 20;
    static constexpr std::uint64_t kPartitionStart = 2048; // sectors
    static constexpr std::uint64_t kPartitionSectors = 20480;

    std::string problem;
    std::vector<MediaFile> files;
    std::vector<std::string> notMade; // formats the installed tools cannot write

    MediaCard() : m_card(m_folder.file("card.img")) { build(); }
    const std::string& path() const { return m_card; }

private:
    bool run(const std::string& tool, const std::vector<std::string>& args, const std::string& input = {})
    {
        const KvTest::ToolResult result = KvTest::runTool(tool, args, input);
        if (result.exitCode != 0) {
            problem = tool + " failed: " + result.err;
            return false;
        }
        return true;
    }

    bool make(const Run& run)
    {
        std::vector<std::string> args;
        if (std::string(run.tool) == "ffmpeg") {
            args = {"-v", "error", "-y", "-nostdin"};
            for (const std::string& input : run.inputs)
                args.insert(args.end(), {"-f", "lavfi", "-i", input});
        } else {
            args = run.inputs;
        }
        for (const Output& output : run.outputs) {
            const bool hasPlaceholder =
                std::find(output.args.begin(), output.args.end(), "OUT") != output.args.end();
            for (const std::string& arg : output.args)
                args.push_back(arg == "OUT" ? m_folder.file(output.name) : arg);
            if (!hasPlaceholder)
                args.push_back(m_folder.file(output.name));
        }
        const KvTest::ToolResult result = KvTest::runTool(run.tool, args);
        if (result.exitCode != 0) {
            // Only AMR is an optional format of sox.
            if (run.outputs.size() == 1 && std::string(run.outputs[0].name) == "voice.amr") {
                notMade.push_back(run.outputs[0].name);
                return true;
            }
            problem = std::string(run.tool) + " could not make " + run.outputs[0].name + ": " + result.err;
            return false;
        }
        return true;
    }

    bool load(const std::string& name)
    {
        const std::string path = m_folder.file(name);
        if (!std::filesystem::exists(path))
            return true; // a format the tools cannot write here
        MediaFile file{name, KvTest::readWholeFile(path)};
        if (file.name == "wide.mp4" && !widenMediaBox(file.bytes)) {
            problem = "no free box before the media box of " + file.name;
            return false;
        }
        if (file.name == "opendml.avi")
            appendExtensionChunks(file.bytes);
        KvTest::writeWholeFile(path, file.bytes);
        files.push_back(std::move(file));
        return true;
    }

    void build()
    {
        for (const char* tool : {"sfdisk", "mkfs.vfat", "mcopy", "mdel", "ffmpeg", "sox"})
            if (KvTest::findTool(tool).empty()) {
                problem = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
                return;
            }
        for (const Run& run : runs())
            if (!make(run))
                return;
        for (const char* name : kCardOrder)
            if (!load(name))
                return;

        const std::string partition = m_folder.file("partition.img");
        {
            std::ofstream card(m_card, std::ios::binary | std::ios::trunc);
            std::ofstream part(partition, std::ios::binary | std::ios::trunc);
            const std::string old = "old card data ";
            std::string block;
            while (block.size() < 65536)
                block += old;
            block.resize(65536);
            for (std::uint64_t done = 0; done < kPartitionSectors * 512; done += block.size())
                part.write(block.data(), static_cast<std::streamsize>(block.size()));
            card.seekp(static_cast<std::streamoff>(kCardBytes - 1));
            card.put('\0');
            if (!card || !part) {
                problem = "cannot write the image files";
                return;
            }
        }
        if (!run("sfdisk", {"-q", m_card},
                 "label: dos\nstart=" + std::to_string(kPartitionStart) + ", size=" +
                     std::to_string(kPartitionSectors) + ", type=6\n") ||
            !run("mkfs.vfat", {"-F", "16", "-s", "1", "-n", "MEDIA", partition}))
            return;
        std::vector<std::string> targets;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string target = "::/" + std::to_string(i) + "_" + files[i].name;
            if (!run("mcopy", {"-i", partition, m_folder.file(files[i].name), target}))
                return;
            targets.push_back(target);
        }
        for (std::size_t i = 1; i < files.size(); i += 2) {
            if (!run("mdel", {"-i", partition, targets[i]}))
                return;
            files[i].deleted = true;
        }
        const std::vector<std::uint8_t> fileSystem = KvTest::readWholeFile(partition);
        std::fstream card(m_card, std::ios::in | std::ios::out | std::ios::binary);
        card.seekp(static_cast<std::streamoff>(kPartitionStart * 512));
        card.write(reinterpret_cast<const char*>(fileSystem.data()), static_cast<std::streamsize>(fileSystem.size()));
        if (!card)
            problem = "cannot write the file system into the card image";
    }

    TempFolder m_folder;
    std::string m_card;
};

class MediaCardScan : public ::testing::Test {
protected:
    static void TearDownTestSuite() { s_card.reset(); }
    // Makes the card on first use; empty when it is there, else why it is not.
    static std::string cardProblem()
    {
        if (!s_card)
            s_card = std::make_unique<MediaCard>();
        return s_card->problem;
    }
    static void skipOrFail(const std::string& problem)
    {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << problem;
        GTEST_SKIP() << problem;
    }
    static std::unique_ptr<MediaCard> s_card;
};

std::unique_ptr<MediaCard> MediaCardScan::s_card;

TEST_F(MediaCardScan, EveryFileComesBackWholeInBothContentModes)
{
    if (const std::string problem = cardProblem(); !problem.empty())
        return skipOrFail(problem);
    for (const std::string& name : s_card->notMade)
        std::cout << name << " not made: the installed sox cannot write it\n";
    for (KV::EScanMode mode : {KV::smContentNonOverlapping, KV::smContentOverlapping}) {
        SCOPED_TRACE(KV::getScanModeName(mode));
        KvTest::RecordingListener listener;
        ASSERT_EQ(KvTest::scanImage(s_card->path(), mode, listener), Utils::resOK);
        const auto found = KvTest::recovered(listener);
        for (const MediaFile& file : s_card->files)
            EXPECT_EQ(found.count(file.bytes), 1u)
                << file.name << (file.deleted ? " (deleted)" : "") << ", " << file.bytes.size() << " bytes";
        // Without overlapping nothing but the files is found: no piece of one taken for
        // a file of its own, no file made of two.
        if (mode == KV::smContentNonOverlapping) {
            EXPECT_EQ(found.size(), s_card->files.size());
            std::set<std::uint64_t> sizes;
            for (const MediaFile& file : s_card->files)
                sizes.insert(file.bytes.size());
            for (const auto& bytes : found)
                EXPECT_TRUE(sizes.count(bytes.size())) << "a find of " << bytes.size() << " bytes is none of the files";
        }
    }
}

} // namespace
