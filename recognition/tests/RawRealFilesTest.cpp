// Camera raws and photos of the shared corpus identified by the TIFF-based handlers and the
// JPEG handler, compared with what exiftool reads from the same files.
#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffAnalyzer.h"
#include "recognition/src/TiffParser.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/RealFileTools.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <iostream>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

std::filesystem::path samples()
{
    return std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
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
        KV_SKIP_OR_FAIL() << kExiftool << " is not installed (scripts/setup.sh installs it)";
    if (!std::filesystem::exists(samples()))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << samples();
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
        {"CanonRaw.cr2", "CR2", cr2},
        {"DNG.dng", "DNG", plain},
        {"Nikon.nef", "NEF", plain},
        {"FujiFilm.raf", "RAF", raf},
        {"Minolta.mrw", "MRW", plain},
        {"Panasonic.rw2", "RW2", rw2},
        {"Sigma.x3f", "X3F", x3f},
        {"SigmaDP2.x3f", "X3F", noSize},
        // A Leaf back's Make has no row of its own: a plain TIFF.
        {"PhaseOne.iiq", "TIFF", noSize},
        {"ExifTool.tif", "TIFF", plain},
        {"GeoTiff.tif", "TIFF", plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (samples() / c.file).string();
        const auto info = identifyPath(path);
        EXPECT_STREQ(getFileTypeName(info->fileType), c.type);
        const int compared = compareWithExiftool(*info, exiftoolJson(path), c.keys);
        if (std::string(c.file) != "GeoTiff.tif") {
            EXPECT_GE(compared, 3);
        }
    }
}

// Every Exif photo of the corpus: the handler's properties agree with exiftool's.
TEST(RawRealFiles, ExifPhotosAgreeWithExiftool)
{
    if (!toolExists(kExiftool))
        KV_SKIP_OR_FAIL() << kExiftool << " is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path cameraJpeg = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg";
    if (!std::filesystem::exists(samples()) || !std::filesystem::exists(cameraJpeg))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << KV_CORPUS_DIR;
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
        if (info->fileType != FileInf::ftExifJPEG && info->fileType != FileInf::ftMPO)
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

namespace {

// Whether the application segments at the start of a JPEG include an Exif block, which is
// what makes a file an "Exif JPEG" for the content scan.
bool leadsWithExif(const Bytes& file)
{
    std::size_t at = 2;
    while (at + 14 <= file.size()) {
        if (file[at + 1] == 0xE1 && std::equal(file.begin() + at + 4, file.begin() + at + 8, "Exif"))
            return true;
        if (file[at] != 0xFF || file[at + 1] < 0xE0 || file[at + 1] > 0xEF)
            return false;
        at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return false;
}

// A JFIF segment first whose next segment is not Exif makes the file a "JFIF JPEG", which
// is tried before "Exif JPEG".
bool takenAsJfif(const Bytes& file)
{
    if (file.size() < 20 || file[3] != 0xE0)
        return false;
    if (!std::equal(file.begin() + 6, file.begin() + 11, "JFIF\0") &&
        !std::equal(file.begin() + 6, file.begin() + 10, "CJFX"))
        return false;
    const std::size_t next = (std::size_t{file[4]} << 8 | file[5]) + 4;
    return next + 8 > file.size() || !std::equal(file.begin() + next + 4, file.begin() + next + 8, "Exif");
}

std::uint64_t findInImage(const Bytes& image, const Bytes& file)
{
    const void* at = memmem(image.data(), image.size(), file.data(), file.size());
    return at == nullptr ? ~std::uint64_t{0}
                         : static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(at) - image.data());
}

} // namespace

TEST(RawRealFiles, ExifPhotosAreCarvedFromAFat32ImageWithHalfTheFilesDeleted)
{
    for (const std::string& tool : {kMkfsVfat, kMcopy, kMdel})
        if (!toolExists(tool))
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path cameraJpeg = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg";
    if (!std::filesystem::exists(cameraJpeg))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << cameraJpeg;
    std::vector<std::filesystem::path> photos;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cameraJpeg))
        if (entry.is_regular_file() && (entry.path().extension() == ".jpg" || entry.path().extension() == ".jpeg"))
            photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());

    TempFolder folder;
    const std::string image = folder.file("card.img");
    ASSERT_EQ(runTool({kMkfsVfat, "-F", "32", "-C", image, "65536"}), 0);
    // Unique names in the image's root: the corpus repeats names in its subfolders. One mcopy
    // copies them all, in order, through links named as they are to be stored; one mdel
    // deletes every other one.
    const std::string staged = folder.file("staged");
    std::filesystem::create_directory(staged);
    std::vector<std::string> copy = {kMcopy, "-i", image};
    std::vector<std::string> remove = {kMdel, "-i", image};
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const std::string name = "P" + std::to_string(i) + ".JPG";
        std::filesystem::create_symlink(std::filesystem::absolute(photos[i]), staged + "/" + name);
        copy.push_back(staged + "/" + name);
        if (i % 2 == 0)
            remove.push_back("::/" + name);
    }
    copy.push_back("::/");
    ASSERT_EQ(runTool(copy), 0);
    ASSERT_EQ(runTool(remove), 0);
    const Bytes bytes = readWholeFile(image);

    std::vector<std::pair<std::filesystem::path, std::uint64_t>> expected;
    for (const auto& photo : photos) {
        const Bytes file = readWholeFile(photo.string());
        if (!leadsWithExif(file) || takenAsJfif(file))
            continue;
        const std::uint64_t start = findInImage(bytes, file);
        if (start != ~std::uint64_t{0})
            expected.emplace_back(photo, start);
    }

    MemoryDataView view(bytes);
    const std::vector<Find> finds = scan(view, false);
    int exact = 0;
    const std::filesystem::path corrupted = cameraJpeg / "jpg" / "corrupted.jpg";
    for (const auto& [photo, start] : expected) {
        SCOPED_TRACE(photo.string());
        const auto find = std::find_if(finds.begin(), finds.end(), [&](const Find& f) { return f.start == start; });
        ASSERT_NE(find, finds.end());
        EXPECT_EQ(find->type, "Exif JPEG");
        const std::uint64_t size = std::filesystem::file_size(photo);
        if (photo == corrupted) {
            // Its damaged coded data holds an end-of-image marker at 14299: the picture ends there.
            EXPECT_EQ(find->end - find->start, 14301u);
            continue;
        }
        EXPECT_EQ(find->end - find->start, size);
        if (find->end - find->start == size &&
            std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(find->start),
                       bytes.begin() + static_cast<std::ptrdiff_t>(find->end), readWholeFile(photo.string()).begin()))
            ++exact;
    }
    std::cout << expected.size() << " Exif photos stored whole, " << exact << " carved byte for byte\n";
    EXPECT_GE(exact, 60);
}

