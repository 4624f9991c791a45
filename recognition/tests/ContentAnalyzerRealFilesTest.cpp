// The content analyzer over a FAT image holding files made by real tools and photos from
// the sample corpus: every file is found at the place mcopy put it, with its content type,
// file type and exact byte range.
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace KvTest;

namespace {


struct SampleFile {
    std::string name;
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

// A tape archive's walk goes on over the zero blocks after it (the archive's end marker
// and the cluster's slack) to the first block that is no header.
std::uint64_t pastZeroBlocks(const Bytes& file, const Bytes& image, std::uint64_t start)
{
    std::uint64_t end = start + file.size();
    while (end + 512 <= image.size() &&
           std::all_of(image.begin() + static_cast<std::ptrdiff_t>(end),
                       image.begin() + static_cast<std::ptrdiff_t>(end + 512), [](std::uint8_t b) { return b == 0; }))
        end += 512;
    return end;
}

// The outermost group of an RTF text ends at its closing brace; the line end after it
// belongs to the text.
std::uint64_t afterLastBrace(const Bytes& file, const Bytes&, std::uint64_t start)
{
    const auto brace = std::find(file.rbegin(), file.rend(), '}');
    std::uint64_t end = static_cast<std::uint64_t>(file.rend() - brace);
    if (end < file.size() && file[end] == '\n')
        ++end;
    return start + end;
}

std::uint64_t findInImage(const Bytes& image, const Bytes& file)
{
    const auto at = std::search(image.begin(), image.end(), file.begin(), file.end());
    return at == image.end() ? ~std::uint64_t{0} : static_cast<std::uint64_t>(at - image.begin());
}

} // namespace

TEST(ContentAnalyzerRealFiles, FilesInAFatImageAreFoundWithTheirExactRanges)
{
    for (const std::string& tool : {kConvert, kSox, kFfmpeg, kAbc2midi, kPandoc, kTar, kMkfsVfat, kMcopy})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg";
    if (!std::filesystem::exists(corpus))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << corpus;

    TempFolder folder;
    const auto at = [&](const std::string& name) { return folder.file(name); };
    ASSERT_EQ(runTool({kConvert, "-size", "40x30", "gradient:red-blue", "-type", "TrueColor", "BMP3:" + at("a.bmp")}), 0);
    ASSERT_EQ(runTool({kConvert, "+dither", "-size", "64x48", "plasma:fractal", "-seed", "5", at("b.gif")}), 0);
    ASSERT_EQ(runTool({kConvert, "-size", "64x48", "gradient:green-yellow", at("c.png")}), 0);
    ASSERT_EQ(runTool({kConvert, "-size", "33x21", "plasma:fractal", "-seed", "3", at("d.pcx")}), 0);
    ASSERT_EQ(runTool({kConvert, "-size", "32x24", "gradient:blue-white", at("e.psd")}), 0);
    ASSERT_EQ(runTool({kSox, "-n", "-r", "8000", "-b", "16", at("f.wav"), "synth", "0.3", "sine", "440"}), 0);
    ASSERT_EQ(runTool({kFfmpeg, "-v", "quiet", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1",
                       "-fflags", "+bitexact", "-c:v", "mjpeg", at("g.avi")}),
              0);
    ASSERT_EQ(runTool({kFfmpeg, "-v", "quiet", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-t", "2",
                       "-fflags", "+bitexact", "-c:v", "mpeg2video", "-b:v", "400k", "-f", "mpegts", at("h.ts")}),
              0);
    writeWholeFile(at("tune.abc"), "X:1\nT:Test\nM:4/4\nL:1/8\nK:C\nCDEF GABc|c2B2 A2G2|\n");
    ASSERT_EQ(runTool({kAbc2midi, at("tune.abc"), "-o", at("i.mid")}), 0);
    std::string notes = "# Notes\n\n";
    for (int i = 0; i < 20; ++i)
        notes += "Some *text* for a document, line " + std::to_string(i) + ".\n\n";
    writeWholeFile(at("notes.md"), notes);
    ASSERT_EQ(runTool({kTar, "-cf", at("j.tar"), "-C", folder.path(), "notes.md", "tune.abc"}), 0);
    ASSERT_EQ(runTool({kPandoc, "-s", at("notes.md"), "-t", "rtf", "-o", at("k.rtf")}), 0);

    const std::vector<SampleFile> samples = {
        {"a.bmp", "Windows Bitmap", 1, wholeFile},
        {"b.gif", "Graphics Interchange Format", 15, wholeFile},
        {"c.png", "Portable Network Graphics", 10, wholeFile},
        {"d.pcx", "ZSoft PCX", 3, wholeFile},
        {"e.psd", "PhotoShop Data", 16, wholeFile},
        {"f.wav", "Resource Interchange File Format", 58, wholeFile},
        {"g.avi", "Resource Interchange File Format", 57, wholeFile},
        {"i.mid", "Musical Instrument Digital Interface", 89, wholeFile},
        {"j.tar", "Tape Archive", 105, pastZeroBlocks},
        {"k.rtf", "Rich Text Format", 99, afterLastBrace},
        {corpus / "Canon_40D.jpg", "Exif JPEG", 4, wholeFile},
        {corpus / "exif-org" / "nikon-e950.jpg", "Exif JPEG", 4, wholeFile},
        // A JFIF segment comes first in this photo, and one byte follows its end-of-image
        // marker.
        {corpus / "exif-org" / "olympus-d320l.jpg", "JFIF JPEG", 5,
         [](const Bytes& file, const Bytes&, std::uint64_t start) { return start + file.size() - 1; }},
        // Last: the stream's walk stops at the zeros after it.
        {"h.ts", "MPEG Transport Stream", 100, wholeFile},
    };

    const std::string imagePath = at("card.img");
    ASSERT_EQ(runTool({kMkfsVfat, "-C", imagePath, "8192"}), 0);
    for (const SampleFile& sample : samples) {
        const std::string path = sample.name.find('/') == std::string::npos ? at(sample.name) : sample.name;
        ASSERT_EQ(runTool({kMcopy, "-i", imagePath, path, "::/" + std::filesystem::path(path).filename().string()}), 0)
            << path;
    }
    const Bytes image = readWholeFile(imagePath);
    ASSERT_EQ(image.size(), 8192u * 1024);

    std::vector<Find> expected;
    for (const SampleFile& sample : samples) {
        const std::string path = sample.name.find('/') == std::string::npos ? at(sample.name) : sample.name;
        const Bytes file = readWholeFile(path);
        ASSERT_FALSE(file.empty()) << path;
        const std::uint64_t start = findInImage(image, file);
        ASSERT_NE(start, ~std::uint64_t{0}) << path << " is not stored in one piece";
        expected.push_back({sample.type, sample.fileType, start, sample.end(file, image, start)});
    }
    std::sort(expected.begin(), expected.end(), [](const Find& a, const Find& b) { return a.start < b.start; });

    MemoryDataView view(image);
    const std::vector<Find> separate = scan(view, false);
    EXPECT_EQ(separate, expected);

    // Overlapping: every file still found the same way, possibly with finds inside them,
    // all in position order.
    const std::vector<Find> overlapping = scan(view, true);
    EXPECT_TRUE(std::is_sorted(overlapping.begin(), overlapping.end(),
                               [](const Find& a, const Find& b) { return a.start < b.start; }));
    for (const Find& find : expected)
        EXPECT_NE(std::find(overlapping.begin(), overlapping.end(), find), overlapping.end()) << find;
    for (const Find& find : overlapping)
        EXPECT_LE(find.end, image.size());
}
