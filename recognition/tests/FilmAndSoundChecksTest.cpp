// The checks of films and sounds over files made by ffmpeg, lame and sox: H.264, HEVC,
// MPEG-4 Visual and Motion JPEG in MP4, MOV and AVI, with the movie atom at the end and first;
// MP3s at a constant and a variable bit rate, with and without ID3 and APE tags. A whole file is not
// contradicted; the same with a cluster of a photo or of another film or sound in its middle,
// or cut short, is. Tables and frames built to send the checks past the file or round without
// end are contradicted or end within their bounds.

#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/Checks/QuickTimeAtomCheck.h"
#include "recognition/src/Checks/RiffChunkCheck.h"
#include "recognition/src/Checks/WholeFileMeasure.h"
#include "recognition/tests/FilmFixtureBytes.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include "testsupport/FixtureCache.h"

#include <gtest/gtest.h>

#include "core/src/DataViewDelegate.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using ContentRecognition::ContentTypeIndex;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCluster = 4096;

struct MediaFile {
    const char* name;
    ContentTypeIndex type;
    FileTypeId fileType;
    std::vector<std::string> command; // "OUT" is the file's path, "DIR/" the fixture folder's
    const char* other;                // the film or sound whose cluster is put in its middle
};

// Small pictures, so that a cluster in the middle holds samples' starts as a camera film's
// clusters hold its samples' NAL units.
const std::vector<std::string> kSource = {"-v",     "error",    "-f",   "lavfi", "-i",
                                          "testsrc2=size=160x120:rate=25:duration=3"};
// Pictures large enough that a cluster lies wholly inside one sample, and a sound beside
// them.
const std::vector<std::string> kLargeSource = {"-v",     "error",    "-f",   "lavfi", "-i",
                                               "testsrc2=size=640x480:rate=25:duration=2"};