// Multi-picture files and trailers behind the end-of-image marker, laid out as on a card.
TEST(RawRealFiles, MultiPictureFilesAndTrailersAreMeasuredToTheirEnd)
{
    const std::filesystem::path gpsPhoto =
        std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg" / "tests" / "45-gps_ifd.jpg";
    const std::filesystem::path canon = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg" / "Canon_40D.jpg";
    if (!std::filesystem::exists(gpsPhoto) || !std::filesystem::exists(samples()))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << KV_CORPUS_DIR;
    const Bytes multi = readWholeFile(gpsPhoto.string()); // carries an MPF segment
    const Bytes exiftoolSample = readWholeFile((samples() / "ExifTool.jpg").string());
    const Bytes photoMechanic = readWholeFile((samples() / "PhotoMechanic.jpg").string());
    const Bytes canonPhoto = readWholeFile(canon.string());
    // PhotoMechanic's trailer: everything behind its end-of-image marker, ending "cbipcbbl".
    const Bytes trailer(photoMechanic.begin() + 3342, photoMechanic.end());
    ASSERT_TRUE(std::equal(trailer.end() - 8, trailer.end(), "cbipcbbl"));

    const auto roundUp = [](std::size_t value, std::size_t multiple) {
        return (value + multiple - 1) / multiple * multiple;
    };
    Bytes image(8u << 20, 0);
    std::vector<Find> expected;
    std::size_t at = 4096;
    const auto put = [&](const Bytes& file, std::size_t where) {
        std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(where));
    };
    // A multi-picture file whose index lists itself alone, a copy of it at the next
    // multiple of 64: the copy is no picture of the first file but a file of its own.
    const std::size_t second = at + roundUp(multi.size(), 64);
    put(multi, at);
    put(multi, second);
    expected.push_back({"Exif JPEG", 7, at, at + multi.size()});
    expected.push_back({"Exif JPEG", 7, second, second + multi.size()});
    // The second picture one byte off: the file ends with the first; the second is a find
    // of its own.
    at = roundUp(second + multi.size(), 4096);
    const std::size_t misplaced = at + roundUp(multi.size(), 64) + 1;
    put(multi, at);
    put(multi, misplaced);
    expected.push_back({"Exif JPEG", 7, at, at + multi.size()});
    expected.push_back({"Exif JPEG", 7, misplaced, misplaced + multi.size()});
    // An Exif photo with a PhotoMechanic trailer.
    at = roundUp(misplaced + multi.size(), 4096);
    put(canonPhoto, at);
    put(trailer, at + canonPhoto.size());
    expected.push_back({"Exif JPEG", 4, at, at + canonPhoto.size() + trailer.size()});
    // A multi-picture header whose second picture is missing, followed by trailers of
    // several programs: the picture ends at 22193, and the PhotoMechanic block among the
    // trailers ends with "cbipcbbl" at 25509, within 4096 bytes of it. The trailers
    // behind that (MIE and others) are not counted.
    at = roundUp(at + canonPhoto.size() + trailer.size(), 4096);
    put(exiftoolSample, at);
    ASSERT_TRUE(std::equal(exiftoolSample.begin() + 25501, exiftoolSample.begin() + 25509, "cbipcbbl"));
    expected.push_back({"Exif JPEG", 7, at, at + 25509});

    MemoryDataView view(image);
    std::vector<Find> finds = scan(view, false);
    std::vector<Find> exif;
    std::copy_if(finds.begin(), finds.end(), std::back_inserter(exif),
                 [](const Find& f) { return f.type == "Exif JPEG"; });
    EXPECT_EQ(exif, expected);
}
