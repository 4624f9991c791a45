// Still images and camera raws made by real tools or taken from the sample corpus:
// identified like ImageMagick and exiftool read them, and found by the content analyzer
// in a FAT image amid random data at their places with their exact lengths.
#include "core/src/File.h"
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/RecognizerRegistry.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/CanonCrwFixtures.h"
#include "recognition/tests/FatImageFixture.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {


const std::filesystem::path kSamples = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";

// With -n exiftool prints plain numbers in place of worded values. A failed run gives an empty
// string, in which jsonText finds nothing, so the failure shows up in the caller's comparison.
std::string exiftoolJson(const std::string& path)
{
    std::string json;
    if (runTool({kExiftool, "-n", "-j", path}, &json) != 0)
        return std::string();
    return json;
}

// The text after "key": in exiftool's JSON output.
std::string jsonText(const std::string& json, const std::string& key)
{
    // The needle takes in the opening quote of the value, so only text values match; a key whose
    // value is a bare number counts as absent.
    const std::string needle = "\"" + key + "\": \"";
    const std::size_t at = json.find(needle);
    if (at == std::string::npos)
        return "<absent>";
    const std::size_t begin = at + needle.size();
    return json.substr(begin, json.find('"', begin) - begin);
}

// A missing value becomes 0xDEADBEEF, far above the frame sizes used here, so that a comparison
// fails instead of matching a zero in the record.
std::uint32_t number(const std::string& json, const std::string& key)
{
    const auto value = jsonNumber(json, key);
    return value ? static_cast<std::uint32_t>(std::lround(*value)) : 0xDEADBEEFu;
}

// The largest frame of a file with several, as ImageMagick reads them.
std::pair<std::uint32_t, std::uint32_t> largestFrame(const std::string& path)
{
    std::string out;
    // identify prints one line for each frame. The check is an EXPECT because an ASSERT needs a
    // function that returns nothing.
    EXPECT_EQ(runTool({kIdentify, "-format", "%w %h\n", path}, &out), 0);
    std::istringstream lines(out);
    std::uint32_t width = 0, height = 0, w = 0, h = 0;
    while (lines >> w >> h) {
        // The two maxima are kept apart: frames of 16 16, 32 32 and 48 48 give 48 and 48, while
        // frames of 40 10 and 10 40 would give 40 and 40, the size of neither.
        width = std::max(width, w);
        height = std::max(height, h);
    }
    return {width, height};
}

bool makeWith(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {kConvert};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runTool(argv) == 0;
}