const std::vector<std::string> kSoundSource = {"-v", "error", "-f", "lavfi", "-i",
                                               "testsrc2=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                                               "sine=frequency=440:sample_rate=44100:duration=3"};
const std::vector<std::string> kSmallSource = {"-v",     "error",    "-f",   "lavfi", "-i",
                                               "testsrc2=size=96x72:rate=25:duration=3"};

std::vector<std::string> ffmpeg(const std::vector<std::string>& source, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {kFfmpeg};
    argv.insert(argv.end(), source.begin(), source.end());
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-y", "OUT"});
    return argv;
}

const std::vector<MediaFile>& mediaFiles()
{
    using namespace ContentRecognition;
    static const std::vector<MediaFile> files = {
        {"h264.mp4", ctQuickTime, ftMP4, ffmpeg(kSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264"}), "mpeg4.mp4"},
        {"h264-faststart.mp4", ctQuickTime, ftMP4,
         ffmpeg(kSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart"}), "mpeg4.mp4"},
        {"h264.mov", ctQuickTime, ftMOV, ffmpeg(kSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264"}), "mjpeg.mov"},
        {"h264-faststart.mov", ctQuickTime, ftMOV,
         ffmpeg(kSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart"}), "mjpeg.mov"},
        {"hevc.mp4", ctQuickTime, ftMP4,
         ffmpeg(kSource, {"-pix_fmt", "yuv420p", "-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v",
                          "hvc1"}),
         "h264.mp4"},
        {"mpeg4.mp4", ctQuickTime, ftMP4, ffmpeg(kSource, {"-c:v", "mpeg4"}), "h264.mp4"},
        {"mjpeg.mov", ctQuickTime, ftMOV, ffmpeg(kSmallSource, {"-c:v", "mjpeg", "-q:v", "10"}), "mpeg4.mp4"},
        {"mpeg4.avi", ctResourceInterchangeFileFormat, ftAVI, ffmpeg(kSource, {"-c:v", "mpeg4"}), "mjpeg.avi"},
        {"mjpeg.avi", ctResourceInterchangeFileFormat, ftAVI, ffmpeg(kSmallSource, {"-c:v", "mjpeg", "-q:v", "10"}),
         "mpeg4.avi"},
        {"h264-aac.mp4", ctQuickTime, ftMP4,
         ffmpeg(kSoundSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac"}), "mpeg4.mp4"},
        {"h264-aac.mov", ctQuickTime, ftMOV,
         ffmpeg(kSoundSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}),
         "mjpeg.mov"},
        {"mpeg4-mp3.mp4", ctQuickTime, ftMP4, ffmpeg(kSoundSource, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}),
         "h264.mp4"},
        {"h264-pcm.mov", ctQuickTime, ftMOV,
         ffmpeg(kSoundSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "pcm_s16le"}), "mjpeg.mov"},
        {"mpeg4-mp3.avi", ctResourceInterchangeFileFormat, ftAVI,
         ffmpeg(kSoundSource, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}), "mjpeg.avi"},
        {"h264-aac.avi", ctResourceInterchangeFileFormat, ftAVI,
         ffmpeg(kSoundSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac"}), "mpeg4.avi"},
        // An open group of pictures: B-frames before an I-frame that refer to the group before.
        {"h264-open-gop.mp4", ctQuickTime, ftMP4,
         ffmpeg(kSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-x264-params", "open-gop=1:keyint=20:bframes=3"}),
         "mpeg4.mp4"},
        {"mpeg4-bframes.avi", ctResourceInterchangeFileFormat, ftAVI, ffmpeg(kSource, {"-c:v", "mpeg4", "-bf", "2"}),
         "mjpeg.avi"},
        {"h264-large.mp4", ctQuickTime, ftMP4,
         ffmpeg(kLargeSource, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "16"}), "mpeg4-large.avi"},
        {"mpeg4-large.avi", ctResourceInterchangeFileFormat, ftAVI,
         ffmpeg(kLargeSource, {"-c:v", "mpeg4", "-q:v", "2"}), "h264-large.mp4"},
        {"mjpeg-large.mov", ctQuickTime, ftMOV, ffmpeg(kLargeSource, {"-c:v", "mjpeg", "-q:v", "3"}),
         "h264-large.mp4"},
        {"mjpeg-large.avi", ctResourceInterchangeFileFormat, ftAVI,
         ffmpeg(kLargeSource, {"-c:v", "mjpeg", "-q:v", "3"}), "mpeg4-large.avi"},
        {"cbr.mp3", ctMPEG3, ftMP3, {kLame, "--quiet", "-b", "128", "DIR/tone.wav", "OUT"}, "vbr.mp3"},
        {"vbr.mp3", ctMPEG3, ftMP3, {kLame, "--quiet", "-V", "4", "DIR/tone.wav", "OUT"}, "cbr.mp3"},
        {"tagged.mp3", ctMPEG3, ftMP3,
         {kLame, "--quiet", "-b", "128", "--tt", "Recovered", "--ta", "Kelvane", "--add-id3v2", "DIR/tone.wav", "OUT"},
         "vbr.mp3"},
        {"mpeg2.mp3", ctMPEG3, ftMP3, {kLame, "--quiet", "-b", "64", "--resample", "22.05", "DIR/tone.wav", "OUT"},
         "cbr.mp3"},
        // An APE tag (mutagen's) between the frames and the ID3v1 tag.
        {"ape.mp3", ctMPEG3, ftMP3,
         {kPython, "-c",
          "import shutil, sys\nfrom mutagen.apev2 import APEv2\nshutil.copy(sys.argv[1], sys.argv[2])\n"
          "tag = APEv2()\ntag['Title'] = 'Recovered'\ntag.save(sys.argv[2])",
          "DIR/tagged.mp3", "OUT"},
         "vbr.mp3"},
        {"ffmpeg.mp3", ctMPEG3, ftMP3,
         {kFfmpeg, "-v", "error", "-i", "DIR/tone.wav", "-c:a", "libmp3lame", "-q:a", "4", "-y", "OUT"}, "cbr.mp3"},
    };
    return files;
}

// Made before the files: the sound the MP3s encode and a photo.
const std::vector<std::vector<std::string>> kInputs = {
    {kSox, "-n", "-r", "44100", "-c", "2", "DIR/tone.wav", "synth", "3", "sine", "440", "sine", "660"},
    {kConvert, "-size", "320x240", "plasma:fractal", "-seed", "31", "-quality", "90", "DIR/photo.jpg"},
};

std::vector<std::string> withPaths(std::vector<std::string> argv, const std::string& folder, const std::string& name)
{
    for (std::string& arg : argv) {
        if (arg == "OUT")
            arg = folder + "/" + name;
        else if (arg.rfind("DIR/", 0) == 0)
            arg = folder + "/" + arg.substr(4);
    }
    return argv;
}

const CachedFixture& mediaFixture()
{
    static const CachedFixture fixture = [] {
        std::string recipe = "film and sound check files v1\n";
        for (const auto& input : kInputs)
            for (const std::string& arg : input)
                recipe += arg + " ";
        for (const MediaFile& file : mediaFiles()) {
            recipe += std::string("\n") + file.name + ":";
            for (const std::string& arg : file.command)
                recipe += " " + arg;
        }
        return cachedFixture("film-and-sound-checks", recipe, {kFfmpeg, kLame, kSox, kConvert, kPython},
                             [](const std::string& folder) -> std::string {
                                 for (const auto& input : kInputs) {
                                     const ToolResult ran = runToolWith(withPaths(input, folder, ""), {});
                                     if (ran.exitCode != 0)
                                         return "could not make an input: " + ran.err;
                                 }
                                 for (const MediaFile& file : mediaFiles()) {
                                     const ToolResult ran = runToolWith(withPaths(file.command, folder, file.name), {});
                                     if (ran.exitCode != 0 || readWholeFile(folder + "/" + file.name).empty())
                                         return std::string("could not make ") + file.name + ": " + ran.err;
                                 }
                                 return {};
                             });
    }();
    return fixture;
}

#define KV_REQUIRE_MEDIA_FILES()                                                                                       \
    for (const std::string& tool : {kFfmpeg, kLame, kSox, kConvert, kPython})                                          \
        if (!toolExists(tool))                                                                                         \
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";                           \
    ASSERT_EQ(mediaFixture().problem, "")

Bytes mediaBytes(const std::string& name)
{
    return readWholeFile(mediaFixture().folder + "/" + name);
}

const MediaFile& mediaFile(const std::string& name)
{
    for (const MediaFile& file : mediaFiles())
        if (name == file.name)
            return file;
    throw std::invalid_argument(name);
}

IntegrityOutcome checked(const MediaFile& file, const Bytes& bytes)
{
    MemoryDataView view(bytes, 1);
    return IntegrityCheck::check(file.type, file.fileType, view, bytes.size());
}

// The bytes with the cluster at their middle replaced by the middle cluster of another.
Bytes withMiddleOf(Bytes bytes, const Bytes& other)
{
    const std::size_t at = bytes.size() / 2 / kCluster * kCluster;
    const std::size_t from = other.size() / 2 / kCluster * kCluster;
    std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from), kCluster,
                bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

std::size_t find(const Bytes& bytes, const std::string& text, std::size_t from = 0)
{
    const auto hit =
        std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), text.begin(), text.end());
    return hit == bytes.end() ? std::string::npos : static_cast<std::size_t>(hit - bytes.begin());
}

std::uint32_t getBE(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void putBE(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i, value >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

void putLE(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i, value >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

// The offset of the type of an atom (its size stands 4 bytes before); fails the test when
// there is none.
std::size_t atom(const Bytes& bytes, const std::string& type)
{
    const std::size_t at = find(bytes, type);
    EXPECT_NE(at, std::string::npos) << type;
    return at == std::string::npos ? 0 : at;
}

std::uint32_t getLE(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | static_cast<std::uint32_t>(bytes[at + 1]) << 8 | static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void append(Bytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

void appendLE(Bytes& bytes, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i, value >>= 8)
        bytes.push_back(static_cast<std::uint8_t>(value));
}

// An ffmpeg AVI continued as ffmpeg continues one past 1 GiB: an AVIX part whose frames
// list holds a copy of the first frame and its OpenDML standard index ("ix00"), listed in
// the super index ("indx") that takes the place of the stream header's JUNK.
struct ContinuedAvi {
    Bytes bytes;
    std::size_t superEntry = 0;    // the super index's first entry
    std::size_t standardEntry = 0; // the standard index's entry
};

ContinuedAvi continued(const Bytes& clip)
{
    ContinuedAvi avi;
    avi.bytes = clip;
    const std::size_t movi = find(clip, "movi");
    const std::size_t idx1 = find(clip, "idx1");
    const std::size_t frame = movi + getLE(clip, idx1 + 16);
    const std::size_t frameLength = 8 + getLE(clip, frame + 4) + (getLE(clip, frame + 4) & 1);
    const std::size_t part = clip.size();
    const std::size_t frameCopy = part + 24;
    const std::size_t standard = frameCopy + frameLength;
    Bytes& b = avi.bytes;
    append(b, "RIFF");
    appendLE(b, 4 + 12 + frameLength + 40, 4);
    append(b, "AVIXLIST");
    appendLE(b, 4 + frameLength + 40, 4);
    append(b, "movi");
    b.insert(b.end(), clip.begin() + static_cast<std::ptrdiff_t>(frame),
             clip.begin() + static_cast<std::ptrdiff_t>(frame + frameLength));
    append(b, "ix00");
    appendLE(b, 32, 4);
    appendLE(b, 2, 2);
    appendLE(b, 0x0100, 2); // sub-type 0, type 1: an index of chunks
    appendLE(b, 1, 4);
    append(b, "00dc");
    appendLE(b, part, 8);
    appendLE(b, 0, 4);
    avi.standardEntry = b.size();
    appendLE(b, frameCopy + 8 - part, 4);
    appendLE(b, getLE(clip, frame + 4), 4);
    const std::size_t junk = find(clip, "JUNK");
    EXPECT_LT(junk, movi);
    std::copy_n("indx", 4, b.begin() + static_cast<std::ptrdiff_t>(junk));
    putLE16(b, junk + 8, 4);
    putLE16(b, junk + 10, 0); // sub-type 0, type 0: an index of indexes
    putLE(b, junk + 12, 1);
    std::copy_n("00dc", 4, b.begin() + static_cast<std::ptrdiff_t>(junk + 16));
    avi.superEntry = junk + 32;
    putLE(b, avi.superEntry, static_cast<std::uint32_t>(standard));
    putLE(b, avi.superEntry + 4, 0);
    putLE(b, avi.superEntry + 8, 40);
    putLE(b, avi.superEntry + 12, 1);
    return avi;
}

void expectContradicted(const MediaFile& file, const Bytes& bytes, const char* what)
{
    SCOPED_TRACE(std::string(file.name) + ": " + what);
    const IntegrityOutcome outcome = checked(file, bytes);
    EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted);
    EXPECT_LE(outcome.failedAt, bytes.size());
    EXPECT_NE(outcome.reason, nullptr);
}

bool isFilm(const MediaFile& file)
{
    return file.type != ContentRecognition::ctMPEG3;
}

// Where a film's samples lie, as its sample tables or its frames lists place them.
struct SampleSpan {
    std::uint64_t offset;
    std::uint64_t size;
};

class SampleLister : public QuickTimeSampleVisitor, public RiffChunkVisitor {
public:
    bool topAtom(const char*, std::uint64_t, std::uint64_t, std::uint64_t) override { return true; }
    bool beginTrack(std::span<const QuickTimeSampleEntry>) override { return true; }
    bool chunk(std::uint64_t, std::uint64_t) override { return true; }
    bool sample(std::uint32_t, std::uint64_t offset, std::uint64_t size) override
    {
        samples.push_back({offset, size});
        return true;
    }
    bool endTrack() override { return true; }
    bool chunk(const char* name, std::uint64_t at, std::uint64_t length, const char* holder) override
    {
        if (std::string(holder, 4) == "movi" && std::isdigit(static_cast<unsigned char>(name[0])))
            samples.push_back({at + 8, length});
        return true;
    }

    std::vector<SampleSpan> samples;
};

std::vector<SampleSpan> samplesOf(const MediaFile& file, const Bytes& bytes)
{
    SampleLister lister;
    MemoryDataView view(bytes, 1);
    if (file.type == ContentRecognition::ctQuickTime)
        QuickTimeAtomCheck::check(view, bytes.size(), nullptr, &lister);
    else
        RiffChunkCheck::check(view, bytes.size(), &lister);
    return lister.samples;
}

// A cluster (counted from the file's start, as a card's clusters are) that lies wholly
// inside one sample, as far into the film as can be; npos when no sample holds one.
std::size_t clusterInsideASample(const std::vector<SampleSpan>& samples)
{
    std::size_t found = std::string::npos;
    for (std::size_t i = 0; i < samples.size() && (found == std::string::npos || i <= samples.size() / 2); ++i) {
        const std::uint64_t cluster = (samples[i].offset + kCluster) / kCluster * kCluster;
        if (cluster > samples[i].offset && cluster + kCluster < samples[i].offset + samples[i].size)
            found = cluster;
    }
    return found;
}

} // namespace

// Every sample of every track decodes and the samples tile the media data: the film is
// proven. A film with PCM sound beside its pictures is not: nothing refuses PCM's bytes;
// nor is HEVC, whose decoder passes another file's piece inside a picture.
TEST(FilmAndSoundChecks, WholeToolMadeFilmsAreProvenByDecodingEverySample)
{
    KV_REQUIRE_MEDIA_FILES();
    for (const MediaFile& file : mediaFiles()) {
        if (!isFilm(file))
            continue;
        SCOPED_TRACE(file.name);
        const IntegrityOutcome outcome = checked(file, mediaBytes(file.name));
        const std::string name = file.name;
        const bool unproven = name.find("pcm") != std::string::npos || name.find("hevc") != std::string::npos ||
                              name.find("h264") != std::string::npos;
        EXPECT_EQ(outcome.verdict, unproven ? IntegrityVerdict::Silent : IntegrityVerdict::Proven)
            << (outcome.reason ? outcome.reason : "") << " at " << outcome.failedAt;
    }
}

// A cluster of a photo or of another film wholly inside one picture's sample: its start and
// its NAL lengths hold, only the decode sees it.
TEST(FilmAndSoundChecks, AForeignClusterInsideOneSampleContradictsTheFilm)
{
    KV_REQUIRE_MEDIA_FILES();
    const Bytes photo = mediaBytes("photo.jpg");
    for (const MediaFile& file : mediaFiles()) {
        const std::string name = file.name;
        if (!isFilm(file) || name.find("pcm") != std::string::npos || name.find("hevc") != std::string::npos)
            continue;
        SCOPED_TRACE(file.name);
        const Bytes bytes = mediaBytes(file.name);
        const std::size_t cluster = clusterInsideASample(samplesOf(file, bytes));
        if (std::string(file.name).find("large") != std::string::npos) {
            ASSERT_NE(cluster, std::string::npos) << "no sample holds a whole cluster";
        }
        if (cluster == std::string::npos)
            continue;
        const Bytes other = mediaBytes(file.other);
        for (const Bytes* foreign : {&photo, &other}) {
            Bytes damaged = bytes;
            const std::size_t from = foreign->size() / 2 / kCluster * kCluster;
            std::copy_n(foreign->begin() + static_cast<std::ptrdiff_t>(from), kCluster,
                        damaged.begin() + static_cast<std::ptrdiff_t>(cluster));
            const IntegrityOutcome outcome = checked(file, damaged);
            EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted)
                << (foreign == &photo ? "a photo's" : file.other) << " cluster at " << cluster;
            EXPECT_LE(outcome.failedAt, cluster);
        }
    }
}

TEST(FilmAndSoundChecks, WholeToolMadeFilesAreNotContradicted)
{
    KV_REQUIRE_MEDIA_FILES();
    for (const MediaFile& file : mediaFiles()) {
        SCOPED_TRACE(file.name);
        const Bytes bytes = mediaBytes(file.name);
        ASSERT_GT(bytes.size(), 4 * kCluster);
        const IntegrityOutcome outcome = checked(file, bytes);
        EXPECT_NE(outcome.verdict, IntegrityVerdict::Contradicted) << outcome.reason << " at " << outcome.failedAt;
    }
}

TEST(FilmAndSoundChecks, CorruptFilesWithAForeignClusterOrCutShortAreContradicted)
{
    KV_REQUIRE_MEDIA_FILES();
    const Bytes photo = mediaBytes("photo.jpg");
    ASSERT_GT(photo.size(), 2 * kCluster);
    for (const MediaFile& file : mediaFiles()) {
        const Bytes bytes = mediaBytes(file.name);
        expectContradicted(file, withMiddleOf(bytes, photo), "a photo's cluster in its middle");
        expectContradicted(file, withMiddleOf(bytes, mediaBytes(file.other)), "another file's cluster in its middle");
        expectContradicted(file, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 2 / 3)),
                           "cut short");
        expectContradicted(file, Bytes(bytes.begin(), bytes.end() - 1), "one byte short");
    }
}

// What ffmpeg says of such a file: "moov atom not found". A card's free clusters often hold
// the head of a film whose movie atom, written last, was never reached or lies elsewhere.
TEST(FilmAndSoundChecks, CorruptFilmWithoutMovieAtomIsContradicted)
{
    KV_REQUIRE_MEDIA_FILES();
    for (const char* name : {"h264.mp4", "h264-faststart.mov"}) {
        Bytes bytes = mediaBytes(name);
        const std::size_t moov = atom(bytes, "moov");
        std::copy_n("free", 4, bytes.begin() + static_cast<std::ptrdiff_t>(moov));
        expectContradicted(mediaFile(name), bytes, "its movie atom turned free space");
    }
    // The head only: ftyp and mdat, as far as the media data reach.
    const Bytes film = mediaBytes("h264.mp4");
    const std::size_t moov = atom(film, "moov") - 4;
    expectContradicted(mediaFile("h264.mp4"), Bytes(film.begin(), film.begin() + static_cast<std::ptrdiff_t>(moov)),
                       "ftyp and mdat only");
}

TEST(FilmAndSoundChecks, HostileTablesAndFramesAreContradictedWithinBounds)
{
    KV_REQUIRE_MEDIA_FILES();
    const MediaFile& h264 = mediaFile("h264.mp4");
    const MediaFile& mpeg4 = mediaFile("mpeg4.mp4");
    const MediaFile& avi = mediaFile("mpeg4.avi");
    const MediaFile& mp3 = mediaFile("vbr.mp3");
    const Bytes film = mediaBytes(h264.name);
    const Bytes visual = mediaBytes(mpeg4.name);
    const Bytes clip = mediaBytes(avi.name);
    const Bytes sound = mediaBytes(mp3.name);

    // Sample tables: a sample count of four thousand million, a chunk past the file's end,
    // four thousand million sample-to-chunk entries.
    Bytes manySamples = film;
    putBE(manySamples, atom(film, "stsz") + 12, 0xFFFFFFFFu);
    expectContradicted(h264, manySamples, "stsz counts 2^32 - 1 samples");
    Bytes chunkPastEnd = film;
    putBE(chunkPastEnd, atom(film, "stco") + 12, 0xFFFFFFF0u);
    expectContradicted(h264, chunkPastEnd, "a chunk past its end");
    Bytes manyEntries = film;
    putBE(manyEntries, atom(film, "stsc") + 8, 0xFFFFFFFFu);
    expectContradicted(h264, manyEntries, "stsc lists 2^32 - 1 entries");

    // The first sample's first NAL unit as long as the largest length says, and one byte
    // longer than the sample.
    const std::size_t firstChunk = getBE(film, atom(film, "stco") + 12);
    const std::uint32_t firstSize = getBE(film, atom(film, "stsz") + 16);
    Bytes overflowing = film;
    putBE(overflowing, firstChunk, 0xFFFFFFFFu);
    expectContradicted(h264, overflowing, "a NAL length of 2^32 - 1");
    Bytes oneLonger = film;
    std::size_t unit = firstChunk;
    while (unit + 4 + getBE(film, unit) < firstChunk + firstSize)
        unit += 4 + getBE(film, unit);
    putBE(oneLonger, unit, getBE(film, unit) + 1);
    expectContradicted(h264, oneLonger, "its last NAL unit one byte past its sample");

    // Every sample one byte and the first chunk holding as many as its media data has
    // bytes: millions of samples too short to hold a start code, each at a new place. The
    // check ends at its bound on samples or at the next chunk, which no longer fits.
    Bytes tinySamples = visual;
    const std::size_t stsz = atom(visual, "stsz");
    putBE(tinySamples, stsz + 8, 1);
    putBE(tinySamples, stsz + 12, 0xFFFFFFFFu);
    const std::size_t mdat = atom(visual, "mdat") - 4;
    const std::uint32_t mediaEnd = static_cast<std::uint32_t>(mdat) + getBE(visual, mdat);
    putBE(tinySamples, atom(visual, "stsc") + 16, mediaEnd - getBE(visual, atom(visual, "stco") + 12));
    {
        MemoryDataView view(tinySamples, 1);
        const IntegrityOutcome outcome =
            IntegrityCheck::check(mpeg4.type, mpeg4.fileType, view, tinySamples.size());
        EXPECT_LE(outcome.failedAt, tinySamples.size());
    }

    // An AVI whose index points past its end, and one whose every entry names the first
    // frame's chunk with another size.
    const std::size_t idx1 = atom(clip, "idx1");
    Bytes entryPastEnd = clip;
    putLE(entryPastEnd, idx1 + 8 + 8, 0xFFFFFFF0u);
    expectContradicted(avi, entryPastEnd, "an index entry past its end");
    Bytes sameChunk = clip;
    const std::uint32_t entries = (clip[idx1 + 4] | clip[idx1 + 5] << 8 | clip[idx1 + 6] << 16) / 16;
    for (std::uint32_t i = 1; i < entries; ++i)
        std::copy_n(clip.begin() + static_cast<std::ptrdiff_t>(idx1 + 8), 12,
                    sameChunk.begin() + static_cast<std::ptrdiff_t>(idx1 + 8 + 16 * i));
    expectContradicted(avi, sameChunk, "every index entry at its first frame");
    // The first frame's entry pointing past the file's end, where the bytes that follow on
    // the medium hold a chunk of that name and size.
    {
        const std::size_t movi = atom(clip, "movi");
        const std::size_t firstFrame = movi + (clip[idx1 + 16] | clip[idx1 + 17] << 8 | clip[idx1 + 18] << 16);
        Bytes followed = clip;
        putLE(followed, idx1 + 16, static_cast<std::uint32_t>(clip.size() - movi));
        followed.insert(followed.end(), clip.begin() + static_cast<std::ptrdiff_t>(firstFrame),
                        clip.begin() + static_cast<std::ptrdiff_t>(firstFrame + 8));
        MemoryDataView view(followed, 1);
        const IntegrityOutcome outcome = IntegrityCheck::check(avi.type, avi.fileType, view, clip.size());
        EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted) << "an index entry in the next file's bytes";
    }

    // An MP3 whose encoder's header counts two frames more (writers differ on whether it
    // counts its own), one more byte, and whose ID3 tag says it runs past the file.
    const std::size_t xing = atom(sound, "Xing");
    Bytes twoFramesMore = sound;
    putBE(twoFramesMore, xing + 8, getBE(sound, xing + 8) + 2);
    expectContradicted(mp3, twoFramesMore, "its Xing header counts two frames more");
    Bytes oneByteMore = sound;
    putBE(oneByteMore, xing + 12, getBE(sound, xing + 12) + 1);
    expectContradicted(mp3, oneByteMore, "its Xing header counts a byte more");
    Bytes tagPastEnd = mediaBytes("tagged.mp3");
    tagPastEnd[6] = 0x7F;
    expectContradicted(mediaFile("tagged.mp3"), tagPastEnd, "its ID3 tag runs past its end");
}

// The first part's idx1 counts from the first part's frames list, not from the last one's;
// the OpenDML indexes must name the frames where they stand.
TEST(FilmAndSoundChecks, AviContinuedInAnAvixPartIsCheckedByItsOpenDmlIndexes)
{
    KV_REQUIRE_MEDIA_FILES();
    const MediaFile& avi = mediaFile("mpeg4.avi");
    const ContinuedAvi whole = continued(mediaBytes(avi.name));
    const IntegrityOutcome outcome = checked(avi, whole.bytes);
    EXPECT_NE(outcome.verdict, IntegrityVerdict::Contradicted) << outcome.reason << " at " << outcome.failedAt;

    Bytes otherSize = whole.bytes;
    putLE(otherSize, whole.standardEntry + 4, getLE(whole.bytes, whole.standardEntry + 4) + 2);
    expectContradicted(avi, otherSize, "its standard index gives a frame another size");
    Bytes otherPlace = whole.bytes;
    putLE(otherPlace, whole.standardEntry, getLE(whole.bytes, whole.standardEntry) + 16);
    expectContradicted(avi, otherPlace, "its standard index points beside a frame");
    Bytes indexPastEnd = whole.bytes;
    putLE(indexPastEnd, whole.superEntry + 4, 1);
    expectContradicted(avi, indexPastEnd, "its super index points past its end");
}

TEST(FilmAndSoundChecks, HostileOpenDmlIndexesEndWithinBounds)
{
    KV_REQUIRE_MEDIA_FILES();
    const MediaFile& avi = mediaFile("mpeg4.avi");
    const ContinuedAvi whole = continued(mediaBytes(avi.name));
    // Four thousand million entries in use, in an index with room for a few hundred; and
    // every entry naming the same standard index again, which is followed once.
    Bytes manyEntries = whole.bytes;
    putLE(manyEntries, whole.superEntry - 20, 0xFFFFFFFFu);
    Bytes sameIndex = manyEntries;
    for (std::size_t i = 1; i < 200; ++i)
        std::copy_n(whole.bytes.begin() + static_cast<std::ptrdiff_t>(whole.superEntry), 16,
                    sameIndex.begin() + static_cast<std::ptrdiff_t>(whole.superEntry + 16 * i));
    for (const Bytes* bytes : {&manyEntries, &sameIndex}) {
        const IntegrityOutcome outcome = checked(avi, *bytes);
        EXPECT_LE(outcome.failedAt, bytes->size());
    }
    EXPECT_NE(checked(avi, sameIndex).verdict, IntegrityVerdict::Contradicted);
    // A standard index whose base lies past the end of any file.
    Bytes farBase = whole.bytes;
    putLE(farBase, whole.standardEntry - 8, 0xFFFFFFFFu);
    putLE(farBase, whole.standardEntry - 12, 0xFFFFFFFFu);
    expectContradicted(avi, farBase, "its standard index counts from past its end");
}

TEST(FilmAndSoundChecks, HostileBytesAreContradicted)
{
    Bytes noise(64 * 1024);
    unsigned state = 7;
    for (std::uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    // A chain of frame headers with nothing between them: every header at the place the
    // last one's length ends would be, but the first frame's bytes run past the file.
    Bytes headers;
    for (int i = 0; i < 4096; ++i)
        headers.insert(headers.end(), {0xFF, 0xFB, 0x90, 0x64});
    for (const ContentTypeIndex type :
         {ContentRecognition::ctQuickTime, ContentRecognition::ctResourceInterchangeFileFormat,
          ContentRecognition::ctMPEG3}) {
        for (const Bytes* bytes : {&noise, &headers}) {
            MemoryDataView view(*bytes, 1);
            const IntegrityOutcome outcome = IntegrityCheck::check(type, ftUnknown, view, bytes->size());
            EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted) << type;
            EXPECT_LE(outcome.failedAt, bytes->size());
        }
    }
}

// Every sample's bytes random, and decoder configurations of random bytes: the decoders are
// fed what no encoder wrote, and the check ends contradicted or silent, never proven.
TEST(FilmAndSoundChecks, HostileSamplesAndConfigurationsAreDecodedWithinBounds)
{
    KV_REQUIRE_MEDIA_FILES();
    unsigned state = 11;
    auto noise = [&state](Bytes& bytes, std::size_t at, std::size_t count) {
        for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) {
            state = state * 1103515245u + 12345u;
            bytes[i] = static_cast<std::uint8_t>(state >> 16);
        }
    };
    for (const char* name : {"h264.mp4", "hevc.mp4", "mpeg4.mp4", "mjpeg.mov", "h264-aac.mov", "mpeg4-mp3.mp4",
                             "mpeg4.avi", "mjpeg.avi", "mpeg4-mp3.avi", "h264-aac.avi"}) {
        SCOPED_TRACE(name);
        const MediaFile& file = mediaFile(name);
        const Bytes bytes = mediaBytes(name);
        Bytes garbage = bytes;
        for (const SampleSpan& sample : samplesOf(file, bytes))
            noise(garbage, sample.offset, sample.size);
        const IntegrityOutcome outcome = checked(file, garbage);
        EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted);
        EXPECT_LE(outcome.failedAt, garbage.size());
    }
    for (const auto& [name, configuration] :
         {std::pair{"h264.mp4", "avcC"}, std::pair{"hevc.mp4", "hvcC"}, std::pair{"mpeg4.mp4", "esds"},
          std::pair{"h264-aac.mp4", "esds"}}) {
        SCOPED_TRACE(std::string(name) + " " + configuration);
        Bytes bytes = mediaBytes(name);
        std::size_t at = find(bytes, configuration);
        ASSERT_NE(at, std::string::npos);
        if (std::string(name) == "h264-aac.mp4")
            at = find(bytes, configuration, find(bytes, "mp4a"));
        noise(bytes, at + 4, getBE(bytes, at - 4) - 8);
        EXPECT_NE(checked(mediaFile(name), bytes).verdict, IntegrityVerdict::Proven);
    }
}

// A sector of a photo where an AVI's writer left room for a later header (JUNK, zeros past
// its first fields), as a card's 512-byte clusters put one: no sample holds it, the padding
// does not take it.
TEST(FilmAndSoundChecks, AForeignSectorInAnAvisPaddingContradictsIt)
{
    KV_REQUIRE_MEDIA_FILES();
    const Bytes photo = mediaBytes("photo.jpg");
    for (const char* name : {"mpeg4.avi", "mpeg4-mp3.avi"}) {
        SCOPED_TRACE(name);
        Bytes bytes = mediaBytes(name);
        const std::size_t junk = atom(bytes, "JUNK");
        ASSERT_GT(getLE(bytes, junk + 4), 1536u);
        const std::size_t sector = (junk + 8 + 512) / 512 * 512;
        std::copy_n(photo.begin() + 1024, 512, bytes.begin() + static_cast<std::ptrdiff_t>(sector));
        const IntegrityOutcome outcome = checked(mediaFile(name), bytes);
        EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted);
        EXPECT_GE(outcome.failedAt, sector);
        EXPECT_LT(outcome.failedAt, sector + 512);
    }
}

namespace {

// The view as a check reads it, raising the flag at the first read of a sample's bytes for
// its decoder (a piece larger than any start or header a walk looks at, inside a sample),
// and keeping where each such read lay.
class SampleReadWatch : public Utils::DataViewDelegate {
public:
    SampleReadWatch(Utils::DataView& view, const std::vector<SampleSpan>& samples, std::atomic<bool>& flag)
        : Utils::DataViewDelegate(view), m_samples(samples), m_flag(flag)
    {
    }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        const bool inSample = std::any_of(m_samples.begin(), m_samples.end(), [&](const SampleSpan& sample) {
            return offset >= sample.offset && offset < sample.offset + sample.size;
        });
        if (inSample && size >= kSampleRead) {
            reads.push_back(offset);
            m_flag.store(true);
        }
        return Utils::DataViewDelegate::getData(offset, size);
    }
    static constexpr std::uint32_t kSampleRead = 256;
    std::vector<std::uint64_t> reads;

private:
    const std::vector<SampleSpan>& m_samples;
    std::atomic<bool>& m_flag;
};

// The NAL units of a length-prefixed sample: (offset in the file, size with the prefix).
std::vector<SampleSpan> unitsOf(const Bytes& bytes, const SampleSpan& sample)
{
    std::vector<SampleSpan> units;
    for (std::size_t at = sample.offset; at + 4 <= sample.offset + sample.size;) {
        const std::size_t length = getBE(bytes, at);
        units.push_back({at, 4 + length});
        at += 4 + length;
    }
    return units;
}

} // namespace

// A cancel raised while a film is decoded ends the check before its next sample: every
// sample read after the flag went up is the one being read when it did.
TEST(FilmAndSoundChecks, HostileCancelEndsAFilmsCheckBeforeItsNextSample)
{
    KV_REQUIRE_MEDIA_FILES();
    for (const char* name : {"mjpeg-large.mov", "mpeg4-large.avi", "h264-large.mp4"}) {
        SCOPED_TRACE(name);
        const MediaFile& file = mediaFile(name);
        const Bytes bytes = mediaBytes(name);
        const std::vector<SampleSpan> samples = samplesOf(file, bytes);
        ASSERT_GT(samples.size(), 2u);
        std::atomic<bool> cancel{false};
        MemoryDataView memory(bytes, 1);
        SampleReadWatch view(memory, samples, cancel);
        const IntegrityOutcome outcome = IntegrityCheck::check(file.type, file.fileType, view, bytes.size(), &cancel);
        EXPECT_TRUE(outcome.wasStopped()) << (outcome.reason ? outcome.reason : "proven");
        ASSERT_FALSE(view.reads.empty());
        const auto first = std::find_if(samples.begin(), samples.end(), [&](const SampleSpan& s) {
            return view.reads.front() >= s.offset && view.reads.front() < s.offset + s.size;
        });
        ASSERT_NE(first, samples.end());
        for (const std::uint64_t read : view.reads)
            EXPECT_TRUE(read >= first->offset && read < first->offset + first->size) << read;
    }
    // A film whose guessed run the file-system road measures: the measure says nothing.
    std::atomic<bool> raised{true};
    const Bytes film = mediaBytes("mjpeg.mov");
    MemoryDataView view(film, 1);
    EXPECT_EQ(WholeFileMeasure::measure(view, film.size(), kCluster), WholeFileMeasure::Verdict::Proven);
    EXPECT_EQ(WholeFileMeasure::measure(view, film.size(), kCluster, &raised), WholeFileMeasure::Verdict::Silent);
}

// A run of zeros inside one NAL unit, as an erased block leaves it, breaks the rules every
// H.264 and HEVC unit keeps: MP4 and MOV samples of length-prefixed units, an AVI's byte
// stream. The decoders pass such a run (the bytes after it may never be parsed).
TEST(FilmAndSoundChecks, HostileZerosInsideAUnitContradictH264AndHevcFilms)
{
    KV_REQUIRE_MEDIA_FILES();
    constexpr std::size_t kZeros = 64;
    for (const char* name : {"h264-large.mp4", "h264.mov", "hevc.mp4", "h264-aac.avi"}) {
        SCOPED_TRACE(name);
        const MediaFile& file = mediaFile(name);
        const Bytes bytes = mediaBytes(name);
        // The largest unit (an AVI's largest sample, its units after start codes).
        SampleSpan largest{0, 0};
        for (const SampleSpan& sample : samplesOf(file, bytes)) {
            const bool avi = file.type == ContentRecognition::ctResourceInterchangeFileFormat;
            for (const SampleSpan& unit : avi ? std::vector<SampleSpan>{sample} : unitsOf(bytes, sample))
                if (unit.size > largest.size)
                    largest = unit;
        }
        ASSERT_GT(largest.size, 4 * kZeros);
        const std::size_t at = largest.offset + largest.size / 2;
        Bytes damaged = bytes;
        std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), kZeros, 0);
        const IntegrityOutcome outcome = checked(file, damaged);
        EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted);
        EXPECT_STREQ(outcome.reason, "a sample's units break their codec's rules");
        EXPECT_GE(outcome.failedAt + 2, at);
        EXPECT_LT(outcome.failedAt, at + kZeros);
    }
}

