// The content analyzer over a FAT image whose free space holds random data, with audio
// and video files made by lame, ffmpeg, sox and mid3v2 and samples of the corpus copied
// into it: every file is found where mcopy put it, with its type and exact length.
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace KvTest;

namespace {


struct SampleFile {
    std::string path;
    std::string type;
    std::uint32_t fileType;
    // The end the format's own walk gives, from the file's bytes and where it lies in the
    // image; by default the file's end.
    std::function<std::uint64_t(const Bytes& file, const Bytes& image, std::uint64_t start)> end;
};

std::uint64_t wholeFile(const Bytes& file, const Bytes&, std::uint64_t start)
{
    return start + file.size();
}

// AMR frames carry no length: the walk goes on over whatever bytes after the file look
// like frame headers, here the random slack of the file's last cluster.
std::uint64_t amrFramesGoOn(const Bytes& file, const Bytes& image, std::uint64_t start)
{
    static const std::uint32_t speechBytes[9] = {12, 13, 15, 17, 19, 20, 26, 31, 5};
    std::uint64_t at = start + file.size();
    while (at < image.size()) {
        const std::uint8_t header = image[at];
        const std::uint32_t type = (header >> 3) & 0x0F;
        if ((header & 0x04) && type <= 8)
            at += 1 + speechBytes[type];
        else if (header == 0x7C)
            at += 1;
        else
            break;
    }
    return at;
}

std::uint64_t findInImage(const Bytes& image, const Bytes& file)
{
    const auto at = std::search(image.begin(), image.end(), file.begin(), file.end());
    return at == image.end() ? ~std::uint64_t{0} : static_cast<std::uint64_t>(at - image.begin());
}

// A DSS recording around the corpus sample's header block (the sample holds no more).
Bytes dssAroundCorpusHeader(const std::filesystem::path& sample)
{
    Bytes file = readWholeFile(sample.string());
    file.resize(1024, 0xFF);
    putLE32(file, 512, 4000);
    for (int block = 0; block < 40; ++block) {
        Bytes audio(512, static_cast<std::uint8_t>(block * 3));
        audio[0] = block == 0 ? 0x0F : 0x11;
        audio[3] = 0x80;
        audio[4] = 0x02;
        audio[5] = 0x01;
        file.insert(file.end(), audio.begin(), audio.end());
    }
    return file;
}

// Writes random data of the given size, then a FAT file system over it, and copies the
// samples in; answers the image's bytes.
Bytes fatImageAmidRandomData(const std::string& imagePath, std::uint32_t seed, const std::vector<SampleFile>& samples)
{
    {
        std::vector<std::uint8_t> noise(8u << 20);
        std::mt19937 random(seed);
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(random());
        std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(noise.data()),
                                                         static_cast<std::streamsize>(noise.size()));
    }
    EXPECT_EQ(runTool({kMkfsVfat, imagePath}), 0);
    for (const SampleFile& sample : samples)
        EXPECT_EQ(
            runTool({kMcopy, "-i", imagePath, sample.path, "::/" + std::filesystem::path(sample.path).filename().string()}),
            0)
            << sample.path;
    return readWholeFile(imagePath);
}

// Where each sample lies in the image and where its walk ends, in position order.
std::vector<Find> expectedFinds(const Bytes& image, const std::vector<SampleFile>& samples)
{
    std::vector<Find> expected;
    for (const SampleFile& sample : samples) {
        const Bytes file = readWholeFile(sample.path);
        EXPECT_FALSE(file.empty()) << sample.path;
        const std::uint64_t start = findInImage(image, file);
        EXPECT_NE(start, ~std::uint64_t{0}) << sample.path << " is not stored in one piece";
        expected.push_back({sample.type, sample.fileType, start, sample.end(file, image, start)});
    }
    std::sort(expected.begin(), expected.end(), [](const Find& a, const Find& b) { return a.start < b.start; });
    return expected;
}

} // namespace

