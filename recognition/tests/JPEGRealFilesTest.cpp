// JPEG pictures made at test time by libjpeg's cjpeg and jpegtran, ImageMagick and
// exiftool, and the camera pictures of the shared corpus, measured by the JPEG parser.
#include "recognition/src/JPEGParser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {


bool haveTools()
{
    for (const std::string& tool : {kConvert, kIdentify, kCjpeg, kJpegtran, kExiftool})
        if (!toolExists(tool))
            return false;
    return true;
}

std::pair<std::uint32_t, std::uint32_t> identifySize(const std::string& path)
{
    std::string out;
    if (runTool({kIdentify, "-format", "%w %h", path}, &out) != 0)
        return {0, 0};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (std::sscanf(out.c_str(), "%u %u", &width, &height) != 2)
        return {0, 0};
    return {width, height};
}

struct Made {
    const char* name;
    std::vector<std::string> command; // {tool, args...}; "IN" and "OUT" are replaced
    const char* input;
    FileTypeId type;
    EParseResult result;
};

std::vector<std::string> substitute(std::vector<std::string> command, const TempFolder& folder, const std::string& in,
                                    const std::string& out)
{
    for (std::string& arg : command) {
        if (arg == "IN")
            arg = folder.file(in);
        else if (arg == "OUT")
            arg = folder.file(out);
    }
    return command;
}

} // namespace

TEST(JPEGRealFiles, PicturesOfRealEncodersMeasureToTheirExactLength)
{
    if (!haveTools())
        KV_SKIP_OR_FAIL() << "cjpeg, jpegtran, ImageMagick or exiftool missing (scripts/setup.sh installs them)";
    TempFolder folder;
    ASSERT_EQ(runTool({kConvert, "-seed", "1234", "-size", "173x97", "gradient:red-blue", "-attenuate", "0.4", "+noise", "Gaussian",
                       folder.file("a.ppm")}),
              0);
    ASSERT_EQ(runTool({kConvert, "-size", "24x16", "xc:green", folder.file("thumb.jpg")}), 0);

    // cjpeg and jpegtran write to standard output when no -outfile is given.
    const Made made[] = {
        {"cjpeg baseline", {kCjpeg, "-quality", "85", "-outfile", "OUT", "IN"}, "a.ppm", FileInf::ftJFIFJPEG, prComplete},
        {"cjpeg progressive", {kCjpeg, "-progressive", "-outfile", "OUT", "IN"}, "a.ppm", FileInf::ftJFIFJPEG, prComplete},
        {"cjpeg restart every row", {kCjpeg, "-restart", "1", "-outfile", "OUT", "IN"}, "a.ppm", FileInf::ftJFIFJPEG, prComplete},
        {"cjpeg optimized grey", {kCjpeg, "-grayscale", "-optimize", "-outfile", "OUT", "IN"}, "a.ppm", FileInf::ftJFIFJPEG, prComplete},
        {"cjpeg arithmetic", {kCjpeg, "-arithmetic", "-outfile", "OUT", "IN"}, "a.ppm", 0, prFailed},
        {"jpegtran progressive with restarts", {kJpegtran, "-progressive", "-restart", "2", "-outfile", "OUT", "IN"},
         "cjpeg baseline", FileInf::ftJFIFJPEG, prComplete},
        {"ImageMagick interlaced", {kConvert, "IN", "-quality", "70", "-interlace", "Plane", "OUT"}, "a.ppm",
         FileInf::ftJFIFJPEG, prComplete},
        {"exiftool Exif with thumbnail", {kExiftool, "-q", "-o", "OUT", "-ThumbnailImage<=" + folder.file("thumb.jpg"),
                                          "-Make=Kelvane", "-Model=Test", "IN"},
         "cjpeg progressive", FileInf::ftExifJPEG, prComplete},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        const std::string out = std::string(m.name) + ".jpg";
        const std::string in = std::string(m.input).find('.') != std::string::npos ? m.input : std::string(m.input) + ".jpg";
        ASSERT_EQ(runTool(substitute(m.command, folder, in, out)), 0);
        const std::vector<std::uint8_t> bytes = readWholeFile(folder.file(out));
        ASSERT_GT(bytes.size(), 100u);

        // Inside a stream view of the file (whole 512-byte units, zero-filled at the end).
        MemoryDataView view(bytes);
        JPEGParser parser(view);
        ASSERT_EQ(parser.parse(plSize | plFileType | plMetadata), m.result);
        if (m.result != prComplete)
            continue;
        EXPECT_EQ(parser.getSize(), bytes.size());
        EXPECT_EQ(parser.getFileType(), m.type);
        const auto [width, height] = identifySize(folder.file(out));
        EXPECT_EQ(parser.getWidth(), width);
        EXPECT_EQ(parser.getHeight(), height);

        // On a medium, between foreign bytes in front and behind.
        std::mt19937 random(42);
        std::vector<std::uint8_t> medium(12345);
        for (auto& b : medium)
            b = static_cast<std::uint8_t>(random());
        medium.insert(medium.end(), bytes.begin(), bytes.end());
        for (int i = 0; i < 70000; ++i)
            medium.push_back(static_cast<std::uint8_t>(random()));
        MemoryDataView mediumView(medium, 512);
        JPEGParser onMedium(mediumView, 12345);
        ASSERT_EQ(onMedium.parse(plSize), prComplete);
        EXPECT_EQ(onMedium.getSize(), bytes.size());

        // Cut in half: somewhere in the coded data, so partial and without a size.
        std::vector<std::uint8_t> half(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 3 / 4));
        MemoryDataView halfView(half, 1);
        JPEGParser cut(halfView);
        EXPECT_EQ(cut.parse(plSize), prPartial);
        EXPECT_EQ(cut.getSize(), 0u);
    }
}