// ImageMagick writes its cursors as icons (type 1); a cursor differs only in the type.
void makeCursorOf(const std::string& icon, const std::string& cursor)
{
    Bytes bytes = readWholeFile(icon);
    // An icon file opens with three 16-bit words: a reserved one, the type and the number of
    // images. An ASSERT in this helper leaves only the helper, so the calling test goes on without
    // the cursor file.
    ASSERT_GE(bytes.size(), 6u);
    // The type is little-endian, so its low byte alone turns 1 (icon) into 2 (cursor); the high
    // byte at 3 stays 0.
    bytes[2] = 2;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller reads it.
    std::ofstream(cursor, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(StillImagesRealFiles, ImageMagickIconsCursorsAndPhotoshopDocuments)
{
    for (const std::string& tool : {kConvert, kIdentify, kExiftool})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    TempFolder folder;
    const auto at = [&](const std::string& name) { return folder.file(name); };
    // One frame is written for each listed size. A width of 256 does not fit the single byte an
    // icon entry has for it and is stored as 0, so this file shows whether 0 is read as 256.
    ASSERT_TRUE(makeWith({"-size", "300x200", "gradient:red-blue", "-define", "icon:auto-resize=16,32,48,256", at("a.ico")}));
    ASSERT_TRUE(makeWith({"-size", "40x24", "plasma:fractal", "-seed", "2", "-define", "icon:auto-resize=32,24", at("b.ico")}));
    makeCursorOf(at("b.ico"), at("c.cur"));

    for (const char* name : {"a.ico", "b.ico", "c.cur"}) {
        SCOPED_TRACE(name);
        const std::string path = at(name);
        const auto info = identifyPath(path);
        EXPECT_EQ(info->formatProperty(fipFileType), std::string(name) == "c.cur" ? "CUR" : "ICO");
        EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
        const auto [width, height] = largestFrame(std::string(name) == "c.cur" ? at("b.ico") : path);
        EXPECT_EQ(info->width, width);
        EXPECT_EQ(info->height, height);
        const std::string json = exiftoolJson(path);
        EXPECT_EQ(jsonText(json, "FileType"), std::string(name) == "c.cur" ? "CUR" : "ICO");
    }

    struct Psd {
        const char* name;
        std::vector<std::string> options;
    };
    // Raw and run-length coded data at two depth settings. The first two cases leave the depth to
    // ImageMagick; the expected bits below come from exiftool, so the test holds whichever depth
    // is written.
    const Psd documents[] = {
        {"raw16.psd", {"-compress", "None"}},
        {"rle16.psd", {"-compress", "RLE"}},
        {"raw8.psd", {"-depth", "8", "-compress", "None"}},
        {"rle8.psd", {"-depth", "8", "-compress", "RLE"}},
    };
    for (const Psd& d : documents) {
        SCOPED_TRACE(d.name);
        std::vector<std::string> arguments = {"-size", "37x23", "gradient:red-blue"};
        arguments.insert(arguments.end(), d.options.begin(), d.options.end());
        arguments.push_back(at(d.name));
        ASSERT_TRUE(makeWith(arguments));
        const auto info = identifyPath(at(d.name));
        EXPECT_EQ(info->formatProperty(fipFileType), "PSD");
        EXPECT_EQ(info->formatProperty(fipByteOrder), "MSB");
        const std::string json = exiftoolJson(at(d.name));
        EXPECT_EQ(info->width, number(json, "ImageWidth"));
        EXPECT_EQ(info->height, number(json, "ImageHeight"));
        // Bits per pixel covers all channels together: 3 channels of 8 bits make 24, and 3 of 16
        // make 48.
        EXPECT_EQ(info->bitsPerPixel, number(json, "NumChannels") * number(json, "BitDepth"));
    }
}

TEST(StillImagesRealFiles, CorpusSamplesIdentifyLikeExiftoolReadsThem)
{
    if (!std::filesystem::is_directory(kSamples))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << kSamples;
    if (!toolExists(kExiftool))
        KV_SKIP_OR_FAIL() << kExiftool << " is not installed";
    struct Sample {
        const char* name;
        const char* type;
    };
    const Sample samples[] = {
        {"PSP.psp", "PSP"}, {"ICO.ico", "ICO"}, {"Photoshop.psd", "PSD"}, {"PCX.pcx", "PCX"}, {"BMP.bmp", "BMP"},
    };
    // Counts the samples found. A partial corpus still tests what it holds; only a corpus with
    // none of them is reported as not tested.
    int seen = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        const std::string path = (kSamples / s.name).string();
        if (!std::filesystem::exists(path))
            continue;
        ++seen;
        const auto info = identifyPath(path);
        const std::string json = exiftoolJson(path);
        EXPECT_EQ(info->formatProperty(fipFileType), s.type);
        EXPECT_EQ(jsonText(json, "FileType"), s.type);
        EXPECT_EQ(info->width, number(json, "ImageWidth"));
        EXPECT_EQ(info->height, number(json, "ImageHeight"));
        const std::string type = s.type;
        if (type == "PSP") {
            EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
            EXPECT_EQ(info->bitsPerPixel, number(json, "BitsPerSample"));
            EXPECT_EQ(info->title, jsonText(json, "Title"));
            EXPECT_EQ(info->artist, jsonText(json, "Artist"));
            EXPECT_EQ(info->description, jsonText(json, "Description"));
            // exiftool shows the creation date in UTC with its zone; the record has it as
            // "YYYY/MM/DD HH:MM:SS" in UTC.
            std::string created = jsonText(json, "CreateDate").substr(0, 19);
            // Only the ten characters of the date change: 2005:03:09 14:05:06 becomes 2005/03/09
            // 14:05:06, with the colons of the time left alone. The cut to 19 characters above has
            // already dropped the zone.
            std::replace(created.begin(), created.begin() + 10, ':', '/');
            EXPECT_EQ(info->timeStamp, created);
        } else if (type == "ICO") {
            EXPECT_EQ(info->estimatedFileSize, std::filesystem::file_size(path));
        } else if (type == "PSD") {
            EXPECT_EQ(info->bitsPerPixel, number(json, "NumChannels") * number(json, "BitDepth"));
        }
    }
    if (seen == 0)
        KV_SKIP_OR_FAIL() << "none of the samples is in " << kSamples;
}

namespace {

struct Placed {
    std::string path;
    std::string type;
    // Needed beside the name because the name alone can be shared: icons (93) and cursors (94) are
    // both "Windows Icon And Cursor".
    std::uint32_t fileType;
    // Offset of the find from the file's first byte, and its length; by default the
    // whole file.
    std::function<std::pair<std::uint64_t, std::uint64_t>(const Bytes& file)> range;
};

std::pair<std::uint64_t, std::uint64_t> wholeFile(const Bytes& file)
{
    return {0, file.size()};
}

// The upper three bytes are widened to 32 unsigned bits before their shifts, since a byte of 0x80
// or more shifted by 24 would not fit a signed int. The bytes 00 00 01 02 give 258. There is no
// range check: the caller needs four bytes at this offset.
std::uint32_t bigEndian32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::uint32_t littleEndian32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

} // namespace

TEST(StillImagesRealFiles, FilesInAFatImageAmidRandomDataAreFoundWithTheirExactRanges)
{
    for (const std::string& tool : {kConvert, kCjpeg})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    if (!fatToolsPresent())
        KV_SKIP_OR_FAIL() << "mkfs.vfat or mtools is not installed";
    TempFolder folder;
    const auto at = [&](const std::string& name) { return folder.file(name); };
    const std::vector<std::string> gradient = {"-size", "37x23", "gradient:red-blue"};
    // The output may carry a prefix such as BMP2:, which decides the format ahead of the
    // extension. A failed ASSERT leaves only this lambda, not the test.
    const auto picture = [&](std::vector<std::string> options, const std::string& output) {
        std::vector<std::string> arguments = gradient;
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(output);
        ASSERT_TRUE(makeWith(arguments)) << output;
    };
    // The three prefixes select different versions of the BMP header, so the scan meets headers of
    // different lengths with the same picture behind them.
    picture({"-type", "TrueColor"}, "BMP2:" + at("core.bmp"));
    picture({"-type", "TrueColor"}, "BMP3:" + at("info.bmp"));
    picture({"-type", "TrueColor"}, "BMP:" + at("v5.bmp"));
    picture({"-type", "Palette"}, "PCX:" + at("palette.pcx"));
    // Noise, so that run-length coding keeps the file above the type's 512-byte minimum.
    ASSERT_TRUE(makeWith({"-size", "40x30", "plasma:fractal", "-seed", "7", "PCX:" + at("true.pcx")}));
    picture({"-depth", "8"}, "PNG24:" + at("eight.png"));
    picture({"-depth", "16"}, "PNG48:" + at("sixteen.png"));
    picture({"-compress", "None"}, at("raw.psd"));
    picture({"-compress", "RLE"}, at("rle.psd"));
    picture({"-define", "icon:auto-resize=16,32,48"}, at("sizes.ico"));
    makeCursorOf(at("sizes.ico"), at("arrow.cur"));
    // The bracketed part clones the first frame, turns it and squeezes it back; the exclamation
    // mark forces 64x48 without keeping the proportions. The GIF thus has two frames, and its end
    // lies beyond the first.
    ASSERT_TRUE(makeWith({"-size", "64x48", "plasma:fractal", "-seed", "4", "(", "+clone", "-rotate", "90", "-resize",
                          "64x48!", ")", "-loop", "0", at("moving.gif")}));
    ASSERT_TRUE(makeWith({"-size", "96x64", "plasma:fractal", "-seed", "8", at("photo.ppm")}));
    ASSERT_EQ(runTool({kCjpeg, "-quality", "85", "-outfile", at("photo.jpg"), at("photo.ppm")}), 0);

    std::vector<Placed> placed = {
        {at("core.bmp"), "Windows Bitmap", 1, wholeFile},
        {at("info.bmp"), "Windows Bitmap", 1, wholeFile},
        {at("v5.bmp"), "Windows Bitmap", 1, wholeFile},
        {at("palette.pcx"), "ZSoft PCX", 3, wholeFile},
        {at("true.pcx"), "ZSoft PCX", 3, wholeFile},
        {at("eight.png"), "Portable Network Graphics", 10, wholeFile},
        {at("sixteen.png"), "Portable Network Graphics", 10, wholeFile},
        {at("raw.psd"), "PhotoShop Data", 16, wholeFile},
        {at("rle.psd"), "PhotoShop Data", 16, wholeFile},
        {at("sizes.ico"), "Windows Icon And Cursor", 93, wholeFile},
        {at("arrow.cur"), "Windows Icon And Cursor", 94, wholeFile},
        {at("moving.gif"), "Graphics Interchange Format", 15, wholeFile},
        {at("photo.jpg"), "JFIF JPEG", 5, wholeFile},
    };

    if (std::filesystem::is_directory(kSamples)) {
        const auto sample = [&](const char* name) { return (kSamples / name).string(); };
        placed.push_back({sample("PSP.psp"), "Paint Shop Pro Image", 102, wholeFile});
        placed.push_back({sample("ICO.ico"), "Windows Icon And Cursor", 93, wholeFile});
        // PCX.pcx is not placed: at 160 bytes it is below the 512 bytes that the scan
        // takes as the least a PCX file holds.
        placed.push_back({sample("BMP.bmp"), "Windows Bitmap", 1, wholeFile});
        // Its image data ends before an information block that an editor appended.
        placed.push_back({sample("Photoshop.psd"), "PhotoShop Data", 16,
                          [](const Bytes&) { return std::pair<std::uint64_t, std::uint64_t>{0, 17294}; }});
        placed.push_back({sample("Sigma.x3f"), "Foveon X3F", 11, wholeFile});
        placed.push_back({sample("SigmaDP2.x3f"), "Foveon X3F", 11, wholeFile});
        placed.push_back({sample("FujiFilm.raf"), "Fujifilm RAF", 9, wholeFile});
        // A Phase One raw wrapped in a TIFF header: without a TIFF recognizer, the raw
        // header 8 bytes in is found, up to the end of its directory.
        if (!ContentRecognition::RecognizerRegistry::get()[ContentRecognition::ctTaggedImageFileFormat].factory)
            placed.push_back({sample("PhaseOne.iiq"), "Phase One Raw", 19, [](const Bytes& f) {
                                  // Offsets in the raw header count from its own start at byte 8,
                                  // so the directory offset lies at 16 and the entry count at 8 +
                                  // directory. With a directory at 1000 and 50 entries the find is
                                  // 1000 + 8 + 16 * 50 = 1808 bytes long and ends at byte 1816 of
                                  // the file.
                                  const std::uint32_t directory = littleEndian32(f, 16);
                                  const std::uint32_t count = littleEndian32(f, 8 + directory);
                                  return std::pair<std::uint64_t, std::uint64_t>{8, directory + 8 + 16ull * count};
                              }});
        // The CRW sample laid out as a camera writes it (image data first, its root
        // directory last), which is what the recognizer looks for.
        const Bytes crw = readWholeFile(sample("CanonRaw.crw"));
        if (!crw.empty()) {
            writeBytes(at("camera.crw"), crwWithLeadingData(crwWithoutTrailer(crw), 100000, 0x3C));
            placed.push_back({at("camera.crw"), "Canon CRW", 12, wholeFile});
        }
        // Last: its pixel data is cut short, and the length its header states runs far
        // past the file and over everything after it.
        placed.push_back({sample("Minolta.mrw"), "Minolta MRW", 8, [](const Bytes& f) {
                              // Despite its name, pixels holds bits: byte 32 times the two
                              // big-endian words at 24 and 26. With 12, 2000 and 3000 that is
                              // 72,000,000 bits or 9,000,000 bytes, to which come the length
                              // stated at 4 and 8 bytes more. The first factor is 64 bits wide, so
                              // the product is too.
                              const std::uint64_t pixels = std::uint64_t{f[32]} * (f[24] << 8 | f[25]) * (f[26] << 8 | f[27]);
                              return std::pair<std::uint64_t, std::uint64_t>{0, (pixels + 7) / 8 + bigEndian32(f, 4) + 8};
                          }});
    }

    std::vector<std::string> files;
    for (const Placed& p : placed)
        files.push_back(p.path);
    const Bytes image = fatImageAmidRandomData(folder, files);
    ASSERT_FALSE(image.empty());

    std::vector<Find> expected;
    for (const Placed& p : placed) {
        const Bytes file = readWholeFile(p.path);
        ASSERT_FALSE(file.empty()) << p.path;
        // A find has one start and one end, so a file that the FAT image holds in pieces could not
        // match; findIn gives all ones when the file is not found in one run.
        const std::uint64_t start = findIn(image, file);
        ASSERT_NE(start, ~std::uint64_t{0}) << p.path << " is not stored in one piece";
        const auto [offset, length] = p.range(file);
        // The range is relative to the file, the find relative to the image: a file at 40,960 with
        // offset 8 and length 1808 is expected from 40,968 to 42,776.
        expected.push_back({p.type, p.fileType, start + offset, start + offset + length});
    }
    // The comparison below goes element by element, so the expected finds have to be in order of
    // position, whatever order the list above has.
    std::sort(expected.begin(), expected.end(), [](const Find& a, const Find& b) { return a.start < b.start; });

    MemoryDataView view(image);
    // Comparing the whole lists makes an extra find in the random data fail the test just as a
    // missed file or a wrong end does.
    EXPECT_EQ(scan(view, false), expected);
}