// A film whose codec's own header asks for pictures no camera records (8192x8192 in an
// avcC, 16 reference pictures; a Motion JPEG sample's frame header of 60000x60000) is left
// unjudged before its decoder opens; and its check takes nothing for them.
TEST(FilmAndSoundChecks, HostileHeadersAskingForHugePicturesLeaveTheFilmUndecoded)
{
    KV_REQUIRE_MEDIA_FILES();
    const Bytes huge = avcSequence(512, 512, 16, 62);
    const Bytes film = withAtomChanged(
        mediaBytes("h264.mp4"), {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"}, [&](const Bytes& body) {
            Bytes changed(body.begin(), body.begin() + 6);
            changed.push_back(static_cast<std::uint8_t>(huge.size() >> 8));
            changed.push_back(static_cast<std::uint8_t>(huge.size()));
            changed.insert(changed.end(), huge.begin(), huge.end());
            const std::size_t pps = 8 + getBE(Bytes{0, 0, body[6], body[7]}, 0);
            changed.insert(changed.end(), body.begin() + static_cast<std::ptrdiff_t>(pps), body.end());
            return changed;
        });
    const IntegrityOutcome outcome = checked(mediaFile("h264.mp4"), film);
    EXPECT_EQ(outcome.verdict, IntegrityVerdict::Silent);
    EXPECT_STREQ(outcome.reason, "a track's pictures take more than any camera's film");
    MemoryDataView view(film, 1);
    EXPECT_EQ(IntegrityCheck::cost(*IntegrityCheck::rowFor(ContentRecognition::ctQuickTime, ftMP4), view, film.size()),
              0u);

    Bytes mjpeg = mediaBytes("mjpeg.mov");
    const Bytes startOfFrame = {0xFF, 0xC0};
    const auto found = std::search(mjpeg.begin() + static_cast<std::ptrdiff_t>(atom(mjpeg, "mdat")), mjpeg.end(),
                                   startOfFrame.begin(), startOfFrame.end());
    ASSERT_NE(found, mjpeg.end());
    const auto frame = static_cast<std::size_t>(found - mjpeg.begin());
    mjpeg[frame + 5] = 0xEA; // 60000 lines of 60000 samples
    mjpeg[frame + 6] = 0x60;
    mjpeg[frame + 7] = 0xEA;
    mjpeg[frame + 8] = 0x60;
    const IntegrityOutcome frameOutcome = checked(mediaFile("mjpeg.mov"), mjpeg);
    EXPECT_EQ(frameOutcome.verdict, IntegrityVerdict::Silent);
    EXPECT_STREQ(frameOutcome.reason, "a header in a sample asks for more than its track's description");
}

