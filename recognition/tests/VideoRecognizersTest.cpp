// The recognizers of video and container formats (QuickTime, MPEG program streams, ASF,
// FLV, MXF, RealMedia, RealAudio, Shockwave Flash) over files made by ffmpeg and samples
// of the corpus: each measures the file as its parser does and reports the type the
// identifier gives the same file.
#include "core/src/File.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerAdvancedSystemsFormat.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerFLV.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMPEG.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerMXF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerQuickTime.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRealAudio.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerRealMedia.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerShockwaveFlash.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {


using Factory = std::unique_ptr<ContentRecognizer> (*)(Utils::DataView&);

struct Measured {
    bool verified;
    std::uint64_t size;
    std::uint32_t fileType;
};

// Runs a recognizer the way the analyzer does: verify first for the types that ask for
// it, then the size.
Measured recognize(Factory factory, const Bytes& bytes, bool verifies)
{
    MemoryDataView view(bytes);
    const auto recognizer = factory(view);
    Measured m{true, 0, 0};
    if (verifies)
        m.verified = recognizer->verify();
    if (m.verified)
        m.size = recognizer->getSize();
    m.fileType = recognizer->getFileType();
    return m;
}

Bytes withTail(Bytes bytes, std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(seed == 0 ? 0 : static_cast<std::uint8_t>(random()));
    return bytes;
}

struct VideoCase {
    const char* file;
    std::vector<std::string> options; // ffmpeg arguments between the inputs and the file
    Factory factory;
    bool verifies;
    const char* type; // the short name of the file type
    // Bytes a file is measured beyond its end: none. (ffmpeg's RealMedia files declare
    // a data chunk 10 bytes longer than what follows it; the packets prove the true end.)
    std::uint64_t declaredBeyondEnd = 0;
};

const std::vector<std::string> kVideoAndSound = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi",
                                                 "-i", "sine=frequency=440:sample_rate=48000", "-t", "2"};
const std::vector<std::string> kSoundOnly = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2"};

} // namespace

TEST(VideoRecognizers, FfmpegFilesAreMeasuredWholeWithTheIdentifiersType)
{
    if (!toolExists(kFfmpeg))
        KV_SKIP_OR_FAIL() << kFfmpeg << " is not installed (scripts/setup.sh installs it)";
    const VideoCase cases[] = {
        {"a.mp4", {"-c:v", "mpeg4", "-c:a", "aac"}, &ContentRecognizerQuickTime::create, true, "MP4"},
        {"b.mov", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, &ContentRecognizerQuickTime::create, true, "MOV"},
        {"c.3gp", {"-c:v", "h263", "-s", "128x96", "-c:a", "aac", "-ar", "8000", "-ac", "1"},
         &ContentRecognizerQuickTime::create, true, "3GP"},
        {"d.m4a", {"-vn", "-c:a", "aac"}, &ContentRecognizerQuickTime::create, true, "M4A"},
        {"e.flv", {"-c:v", "flv1", "-c:a", "mp3", "-ar", "44100"}, &ContentRecognizerFLV::create, false, "FLV"},
        {"f.wmv", {"-c:v", "wmv2", "-c:a", "wmav2"}, &ContentRecognizerAdvancedSystemsFormat::create, false, "WMV"},
        {"g.wma", {"-vn", "-c:a", "wmav2"}, &ContentRecognizerAdvancedSystemsFormat::create, false, "WMA"},
        {"h.mxf", {"-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-f", "mxf"}, &ContentRecognizerMXF::create, false,
         "MXF"},
        {"i.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}, &ContentRecognizerMPEG::create, false, "MPEG1"},
        {"j.vob", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}, &ContentRecognizerMPEG::create, false, "MPEG2"},
        {"k.rm", {"-c:v", "rv10", "-c:a", "ac3"}, &ContentRecognizerRealMedia::create, false, "RMV", 0},
        {"l.rm", {"-vn", "-c:a", "ac3"}, &ContentRecognizerRealMedia::create, false, "RMA", 0},
        {"m.swf", {"-c:v", "flv1", "-c:a", "mp3", "-ar", "22050"}, &ContentRecognizerShockwaveFlash::create, false,
         "SWF"},
    };
    TempFolder folder;
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder.file(c.file);
        std::vector<std::string> argv = {kFfmpeg, "-v", "quiet"};
        const bool sound = std::find(c.options.begin(), c.options.end(), "-vn") != c.options.end();
        const std::vector<std::string>& inputs = sound ? kSoundOnly : kVideoAndSound;
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        argv.insert(argv.end(), {"-fflags", "+bitexact"});
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(path);
        ASSERT_EQ(runTool(argv), 0);
        const Bytes file = readWholeFile(path);
        const auto info = identifyPath(path);
        ASSERT_EQ(std::string(FileInf::getFileTypeName(info->fileType)), c.type);

        // What follows a file on a disk: the zeros of a cluster's slack, or other data.
        for (const std::uint32_t seed : {0u, 5u}) {
            SCOPED_TRACE(seed == 0 ? "zeros after the file" : "random bytes after the file");
            const Measured m = recognize(c.factory, withTail(file, 8192, seed), c.verifies);
            EXPECT_TRUE(m.verified);
            EXPECT_EQ(m.size, file.size() + c.declaredBeyondEnd);
            EXPECT_EQ(m.fileType, info->fileType);
        }
    }
}