TEST(AudioAnalyzerRealFiles, AudioFilesInAFatImageAreFoundWithTheirExactRanges)
{
    for (const std::string& tool : {kSox, kLame, kFfmpeg, kMid3v2, kMkfsVfat, kMcopy})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::exists(corpus))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << corpus;

    TempFolder folder;
    const auto at = [&](const std::string& name) { return folder.file(name); };
    ASSERT_EQ(runTool({kSox, "-n", "-r", "44100", "-c", "2", "-b", "16", at("in.wav"), "synth", "4", "sine", "300-3000",
                       "brownnoise", "vol", "0.5"}),
              0);
    const std::string in = at("in.wav");
    ASSERT_EQ(runTool({kLame, "--quiet", "-b", "128", "--add-id3v2", "--tt", "Song", "--ta", "Band", in, at("a.mp3")}),
              0);
    ASSERT_EQ(runTool({kLame, "--quiet", "-V", "3", in, at("b.mp3")}), 0);
    ASSERT_EQ(runTool({kFfmpeg, "-v", "quiet", "-i", in, "-c:a", "libmp3lame", "-q:a", "5", "-metadata", "title=x",
                       "-write_id3v1", "1", at("c.mp3")}),
              0);
    ASSERT_EQ(runTool({kFfmpeg, "-v", "quiet", "-i", in, "-c:a", "mp2", "-b:a", "160k", "-f", "mp2", at("d.mp2")}), 0);
    ASSERT_EQ(runTool({kLame, "--quiet", "-b", "32", "--resample", "16", in, at("e.mp3")}), 0);
    ASSERT_EQ(runTool({kMid3v2, "-t", "Tagged", "-a", "Someone", "-y", "2020-01-02", at("e.mp3")}), 0);
    ASSERT_EQ(runTool({kSox, "-n", "-r", "22050", "-c", "1", "-b", "16", at("f.aiff"), "synth", "1", "sine", "500"}), 0);
    ASSERT_EQ(runTool({kSox, "-n", "-r", "16000", "-c", "2", "-b", "16", "-e", "signed", at("g.aifc"), "synth", "1",
                       "sine", "500"}),
              0);
    ASSERT_EQ(runTool({kSox, "-n", "-r", "8000", "-c", "1", at("h.amr-nb"), "synth", "3", "sine", "300-900"}), 0);
    ASSERT_EQ(runTool({kSox, "-n", "-r", "8000", "-c", "1", "-C", "7", at("i.amr-nb"), "synth", "2", "sine", "700"}),
              0);
    ASSERT_EQ(runTool({kSox, "-n", "-r", "8000", "-b", "16", at("j.wav"), "synth", "0.5", "sine", "440"}), 0);
    {
        const Bytes dss = dssAroundCorpusHeader(corpus / "Olympus.dss");
        std::ofstream(at("k.dss"), std::ios::binary).write(reinterpret_cast<const char*>(dss.data()),
                                                           static_cast<std::streamsize>(dss.size()));
    }

    const std::vector<SampleFile> samples = {
        {at("a.mp3"), "Moving Picture Experts Group 3 Audio", 88, wholeFile},
        {at("b.mp3"), "Moving Picture Experts Group 3 Audio", 88, wholeFile},
        {at("c.mp3"), "Moving Picture Experts Group 3 Audio", 88, wholeFile},
        {at("d.mp2"), "Moving Picture Experts Group 3 Audio", 88, wholeFile},
        {at("e.mp3"), "Moving Picture Experts Group 3 Audio", 88, wholeFile},
        {at("f.aiff"), "AIFF/AIFC Sound", 97, wholeFile},
        {at("g.aifc"), "AIFF/AIFC Sound", 98, wholeFile},
        {at("h.amr-nb"), "Adaptive Multi-Rate", 90, amrFramesGoOn},
        {at("i.amr-nb"), "Adaptive Multi-Rate", 90, amrFramesGoOn},
        {at("j.wav"), "Resource Interchange File Format", 58, wholeFile},
        {at("k.dss"), "Digital Speech Standard", 91, wholeFile},
        {(corpus / "AIFF.aif").string(), "AIFF/AIFC Sound", 97, wholeFile},
    };

    // Random data first, so that the free space and the slack after each file hold it.
    const Bytes image = fatImageAmidRandomData(at("card.img"), 2024, samples);
    ASSERT_EQ(image.size(), 8u << 20);
    const std::vector<Find> expected = expectedFinds(image, samples);

    MemoryDataView view(image);
    const std::vector<Find> separate = scan(view, false);
    // Only the files placed: the random data yields nothing of these types, and files of
    // other types are none.
    EXPECT_EQ(separate, expected);

    const std::vector<Find> overlapping = scan(view, true);
    for (const Find& find : expected)
        EXPECT_NE(std::find(overlapping.begin(), overlapping.end(), find), overlapping.end()) << find;
}

namespace {

// The size the type's recognizer gives the file by itself: for samples cut short, or
// files whose structures claim more than they hold, the end of the format's own walk.
std::function<std::uint64_t(const Bytes&, const Bytes&, std::uint64_t)> measuredAlone(const char* type)
{
    return [type](const Bytes& file, const Bytes&, std::uint64_t start) -> std::uint64_t {
        ContentRecognition::ContentAnalyzer analyzer;
        const ContentRecognition::ContentType* wanted = analyzer.findContentType(type);
        const auto registry = ContentRecognition::RecognizerRegistry::get();
        for (std::uint32_t i = 0; i < registry.size(); ++i) {
            if (analyzer.getContentType(i) != wanted)
                continue;
            MemoryDataView view(file);
            const auto recognizer = registry[i].factory(view);
            if (registry[i].record->verifyMode == ContentRecognition::vmVerify && !recognizer->verify())
                return 0;
            return start + recognizer->getSize();
        }
        return 0;
    };
}

} // namespace