// Sample tables that name one sample 2,001 times, or a chunk that begins inside another, are
// contradicted from the tables, before any sample is decoded: no check decodes more than its
// film's bytes.
TEST(FilmAndSoundChecks, HostileTablesNamingBytesTwiceAreContradictedBeforeDecoding)
{
    KV_REQUIRE_MEDIA_FILES();
    for (const char* name : {"mjpeg.mov", "mpeg4.mp4"}) {
        SCOPED_TRACE(name);
        const MediaFile& file = mediaFile(name);
        const Bytes bytes = mediaBytes(name);
        const SampleSpan first = samplesOf(file, bytes).front();
        for (const std::uint32_t shift : {0u, 8u}) {
            constexpr std::uint32_t kTimes = 2001;
            const Bytes repeated = withAtomChanged(bytes, {"moov", "trak", "mdia", "minf", "stbl"}, [&](const Bytes& body) {
                Bytes tables(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(getBE(body, 0)));
                const auto table = [&](const char* type, std::vector<std::uint32_t> fields) {
                    append(tables, "....");
                    putBE(tables, tables.size() - 4, static_cast<std::uint32_t>(8 + 4 * fields.size()));
                    append(tables, type);
                    for (const std::uint32_t field : fields) {
                        tables.resize(tables.size() + 4);
                        putBE(tables, tables.size() - 4, field);
                    }
                };
                table("stts", {0, 1, kTimes, 1});
                table("stsc", {0, 1, 1, 1, 1});
                std::vector<std::uint32_t> sizes = {0, 0, kTimes};
                std::vector<std::uint32_t> offsets = {0, kTimes};
                for (std::uint32_t i = 0; i < kTimes; ++i) {
                    sizes.push_back(static_cast<std::uint32_t>(first.size));
                    offsets.push_back(static_cast<std::uint32_t>(first.offset + (i % 2) * shift));
                }
                table("stsz", sizes);
                table("stco", offsets);
                return tables;
            });
            const IntegrityOutcome outcome = checked(file, repeated);
            EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted);
            // A sample placed inside another fails already where its start is looked at.
            if (shift == 0) {
                EXPECT_STREQ(outcome.reason, "its sample tables name bytes twice");
            }
        }
    }
}