TEST(VideoRecognizers, QuickTimeVerifiesOnceAndRefusesWithoutBuildingAParser)
{
    // A file of one "ftyp" atom and one "mdat" atom.
    Bytes movie;
    putBE32(movie, 0, 20);
    putText(movie, 4, "ftypisom");
    putBE32(movie, 12, 0x200);
    putText(movie, 16, "mp41");
    putBE32(movie, 20, 1000);
    putText(movie, 24, "mdat");
    movie.resize(1020, 0x11);
    const Bytes data = withTail(movie, 2000, 0);
    MemoryDataView view(data);
    ContentRecognizerQuickTime recognizer(view);
    EXPECT_EQ(recognizer.getFileType(), 0u); // several types: none until measured
    ASSERT_TRUE(recognizer.verify());
    const int reads = view.reads();
    EXPECT_TRUE(recognizer.verify());
    EXPECT_EQ(view.reads(), reads);
    EXPECT_EQ(recognizer.getSize(), 1020u);
    EXPECT_EQ(recognizer.getFileType(), 53u); // MP4

    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes unknownAtom = movie;
    putText(unknownAtom, 4, "abcd");
    Bytes tinyAtom = movie;
    putBE32(tinyAtom, 0, 4);
    const Case refusals[] = {
        {"zeros", Bytes(4096, 0)},
        {"an atom type no movie starts with", unknownAtom},
        {"an atom smaller than its header", tinyAtom},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ContentRecognizerQuickTime::mayStartWith(c.data.data()));
        MemoryDataView refusedView(c.data);
        ContentRecognizerQuickTime refused(refusedView);
        EXPECT_FALSE(refused.verify());
        EXPECT_EQ(refused.getSize(), 0u);
    }
}

// The corpus samples are cut short after their headers: each recognizer measures them
// as the parser behind the identifier's handler does.
TEST(VideoRecognizers, CorpusSamplesAreMeasuredLikeTheHandlersMeasureThem)
{
    const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::exists(corpus))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << corpus;
    struct Case {
        const char* file;
        Factory factory;
        bool verifies;
    };
    const Case cases[] = {
        {"QuickTime.mov", &ContentRecognizerQuickTime::create, true},
        {"QuickTime.m4a", &ContentRecognizerQuickTime::create, true},
        {"ASF.wmv", &ContentRecognizerAdvancedSystemsFormat::create, false},
        {"MXF.mxf", &ContentRecognizerMXF::create, false},
        {"Flash.flv", &ContentRecognizerFLV::create, false},
        {"Flash.swf", &ContentRecognizerShockwaveFlash::create, false},
        {"Real.rm", &ContentRecognizerRealMedia::create, false},
        {"Real.ra", &ContentRecognizerRealAudio::create, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (corpus / c.file).string();
        const auto info = identifyPath(path);
        ASSERT_NE(info->fileType, 0u);
        const Bytes file = readWholeFile(path);
        const Measured m = recognize(c.factory, file, c.verifies);
        EXPECT_TRUE(m.verified);
        // Handlers that record no estimate take files whole.
        EXPECT_EQ(m.size, info->isPresent(FileInf::fipEstimatedFileSize) ? info->estimatedFileSize : file.size());
        EXPECT_EQ(m.fileType, info->fileType);
    }
}
