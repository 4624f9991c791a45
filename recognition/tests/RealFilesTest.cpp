// Files made at test time by real tools, and the shared sample corpus, identified and
// compared with what ImageMagick's identify and exiftool read from the same files.
#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {


// Identifies a file the way the scan thread does with a scratch file: through a stream.
// ImageMagick's own width and height of the first frame of each file, by path: one identify
// run for all of them.
std::map<std::string, std::string> identifyDimensionsOfEach(const std::vector<std::string>& paths)
{
    // The path comes last in each output line, so it may contain spaces itself: the two searches
    // below stop at the second space and take the rest as the path.
    std::vector<std::string> argv = {kIdentify, "-format", "%w %h %i\n"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    std::string out;
    std::map<std::string, std::string> dimensions;
    // A failed run gives an empty map; the caller's count check then reports the missing file.
    if (runTool(argv, &out) != 0)
        return dimensions;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // For "37 23 /tmp/k.png" the spaces are at 2 and 5, so the key is "/tmp/k.png" and the
        // value "37 23". A line without two spaces leaves height at npos and is passed over.
        const std::size_t width = line.find(' ');
        const std::size_t height = width == std::string::npos ? width : line.find(' ', width + 1);
        if (height != std::string::npos)
            dimensions.emplace(line.substr(height + 1), line.substr(0, height)); // the first frame only
    }
    return dimensions;
}

// Rounds a number read from exiftool's JSON for comparison with an integer field. A missing number
// becomes 0xDEADBEEF rather than 0, so a tag that exiftool did not report cannot match a field
// that the identifier left at zero.
std::uint32_t asUnsigned(const std::optional<double>& value)
{
    return value ? static_cast<std::uint32_t>(std::lround(*value)) : 0xDEADBEEFu;
}

// One picture to make and the type expected for it. The output's prefix up to the colon tells
// ImageMagick which format to write; the rest is the file name.
struct ImageCase {
    const char* name;
    std::vector<std::string> source; // convert arguments that make the picture
    const char* output;              // format prefix and file name
    const char* type;                // the short name the identifier must give
};

} // namespace

