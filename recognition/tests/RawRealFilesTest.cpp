// Camera raws and photos of the shared corpus identified by the TIFF-based handlers and the
// JPEG handler, compared with what exiftool reads from the same files.
#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffAnalyzer.h"
#include "recognition/src/TiffParser.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <iostream>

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

const std::string kExiftool = "/usr/bin/exiftool";

std::filesystem::path samples()
{
    return std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
}

std::unique_ptr<FileInfo> identifyPath(const std::string& path)
{
    Files::File file(path);
    EXPECT_TRUE(file.open(false)) << path;
    return identifyStream(file);
}

std::string exiftoolJson(const std::string& path)
{
    std::string json;
    // The Exif values only (and the raw containers' own records): maker notes often hold a
    // second, differently rounded copy, which exiftool would prefer.
    if (runTool({kExiftool, "-n", "-j", "-EXIF:All", "-RAF:All", "-SigmaRaw:All", path}, &json) != 0)
        return std::string();
    return json;
}

// exiftool's objects for many files at once (one run), by the path as given.
std::map<std::string, std::string> exiftoolJsonOf(const std::vector<std::string>& paths)
{
    std::vector<std::string> argv = {kExiftool, "-n", "-j", "-EXIF:All"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    std::string json;
    runTool(argv, &json);
    std::map<std::string, std::string> objects;
    static const std::string kSource = "\"SourceFile\": \"";
    std::size_t at = json.find(kSource);
    while (at != std::string::npos) {
        const std::size_t next = json.find(kSource, at + 1);
        const std::size_t nameEnd = json.find('"', at + kSource.size());
        objects[json.substr(at + kSource.size(), nameEnd - at - kSource.size())] =
            json.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
    }
    return objects;
}

// The text after "key": in exiftool's JSON output (first object; simple strings only).
std::optional<std::string> jsonString(const std::string& json, const std::string& key)
{
    const std::string needle = "\"" + key + "\": \"";
    const std::size_t at = json.find(needle);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t begin = at + needle.size();
    const std::size_t end = json.find('"', begin);
    if (end == std::string::npos)
        return std::nullopt;
    return json.substr(begin, end - begin);
}

// One exiftool number, or a "W H" pair's part, or a "1/100" fraction, by key.
std::optional<double> exifNumber(const std::string& json, const std::string& key, int part = -1)
{
    if (part < 0) {
        if (const std::optional<double> value = jsonNumber(json, key))
            return value;
        const std::optional<std::string> text = jsonString(json, key);
        if (!text)
            return std::nullopt;
        const std::size_t slash = text->find('/');
        if (slash == std::string::npos)
            return std::nullopt;
        double numerator = 0;
        double denominator = 0;
        std::from_chars(text->data(), text->data() + slash, numerator);
        std::from_chars(text->data() + slash + 1, text->data() + text->size(), denominator);
        return denominator == 0 ? std::nullopt : std::optional<double>(numerator / denominator);
    }
    const std::optional<std::string> text = jsonString(json, key);
    if (!text)
        return std::nullopt;
    const std::size_t space = text->find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    double value = 0;
    const char* begin = text->data() + (part == 0 ? 0 : space + 1);
    std::from_chars(begin, text->data() + text->size(), value);
    return value;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Compares what both we and exiftool read. Keys name exiftool's fields; an empty key skips.
struct ExifKeys {
    std::string width = "ImageWidth";
    std::string height = "ImageHeight";
    int sizePart = -1; // for a "W H" field: width and height come from one key
    std::string exposure = "ExposureTime";
    std::string fNumber = "FNumber";
};

int compareWithExiftool(const FileInfo& info, const std::string& json, const ExifKeys& keys)
{
    int compared = 0;
    if (const auto make = jsonString(json, "Make"); make && info.isPresent(fipDeviceBrand)) {
        EXPECT_EQ(info.deviceBrand, trimmed(*make));
        ++compared;
    }
    if (const auto model = jsonString(json, "Model"); model && info.isPresent(fipDeviceModel)) {
        EXPECT_EQ(info.deviceModel, trimmed(*model));
        ++compared;
    }
    if (!keys.width.empty() && info.isPresent(fipWidth)) {
        const auto width = exifNumber(json, keys.width, keys.sizePart < 0 ? -1 : 0);
        const auto height = exifNumber(json, keys.height, keys.sizePart < 0 ? -1 : 1);
        if (width && height) {
            EXPECT_EQ(info.width, static_cast<std::uint32_t>(*width));
            EXPECT_EQ(info.height, static_cast<std::uint32_t>(*height));
            ++compared;
        }
    }
    if (const auto exposure = exifNumber(json, keys.exposure); exposure && info.isPresent(fipExposureTime)) {
        EXPECT_NE(info.exposureTime.denominator, 0u);
        const double ours = static_cast<double>(info.exposureTime.numerator) / info.exposureTime.denominator;
        EXPECT_NEAR(ours, *exposure, *exposure * 0.05) << info.formatProperty(fipExposureTime);
        ++compared;
    }
    if (const auto fNumber = exifNumber(json, keys.fNumber); fNumber && info.isPresent(fipFNumber)) {
        EXPECT_NEAR(info.fNumber, *fNumber, 0.06);
        ++compared;
    }
    if (const auto iso = jsonNumber(json, "ISO"); iso && info.isPresent(fipISOSpeedRatings)) {
        EXPECT_EQ(info.isoSpeedRatings, static_cast<std::uint32_t>(*iso));
        ++compared;
    }
    if (const auto time = jsonString(json, "DateTimeOriginal"); time && info.isPresent(fipTimeStamp)) {
        EXPECT_EQ(info.timeStamp, *time);
        ++compared;
    }
    return compared;
}

} // namespace


TEST(RawRealFiles, RawSamplesGetTheTypeOfTheirDecisionPathAndExiftoolsProperties)
{
    if (!toolExists(kExiftool))
        GTEST_SKIP() << kExiftool << " is not installed (scripts/setup.sh installs it)";
    if (!std::filesystem::exists(samples()))
        GTEST_SKIP() << "sample corpus not found at " << samples();
    ExifKeys plain;
    ExifKeys raf; // the raw information record's size
    raf.width = raf.height = "RawImageSize";
    raf.sizePart = 0;
    ExifKeys rw2; // the sensor size tags of IFD0
    rw2.width = "SensorWidth";
    rw2.height = "SensorHeight";
    ExifKeys x3f; // the descriptive values of the property list
    x3f.exposure = "ShutterSpeedDisplayed";
    x3f.fNumber = "ApertureDisplayed";
    ExifKeys noSize; // the size lives in the maker's own structures
    noSize.width.clear();
    ExifKeys cr2; // exiftool's ImageWidth is IFD0's, like ours
    struct Case {
        const char* file;
        const char* type;
        ExifKeys keys;
    };
    const Case cases[] = {
        {"CanonRaw.cr2", "CR2", cr2},      {"DNG.dng", "DNG", plain},
        {"Nikon.nef", "NEF", plain},       {"FujiFilm.raf", "RAF", raf},
        {"Minolta.mrw", "MRW", plain},     {"Panasonic.rw2", "RW2", rw2},
        {"Sigma.x3f", "X3F", x3f},         {"SigmaDP2.x3f", "X3F", noSize},
        // A Leaf back's Make has no row of its own: a plain TIFF.
        {"PhaseOne.iiq", "TIFF", noSize},  {"ExifTool.tif", "TIFF", plain},
        {"GeoTiff.tif", "TIFF", plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (samples() / c.file).string();
        const auto info = identifyPath(path);
        EXPECT_STREQ(getFileTypeName(info->fileType), c.type);
        const int compared = compareWithExiftool(*info, exiftoolJson(path), c.keys);
        if (std::string(c.file) != "GeoTiff.tif")
            EXPECT_GE(compared, 3);
    }
}

// Every Exif photo of the corpus: the handler's properties agree with exiftool's.
TEST(RawRealFiles, ExifPhotosAgreeWithExiftool)
{
    if (!toolExists(kExiftool))
        GTEST_SKIP() << kExiftool << " is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path cameraJpeg = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg";
    if (!std::filesystem::exists(samples()) || !std::filesystem::exists(cameraJpeg))
        GTEST_SKIP() << "sample corpus not found at " << KV_CORPUS_DIR;
    std::vector<std::string> photos;
    for (const auto& entry : std::filesystem::directory_iterator(samples()))
        if (entry.path().extension() == ".jpg")
            photos.push_back(entry.path().string());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cameraJpeg))
        if (entry.is_regular_file() && (entry.path().extension() == ".jpg" || entry.path().extension() == ".jpeg"))
            photos.push_back(entry.path().string());
    const std::map<std::string, std::string> exiftool = exiftoolJsonOf(photos);
    int exifPhotos = 0;
    int compared = 0;
    ExifKeys keys;
    keys.width.clear(); // exiftool's ImageWidth is the frame's; ours may be a larger Exif size
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo);
        const auto info = identifyPath(photo);
        if (info->fileType != JPEGParser::kExifJPEG && info->fileType != JPEGParser::kMPO)
            continue;
        ++exifPhotos;
        const auto json = exiftool.find(photo);
        ASSERT_NE(json, exiftool.end());
        compared += compareWithExiftool(*info, json->second, keys);
    }
    EXPECT_GE(exifPhotos, 60);
    std::cout << exifPhotos << " Exif photos, " << compared << " properties compared\n";
    EXPECT_GE(compared, 4 * exifPhotos);
}