// The camera pictures of the corpus, each as a whole file: each ends at its EOI, which is
// the file's end except where exiftool finds data behind the picture.
TEST(JPEGRealFiles, CameraPicturesOfTheCorpus)
{
    const std::filesystem::path corpus(KV_CORPUS_DIR);
    if (!std::filesystem::is_directory(corpus / "camera-jpeg" / "jpg"))
        KV_SKIP_OR_FAIL() << "no sample corpus at " << corpus;
    // What exiftool -v reports behind the first picture of these files.
    const std::set<std::string> followedByMore = {
        "PhotoMechanic.jpg", // PhotoMechanic trailer
        "AFCP.jpg",          // AFCP trailer
        "FotoStation.jpg",   // FotoStation trailers
        "ExifTool.jpg",      // a multi-picture file: the second picture follows
        "olympus-d320l.jpg", // one stray byte behind the EOI
    };
    std::vector<std::filesystem::path> files;
    // The deliberately broken pictures (invalid/, tests/, corrupted.jpg) are left out.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / "camera-jpeg" / "jpg")) {
        const std::string folder = entry.path().parent_path().filename().string();
        if (entry.path().extension() == ".jpg" && entry.path().filename() != "corrupted.jpg" && folder != "invalid" &&
            folder != "tests")
            files.push_back(entry.path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(corpus / "format-samples"))
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    ASSERT_GT(files.size(), 40u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::vector<std::uint8_t> bytes = readWholeFile(path.string());
        MemoryDataView view(bytes);
        JPEGParser parser(view);
        ASSERT_EQ(parser.parse(plSize | plFileType | plMetadata), prComplete);
        const std::uint64_t size = parser.getSize();
        if (followedByMore.count(path.filename().string()) != 0) {
            ASSERT_LT(size, bytes.size());
            EXPECT_EQ(bytes[size - 2], 0xFF);
            EXPECT_EQ(bytes[size - 1], 0xD9);
        } else {
            EXPECT_EQ(size, bytes.size());
        }
        EXPECT_NE(parser.getFileType(), ftNotDetermined);
        EXPECT_GT(parser.getWidth(), 0u);
    }
}