TEST(AudioAnalyzerRealFiles, VideoAndContainerFilesInAFatImageAreFoundWithTheirExactRanges)
{
    for (const std::string& tool : {kFfmpeg, kMkfsVfat, kMcopy})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::exists(corpus))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << corpus;

    TempFolder folder;
    const auto at = [&](const std::string& name) { return folder.file(name); };
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=48000", "-t", "2", "-fflags", "+bitexact"};
    const auto make = [&](std::vector<std::string> options, const std::string& name) {
        std::vector<std::string> argv = {kFfmpeg, "-v", "quiet"};
        argv.insert(argv.end(), video.begin(), video.end());
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(at(name));
        return runTool(argv);
    };
    ASSERT_EQ(make({"-c:v", "mpeg4", "-c:a", "aac"}, "a.mp4"), 0);
    ASSERT_EQ(make({"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, "b.mov"), 0);
    ASSERT_EQ(make({"-c:v", "h263", "-s", "128x96", "-c:a", "aac", "-ar", "8000", "-ac", "1"}, "c.3gp"), 0);
    ASSERT_EQ(make({"-vn", "-c:a", "aac"}, "d.m4a"), 0);
    ASSERT_EQ(make({"-c:v", "flv1", "-c:a", "mp3", "-ar", "44100"}, "e.flv"), 0);
    ASSERT_EQ(make({"-c:v", "wmv2", "-c:a", "wmav2"}, "f.wmv"), 0);
    ASSERT_EQ(make({"-vn", "-c:a", "wmav2"}, "g.wma"), 0);
    ASSERT_EQ(make({"-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-f", "mxf"}, "h.mxf"), 0);
    ASSERT_EQ(make({"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}, "i.mpg"), 0);
    ASSERT_EQ(make({"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}, "j.vob"), 0);
    ASSERT_EQ(make({"-c:v", "rv10", "-c:a", "ac3"}, "k.rm"), 0);
    ASSERT_EQ(make({"-c:v", "flv1", "-c:a", "mp3", "-ar", "22050"}, "l.swf"), 0);

    const std::vector<SampleFile> samples = {
        {at("a.mp4"), "QuickTime", 53, wholeFile},
        {at("b.mov"), "QuickTime", 49, wholeFile},
        {at("c.3gp"), "QuickTime", 52, wholeFile},
        {at("d.m4a"), "QuickTime", 54, wholeFile},
        {at("e.flv"), "Adobe FLV Video", 95, wholeFile},
        {at("f.wmv"), "Advanced Systems Format", 69, wholeFile},
        {at("g.wma"), "Advanced Systems Format", 68, wholeFile},
        {at("h.mxf"), "MXF Video", 96, wholeFile},
        // Two program streams stored back to back are walked as one (a stream goes on
        // with the sequence that follows its end code): another file stands between.
        {at("i.mpg"), "Motion Picture Experts Group Video", 46, wholeFile},
        // ffmpeg declares the data chunk longer than it writes it.
        {at("k.rm"), "Real Media", 64, measuredAlone("Real Media")},
        {at("j.vob"), "Motion Picture Experts Group Video", 47, wholeFile},
        {at("l.swf"), "Shockwave Flash", 104, wholeFile},
        {(corpus / "QuickTime.mov").string(), "QuickTime", 49, wholeFile},
        {(corpus / "QuickTime.m4a").string(), "QuickTime", 54, wholeFile},
        {(corpus / "ASF.wmv").string(), "Advanced Systems Format", 69, wholeFile},
        {(corpus / "MXF.mxf").string(), "MXF Video", 96, wholeFile},
        {(corpus / "Flash.flv").string(), "Adobe FLV Video", 95, wholeFile},
        // A sample cut short: its chunks end before the file does.
        {(corpus / "Real.rm").string(), "Real Media", 65, measuredAlone("Real Media")},
    };

    const Bytes image = fatImageAmidRandomData(at("card.img"), 77, samples);
    ASSERT_EQ(image.size(), 8u << 20);
    const std::vector<Find> expected = expectedFinds(image, samples);
    MemoryDataView view(image);
    EXPECT_EQ(scan(view, false), expected);

    const std::vector<Find> overlapping = scan(view, true);
    for (const Find& find : expected)
        EXPECT_NE(std::find(overlapping.begin(), overlapping.end(), find), overlapping.end()) << find;
}