// Works in three passes: make every picture, let identify and exiftool read them all in one call
// each, then compare picture by picture. Starting the tools once for the whole set avoids two
// processes per picture.
TEST(RealFiles, ImageMagickPicturesIdentifyLikeIdentifyAndExiftoolReadThem)
{
    for (const std::string& tool : {kConvert, kIdentify, kExiftool})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    // An odd width makes the row length differ from the pixel data: 37 true-colour pixels take 111
    // bytes, which a BMP row pads to 112.
    const std::vector<std::string> gradient = {"-size", "37x23", "gradient:red-blue"};
    // 1030 is 0x0406, so both low bytes of the width count, and it is no multiple of 8: a one-bit
    // row needs 129 bytes with the last one partly used.
    const std::vector<std::string> wide = {"-size", "1030x3", "gradient:white-black"};
    // 28.35 pixels per centimetre are 2835 per metre, the unit in which BMP headers hold the
    // density.
    const std::vector<std::string> density = {"-units", "PixelsPerCentimeter", "-density", "28.35"};
    // The first list is taken by value, so gradient and wide stay unchanged and can be the base of
    // further cases.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const ImageCase cases[] = {
        {"BMP2 true colour", with(gradient, {"-type", "TrueColor"}), "BMP2:a.bmp", "BMP"},
        {"BMP2 palette", with(gradient, {"-type", "Palette"}), "BMP2:b.bmp", "BMP"},
        {"BMP3 true colour", with(with(gradient, {"-type", "TrueColor"}), density), "BMP3:c.bmp", "BMP"},
        {"BMP3 palette", with(with(gradient, {"-type", "Palette"}), density), "BMP3:d.bmp", "BMP"},
        {"BMP3 bilevel", with(wide, {"-type", "Bilevel"}), "BMP3:e.bmp", "BMP"},
        {"BMP true colour", with(with(gradient, {"-type", "TrueColor"}), density), "BMP:f.bmp", "BMP"},
        {"BMP with alpha", with(gradient, {"-alpha", "on", "-channel", "A", "-evaluate", "set", "50%", "+channel"}),
         "BMP:g.bmp", "BMP"},
        {"PCX true colour", gradient, "PCX:h.pcx", "PCX"},
        {"PCX palette", with(gradient, {"-type", "Palette"}), "PCX:i.pcx", "PCX"},
        {"PCX bilevel", with(wide, {"-type", "Bilevel"}), "PCX:j.pcx", "PCX"},
        {"PNG 8-bit RGB", with(gradient, {"-depth", "8"}), "PNG24:k.png", "PNG"},
        {"PNG 16-bit RGB", with(gradient, {"-depth", "16"}), "PNG48:l.png", "PNG"},
        {"PNG palette", with(gradient, {"-type", "Palette"}), "PNG8:m.png", "PNG"},
        {"PNG bilevel", with(wide, {"-type", "Bilevel"}), "PNG:n.png", "PNG"},
        {"GIF89a", gradient, "GIF:o.gif", "GIF"},
        {"GIF87a", wide, "GIF87:p.gif", "GIF"},
    };

    TempFolder folder;
    std::vector<std::string> paths;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = c.output;
        // "BMP2:a.bmp" splits into the prefix "BMP2:" with its colon and the name "a.bmp". Only
        // the name goes through the temporary folder; the prefix is put back in front of the full
        // path for convert.
        const std::string prefix = output.substr(0, output.find(':') + 1);
        paths.push_back(folder.file(output.substr(prefix.size())));
        // +dither: ImageMagick 6 spends seconds of CPU on each picture it reduces to a
        // palette when it dithers; the nearest-colour palette makes the same kinds of file.
        std::vector<std::string> argv = {kConvert, "+dither"};
        // convert works through its arguments in order, so the dither setting has to stand before
        // the source's -type and the output has to come last.
        argv.insert(argv.end(), c.source.begin(), c.source.end());
        argv.push_back(prefix + paths.back());
        // Stopping at the first failure keeps paths and cases the same length, which the
        // comparison loop relies on when it uses one index for both.
        ASSERT_EQ(runTool(argv), 0);
    }
    const std::map<std::string, std::string> dimensions = identifyDimensionsOfEach(paths);
    const std::map<std::string, std::string> exiftool = exiftoolJsonOfEach(kExiftool, paths);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ImageCase& c = cases[i];
        const std::string& path = paths[i];
        SCOPED_TRACE(c.name);
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), c.type);
        EXPECT_EQ(info->formatProperty(fipCategory), "Image");
        EXPECT_EQ(info->fileSize, std::filesystem::file_size(path));
        // The count is asserted first because at() throws for an absent key, which would hide the
        // reason.
        ASSERT_EQ(dimensions.count(path), 1u) << "identify read nothing";
        // Joined with one space to match the map's "width height" value, such as "37 23".
        EXPECT_EQ(info->formatProperty(fipWidth) + " " + info->formatProperty(fipHeight), dimensions.at(path));

        ASSERT_EQ(exiftool.count(path), 1u) << "exiftool read nothing";
        const std::string& json = exiftool.at(path);
        // The line above compares formatted text; these compare the numeric fields themselves,
        // against a second tool.
        EXPECT_EQ(info->width, asUnsigned(jsonNumber(json, "ImageWidth")));
        EXPECT_EQ(info->height, asUnsigned(jsonNumber(json, "ImageHeight")));
        const std::string type = c.type;
        if (type == "BMP") {
            EXPECT_EQ(info->bitsPerPixel, asUnsigned(jsonNumber(json, "BitDepth")));
            // Whether exiftool found a density decides the branch, so the identifier must agree
            // both on the value and on its absence.
            if (const auto ppm = jsonNumber(json, "PixelsPerMeterX")) {
                EXPECT_EQ(info->horizontalPixelsPerMeter, asUnsigned(ppm));
                EXPECT_EQ(info->verticalPixelsPerMeter, asUnsigned(jsonNumber(json, "PixelsPerMeterY")));
            } else {
                EXPECT_FALSE(info->isPresent(fipHorizontalPixelsPerMeter)); // the 12-byte header has none
            }
        } else if (type == "PCX") {
            // PCX stores the depth per plane: true colour has 8 bits in each of 3 planes, which
            // makes 24 per pixel.
            EXPECT_EQ(info->bitsPerPixel, asUnsigned(jsonNumber(json, "BitsPerPixel")) *
                                              asUnsigned(jsonNumber(json, "ColorPlanes")));
        } else if (type == "PNG") {
            // For PNG the property is expected to follow the bit depth of the header, which counts
            // bits per sample or palette index. An 8-bit RGB picture thus gives 8, not 24.
            EXPECT_EQ(info->bitsPerPixel, asUnsigned(jsonNumber(json, "BitDepth")));
        } else if (type == "GIF") {
            // Expected for both GIF versions whatever the palette's size: pixels are indexes, but
            // the colours they select have three bytes.
            EXPECT_EQ(info->bitsPerPixel, 24u);
        }
    }
}