// A film cut inside its movie atom, written last as cameras write it, with the next file's
// bytes behind: the movie atom no longer fills itself, and the film's own bytes end where
// it begins. A foreign cluster in the media data leaves the film its measure.
TEST(FilmAndSoundChecks, HostileCutMovieAtomEndsTheFilmWhereItsMovieAtomBegins)
{
    KV_REQUIRE_MEDIA_FILES();
    const Bytes photo = mediaBytes("photo.jpg");
    for (const char* name : {"h264.mp4", "h264-aac.mp4", "hevc.mp4", "mjpeg.mov", "mpeg4-mp3.mp4"}) {
        SCOPED_TRACE(name);
        const MediaFile& file = mediaFile(name);
        const Bytes bytes = mediaBytes(name);
        const std::size_t moov = atom(bytes, "moov") - 4;
        ASSERT_GT(moov, atom(bytes, "mdat"));
        // The cut inside the movie atom's children, and half-way through it.
        for (const std::size_t keep : {moov + 20, moov + (bytes.size() - moov) / 2}) {
            Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            cut.insert(cut.end(), photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(bytes.size() - keep));
            const IntegrityOutcome outcome = checked(file, cut);
            EXPECT_EQ(outcome.verdict, IntegrityVerdict::Contradicted) << keep;
            EXPECT_EQ(outcome.ownEnd, moov) << keep << ": " << outcome.reason;
        }
        const IntegrityOutcome middle = checked(file, withMiddleOf(bytes, photo));
        EXPECT_EQ(middle.verdict, IntegrityVerdict::Contradicted);
        EXPECT_EQ(middle.ownEnd, IntegrityOutcome::kUnknown);
    }
}