TEST(RealFiles, ImageMagickWritesTheBitmapHeadersExpected)
{
    // The version 5 header (124 bytes) is ImageMagick's default; make sure the cases above
    // really cover each header size and the density that only the 40-byte form and its
    // successors carry.
    if (!toolExists(kConvert))
        KV_SKIP_OR_FAIL() << kConvert << " is not installed";
    TempFolder folder;
    // The prefix passed to convert, with the header size that must appear in the file.
    const std::pair<const char*, std::uint32_t> formats[] = {{"BMP2:", 12}, {"BMP3:", 40}, {"BMP:", 124}};
    for (const auto& [prefix, headerSize] : formats) {
        SCOPED_TRACE(prefix);
        // Each round writes over the same file, so it is read and identified before the next one
        // starts.
        const std::string path = folder.file("x.bmp");
        ASSERT_EQ(runTool({kConvert, "-size", "5x4", "xc:red", "-units", "PixelsPerCentimeter", "-density", "40",
                           std::string(prefix) + path}),
                  0);
        const std::vector<std::uint8_t> bytes = readWholeFile(path);
        // The info header follows the 14-byte file header and begins with its own size in 4 bytes,
        // so the file must reach past offset 18 before bytes 14 and 15 are read.
        ASSERT_GT(bytes.size(), 18u);
        // The low two bytes, little-endian, are enough for sizes up to 124.
        EXPECT_EQ(bytes[14] | (bytes[15] << 8), static_cast<int>(headerSize));
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipResolution), "5x4");
        // 40 pixels per centimetre become 4000 per metre. An absent property formats as an empty
        // string, which is what the 12-byte header must give.
        EXPECT_EQ(info->formatProperty(fipHorizontalPixelsPerMeter), headerSize == 12 ? "" : "4000");
    }
}

TEST(RealFiles, Abc2midiFileCountsItsTracksAndMeasuresItsLength)
{
    if (!toolExists(kAbc2midi))
        KV_SKIP_OR_FAIL() << kAbc2midi << " is not installed (package abcmidi)";
    TempFolder folder;
    // Three voices in one tune, so that the MIDI file gets several track chunks to step through.
    writeWholeFile(folder.file("tune.abc"), "X:1\nT:Test\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\n"
                                            "V:1\nCDEF GABc|c2B2 A2G2|\n"
                                            "V:2\nC,4 G,4|C,8|\n"
                                            "V:3\nE4 G4|E8|\n");
    const std::string path = folder.file("tune.mid");
    ASSERT_EQ(runTool({kAbc2midi, folder.file("tune.abc"), "-o", path}), 0);
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    // A MIDI header chunk is 14 bytes: an 8-byte chunk head and 6 bytes of data.
    ASSERT_GE(bytes.size(), 14u);

    const auto info = identifyPath(path);
    EXPECT_EQ(info->formatProperty(fipFileType), "MID");
    EXPECT_EQ(info->formatProperty(fipCategory), "Audio");
    // Three voices and the tempo track.
    EXPECT_EQ(info->formatProperty(fipAudioChannels), "4");
    // The length found by way of the tracks has to reach exactly the end of the file the tool
    // wrote.
    EXPECT_EQ(info->estimatedFileSize, bytes.size());

    // Data appended after the last track is not counted.
    std::vector<std::uint8_t> longer = bytes;
    // The filler 0x55 cannot be taken for another "MTrk" chunk, so the estimate must stay at the
    // original length although the view is 100 bytes longer.
    longer.resize(bytes.size() + 100, 0x55);
    MemoryDataView view(longer);
    EXPECT_EQ(identifyView(view, longer.size())->estimatedFileSize, bytes.size());
}

TEST(RealFiles, PandocRtfMeasuresToTheClosingBrace)
{
    if (!toolExists(kPandoc))
        KV_SKIP_OR_FAIL() << kPandoc << " is not installed";
    TempFolder folder;
    // Braces and backslashes in the text come out escaped in RTF and must not count as group
    // marks. Four backslashes in this literal are two in the Markdown, which stand for one in the
    // document.
    writeWholeFile(folder.file("in.md"), "% A title\n% An Author\n\n# Heading\n\nSome *text* with {braces}, "
                                         "a \\\\ backslash and caf\xC3\xA9.\n\n- one\n- two\n");
    const std::string path = folder.file("out.rtf");
    // With -s pandoc writes a whole document that opens with {\rtf; without it there would be only
    // a fragment the identifier could not recognise.
    ASSERT_EQ(runTool({kPandoc, "-s", folder.file("in.md"), "-o", path}), 0);
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_EQ(text.rfind("{\\rtf", 0), 0u);

    const auto info = identifyPath(path);
    EXPECT_EQ(info->formatProperty(fipFileType), "RTF");
    // The position of the last brace plus one is the length up to and including it. Anything after
    // it, such as a final newline, counts for the file size below but not for this estimate.
    EXPECT_EQ(info->estimatedFileSize, text.find_last_of('}') + 1);
    EXPECT_EQ(info->formatProperty(fipFileSize), std::to_string(bytes.size()));
}

TEST(RealFiles, ChmcmdHelpFileStatesItsLength)
{
    if (!toolExists(kChmcmd))
        KV_SKIP_OR_FAIL() << kChmcmd << " is not installed (package fp-utils)";
    TempFolder folder;
    writeWholeFile(folder.file("index.html"), "<html><head><title>Index</title></head><body><p>Help.</p></body></html>\n");
    writeWholeFile(folder.file("p.hhp"), "[OPTIONS]\nCompiled file=out.chm\nDefault topic=index.html\nTitle=Test\n\n"
                                         "[FILES]\nindex.html\n");
    // The tool runs inside the temporary folder because the project names its page and its output
    // without a path.
    ASSERT_EQ(runTool({kChmcmd, "p.hhp"}, nullptr, folder.path()), 0);
    const std::string path = folder.file("out.chm");
    // Checked apart from the exit code, since file_size below throws if there is no file.
    ASSERT_TRUE(std::filesystem::exists(path));

    const auto info = identifyPath(path);
    EXPECT_EQ(info->formatProperty(fipFileType), "CHM");
    EXPECT_EQ(info->formatProperty(fipCategory), "Document");
    EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
}

TEST(RealFiles, CorpusSamplesIdentifyAsTheirTypes)
{
    const std::filesystem::path folder = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::is_directory(folder))
        KV_SKIP_OR_FAIL() << "corpus folder " << folder << " is absent";
    const std::pair<const char*, const char*> samples[] = {
        {"BMP.bmp", "BMP"}, {"PCX.pcx", "PCX"}, {"PNG.png", "PNG"}, {"GIF.gif", "GIF"}, {"RTF.rtf", "RTF"},
    };
    std::vector<std::string> present;
    // Only the samples that exist are passed to exiftool, so an incomplete corpus does not disturb
    // its run.
    for (const auto& [name, type] : samples)
        if (std::filesystem::exists(folder / name))
            present.push_back((folder / name).string());
    // exiftool is optional here: without it the types and the RTF length are still checked, and
    // only the picture sizes are left out.
    const bool exiftoolThere = toolExists(kExiftool);
    const std::map<std::string, std::string> exiftool =
        exiftoolThere ? exiftoolJsonOfEach(kExiftool, present) : std::map<std::string, std::string>();
    int seen = 0;
    for (const auto& [name, type] : samples) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        if (!std::filesystem::exists(path))
            continue;
        ++seen;
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), type);
        if (std::string(type) == "RTF") {
            // The sample ends with its outermost group; it escapes braces and backslashes.
            EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
            continue;
        }
        if (!exiftoolThere)
            continue;
        ASSERT_EQ(exiftool.count(path), 1u) << "exiftool read nothing";
        const std::string& json = exiftool.at(path);
        EXPECT_EQ(info->width, asUnsigned(jsonNumber(json, "ImageWidth")));
        EXPECT_EQ(info->height, asUnsigned(jsonNumber(json, "ImageHeight")));
    }
    // Without this a folder holding none of the samples would pass with nothing checked.
    if (seen == 0)
        KV_SKIP_OR_FAIL() << "none of the samples is in " << folder;
}

TEST(RealFiles, StreamsOfFewBytes)
{
    TempFolder folder;
    // An empty file: nothing to compare, type 0 and the size 0.
    writeWholeFile(folder.file("empty"), "");
    const auto empty = identifyPath(folder.file("empty"));
    EXPECT_EQ(empty->formatProperty(fipFileType), "Unknown");
    EXPECT_EQ(empty->formatProperty(fipFileSize), "0");

    // A 15-byte file is compared with zeros after its end: a MIDI header chunk without
    // tracks is a MIDI file of 14 bytes.
    writeWholeFile(folder.file("short.mid"), std::string("MThd\0\0\0\x06\0\0\0\0\0\x60\0", 15));
    // The literal needs its explicit length of 15 because it contains zero bytes. Its "MThd" chunk
    // declares 6 bytes of data and ends at 14, which leaves one stray byte.
    const auto shortMidi = identifyPath(folder.file("short.mid"));
    EXPECT_EQ(shortMidi->formatProperty(fipFileType), "MID");
    EXPECT_EQ(shortMidi->formatProperty(fipEstimatedFileSize), "14");
    EXPECT_EQ(shortMidi->formatProperty(fipFileSize), "15");

    // An RTF group that never closes runs to the end of the last zero-filled unit.
    writeWholeFile(folder.file("open.rtf"), "{\\rtf1 {\\b never closed");
    // Both groups are still open after the 23 bytes. The zeros that fill the unit up to 512 hold
    // no closing brace, so the estimate becomes 512 while the file size stays 23.
    const auto open = identifyPath(folder.file("open.rtf"));
    EXPECT_EQ(open->formatProperty(fipFileType), "RTF");
    EXPECT_EQ(open->formatProperty(fipEstimatedFileSize), "512");
    EXPECT_EQ(open->formatProperty(fipFileSize), "23");
}
