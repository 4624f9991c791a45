// Canon CRW: the heap walk of the file-type handler and the recognizer's search for the
// root heap's directory.
#include "recognition/src/ContentRecognizers/ContentRecognizerCanonCRW.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeCanonCRW.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/CanonCrwFixtures.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Identifies a CRW made of these root records.
std::unique_ptr<FileInfo> identifyCrw(const std::vector<CrwRecord>& records)
{
    const Bytes file = crwFile(records);
    MemoryDataView view(file);
    return identifyView(view, file.size());
}

std::unique_ptr<FileInfo> withShotInfo(std::initializer_list<std::pair<int, std::uint16_t>> values)
{
    return identifyCrw({crwHeap(0x300A, {crwData(0x102A, crwValues(34, values))})});
}

std::string exposure(const FileInfo& info)
{
    return info.isPresent(fipExposureTime) ? info.formatProperty(fipExposureTime) : "none";
}

} // namespace

TEST(CanonCRWHeap, CameraNamesAndTimes)
{
    const auto info = identifyCrw({
        crwData(0x2005, Bytes(64, 0x11)),
        crwHeap(0x300A, {
                            crwHeap(0x2804, {crwData(0x080A, text(std::string_view("Canon\0Canon PowerShot G2\0xx", 28)))}),
                            crwData(0x0816, text(std::string_view("CRW_0001.CRW\0\0\0\0", 16))),
                            crwData(0x180E, Bytes{0x00, 0xCA, 0x9A, 0x3B}),
                        }),
    });
    EXPECT_EQ(info->formatProperty(fipFileType), "CRW");
    EXPECT_EQ(info->formatProperty(fipByteOrder), "LSB");
    EXPECT_EQ(info->formatProperty(fipDeviceBrand), "Canon");
    EXPECT_EQ(info->formatProperty(fipDeviceModel), "Canon PowerShot G2");
    EXPECT_EQ(info->formatProperty(fipDeviceName), "Canon PowerShot G2");
    EXPECT_EQ(info->formatProperty(fipOriginalFileName), "CRW_0001.CRW");
    EXPECT_EQ(info->formatProperty(fipTimeStamp), "2001:09:09 01:46:40");
    EXPECT_FALSE(info->isPresent(fipEstimatedFileSize));

    // Only a brand; a time in the entry itself; the last time read wins.
    const auto second = identifyCrw({
        crwData(0x080A, text(std::string_view("Canon\0", 6))),
        crwData(0x180E, Bytes{0x00, 0xCA, 0x9A, 0x3B}),
        crwValue(0x580E, 0),
    });
    EXPECT_EQ(second->formatProperty(fipDeviceBrand), "Canon");
    EXPECT_FALSE(second->isPresent(fipDeviceModel));
    EXPECT_EQ(second->formatProperty(fipTimeStamp), "1970:01:01 00:00:00");

    // A text without a zero byte is all brand.
    const auto third = identifyCrw({crwData(0x080A, text("Canon"))});
    EXPECT_EQ(third->formatProperty(fipDeviceBrand), "Canon");
    EXPECT_FALSE(third->isPresent(fipDeviceModel));
}

TEST(CanonCRWHeap, ShotInformation)
{
    EXPECT_EQ(withShotInfo({{2, 160}})->formatProperty(fipISOSpeedRatings), "100");
    EXPECT_EQ(withShotInfo({{2, 192}})->formatProperty(fipISOSpeedRatings), "200");
    EXPECT_FALSE(withShotInfo({{2, 0}})->isPresent(fipISOSpeedRatings));

    const auto aperture = withShotInfo({{4, 0}, {21, 192}});
    ASSERT_TRUE(aperture->isPresent(fipFNumber));
    EXPECT_FLOAT_EQ(aperture->fNumber, 8.0f);
    EXPECT_FLOAT_EQ(withShotInfo({{4, 128}, {21, 192}})->fNumber, 4.0f); // the main field first
    EXPECT_FALSE(withShotInfo({{4, 0}, {21, 0}})->isPresent(fipFNumber));

    EXPECT_EQ(exposure(*withShotInfo({{5, 288}})), "1/510");
    EXPECT_EQ(exposure(*withShotInfo({{5, 272}})), "1/360"); // 2^8.5: 362, then 36 with m = 10
    EXPECT_EQ(exposure(*withShotInfo({{5, 215}})), "1/110");
    EXPECT_EQ(exposure(*withShotInfo({{5, 0}, {22, 215}})), "1/100");
    EXPECT_EQ(exposure(*withShotInfo({{5, 0}, {22, 0}})), "none");

    // Values that would overflow any integer or float are left out, not converted.
    const auto huge = withShotInfo({{2, 0xFFFF}, {4, 0xFFFF}, {5, 0xFFFF}});
    EXPECT_FALSE(huge->isPresent(fipISOSpeedRatings));
    EXPECT_FALSE(huge->isPresent(fipFNumber));
    EXPECT_FALSE(huge->isPresent(fipExposureTime));
    // The largest exposure value that still fits 32 bits is kept to two or three digits;
    // the next one does not fit.
    EXPECT_EQ(exposure(*withShotInfo({{5, 1023}})), "1/4200000000");
    EXPECT_EQ(exposure(*withShotInfo({{5, 1024}})), "none");
}

TEST(CanonCRWHeap, SensorCropRectangle)
{
    const auto crop = [](std::uint16_t width, std::uint16_t height, std::uint16_t left, std::uint16_t top,
                         std::uint16_t right, std::uint16_t bottom) {
        return identifyCrw({crwData(0x1031, crwValues(13, {{1, width}, {2, height}, {5, left}, {6, top}, {7, right}, {8, bottom}}))});
    };
    const auto full = crop(3152, 2068, 72, 16, 3143, 2063);
    EXPECT_EQ(full->formatProperty(fipResolution), "3072x2048");
    const auto atEdge = crop(3152, 2068, 72, 16, 3152, 2063);
    EXPECT_FALSE(atEdge->isPresent(fipWidth));
    EXPECT_EQ(atEdge->formatProperty(fipHeight), "2048");
}

TEST(CanonCRWHeap, DirectoriesThatDoNotFitAreSkipped)
{
    // A nested heap whose last four bytes point at or past its own end contributes
    // nothing; the rest of the file is still read.
    Bytes broken = crwHeapBytes({crwData(0x080A, text(std::string_view("Nikon\0", 6)))});
    const std::uint32_t length = static_cast<std::uint32_t>(broken.size());
    putLE32(broken, broken.size() - 4, length - 4);
    CrwRecord odd;
    odd.tag = 0x300A;
    odd.data = broken;
    const auto info = identifyCrw({odd, crwData(0x0816, text(std::string_view("A.CRW\0", 6)))});
    EXPECT_EQ(info->formatProperty(fipFileType), "CRW");
    EXPECT_FALSE(info->isPresent(fipDeviceBrand));
    EXPECT_EQ(info->formatProperty(fipOriginalFileName), "A.CRW");

    // The handler refuses a file whose root directory lies outside it, or whose entry
    // count does not fit.
    Bytes outside = crwFile({crwData(0x0816, text("X"))});
    putLE32(outside, outside.size() - 4, static_cast<std::uint32_t>(outside.size() - 4));
    Bytes tooMany = crwFile({crwData(0x0816, text("X"))});
    const std::uint32_t directory = static_cast<std::uint32_t>(tooMany.size()) - 26 - 4 - 12;
    putLE16(tooMany, 26 + directory, 0xFFFF);
    for (const Bytes& file : {outside, tooMany}) {
        MemoryDataView view(file);
        FileInfo record;
        FileTypeCanonCRW handler(view, file.size(), &record);
        EXPECT_FALSE(handler.analyze());
    }
    // A block the file does not hold makes the whole file unreadable.
    Bytes missingBlock = crwFile({crwData(0x102A, Bytes(68, 0))});
    putLE32(missingBlock, missingBlock.size() - 4 - 4, 0x7FFFFFF0);
    MemoryDataView view(missingBlock);
    EXPECT_EQ(identifyView(view, missingBlock.size())->fileType, 0u);
}

TEST(CanonCRWHeap, TextSizesAreBoundedByTheFile)
{
    // A text block that claims far more than the file holds is read as far as it goes.
    Bytes file = crwFile({crwData(0x0816, text(std::string_view("IMG_1.CRW\0", 10))),
                          crwData(0x080A, text(std::string_view("Canon\0EOS\0", 10)))});
    const std::size_t entries = file.size() - 4 - 20;
    putLE32(file, entries + 2, 0xFFFFFFF0u);
    putLE32(file, entries + 12, 0x7FFFFFFFu);
    MemoryDataView view(file, 1);
    const auto info = identifyView(view, file.size());
    EXPECT_EQ(info->formatProperty(fipOriginalFileName), "IMG_1.CRW");
    EXPECT_EQ(info->formatProperty(fipDeviceModel), "EOS");
}

TEST(CanonCRWHostile, SelfReferencingAndFanningHeapsEnd)
{
    // A heap whose one entry is a nested heap covering the whole heap again.
    {
        Bytes file = crwFile({crwData(0x300A, Bytes(4, 0)), crwData(0x080A, text(std::string_view("Canon\0M\0", 8)))});
        const std::uint32_t heapLength = static_cast<std::uint32_t>(file.size() - 26);
        const std::size_t entries = file.size() - 4 - 20;
        putLE32(file, entries + 2, heapLength); // size: the whole heap
        putLE32(file, entries + 6, 0);          // at the heap's start
        MemoryDataView view(file);
        const auto start = std::chrono::steady_clock::now();
        const auto info = identifyView(view, file.size());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(info->formatProperty(fipFileType), "CRW");
        EXPECT_EQ(info->formatProperty(fipDeviceModel), "M");
    }
    // A heap of many entries that all point back at the heap: without a budget the
    // walk would take entries^depth steps.
    {
        std::vector<CrwRecord> records(2000, crwData(0x300A, Bytes(4, 0)));
        Bytes file = crwFile(records);
        const std::uint32_t heapLength = static_cast<std::uint32_t>(file.size() - 26);
        const std::size_t entries = file.size() - 4 - 10 * records.size();
        for (std::size_t i = 0; i < records.size(); ++i) {
            putLE32(file, entries + 10 * i + 2, heapLength);
            putLE32(file, entries + 10 * i + 6, 0);
        }
        MemoryDataView view(file);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(identifyView(view, file.size())->formatProperty(fipFileType), "CRW");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

namespace {

// A CRW as a camera lays it out: image data first, then the records naming the camera,
// then the root directory with its nested heaps.
Bytes cameraLikeCrw(std::uint32_t imageBytes)
{
    return crwFile({
        crwData(0x2005, Bytes(imageBytes, 0x5A)),
        crwData(0x2007, Bytes(300, 0xA5)),
        crwHeap(0x300A, {crwHeap(0x300B, {crwData(0x080A, text(std::string_view("Canon\0Canon EOS D30\0", 20)))}),
                         crwValue(0x580E, 1000000000)}),
    });
}

} // namespace

TEST(CanonCRWRecognizer, FindsTheRootDirectoryAfterTheCameraText)
{
    using ContentRecognition::ContentRecognizerCanonCRW;
    {
        const Bytes file = cameraLikeCrw(2000);
        Bytes data = file;
        data.resize(file.size() + 30000, 0x00);
        MemoryDataView view(data);
        ContentRecognizerCanonCRW r(view);
        EXPECT_EQ(r.getSize(), file.size());
        EXPECT_EQ(r.getFileType(), 12u);
    }
    {
        // The camera text within the first kilobyte: no answer.
        const Bytes file = cameraLikeCrw(500);
        Bytes data = file;
        data.resize(file.size() + 30000, 0x00);
        MemoryDataView view(data);
        ContentRecognizerCanonCRW r(view);
        EXPECT_EQ(r.getSize(), 0u);
    }
    {
        // A second directory of the same kind within 24 KiB closes the file instead; the
        // search for it ends quietly at the end of the data.
        const Bytes file = cameraLikeCrw(2000);
        Bytes data = file;
        data.resize(file.size() + 100, 0x00);
        const std::size_t copyAt = data.size();
        // Repeat the root directory (its offset unchanged) so that it ends further on.
        const std::uint32_t directory = file[file.size() - 4] | file[file.size() - 3] << 8;
        const std::size_t entries = 26 + directory;
        const std::size_t count = file[entries];
        const std::size_t newDirectory = copyAt - 26;
        data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(entries),
                    file.begin() + static_cast<std::ptrdiff_t>(entries + 2 + 10 * count));
        putLE32(data, data.size(), static_cast<std::uint32_t>(newDirectory));
        const std::size_t end = data.size();
        MemoryDataView view(data, 1);
        ContentRecognizerCanonCRW r(view);
        EXPECT_EQ(r.getSize(), end);
    }
    {
        // The big-endian form of the header.
        Bytes data(4096, 0);
        putText(data, 0, "MM");
        putBE32(data, 2, 26);
        putText(data, 6, "HEAPCCDR");
        putText(data, 2000, "Canon");
        // A root directory at 2100 with two raw-data entries, ending at 2122.
        putBE16(data, 2100, 2);
        putBE16(data, 2102, 0x2005);
        putBE16(data, 2112, 0x2007);
        putBE32(data, 2122, 2100 - 26);
        MemoryDataView view(data);
        ContentRecognizerCanonCRW r(view);
        EXPECT_EQ(r.getSize(), 2126u);
    }
}

TEST(CanonCRWRecognizer, SearchOverHostileDataIsBounded)
{
    // Every fourth position after the camera text closes a directory of 65535 entries,
    // none of them a nested heap: with a heap start of 0, the value v at a position a
    // and the count 0xFFFF at v satisfy a = v + 10 * 65535 + 2. Without a bound the
    // search would read about 400 million entries.
    constexpr std::uint32_t kCanonAt = 700000;
    constexpr std::uint32_t kDirectoryBytes = 10 * 65535 + 2;
    Bytes data(kCanonAt + 24576 + 8, 0xFF);
    putText(data, 0, "II");
    putLE32(data, 2, 0);
    putText(data, 6, "HEAPCCDR");
    putText(data, kCanonAt, "Canon");
    for (std::uint32_t a = kCanonAt + 8; a < kCanonAt + 24576; a += 4)
        putLE32(data, a, a - kDirectoryBytes);
    MemoryDataView view(data);
    ContentRecognition::ContentRecognizerCanonCRW r(view);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.getSize(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(CanonCRWCorpus, SampleIdentifiesLikeExiftoolReadsIt)
{
    const std::string path = std::string(KV_CORPUS_DIR) + "/format-samples/CanonRaw.crw";
    if (!std::filesystem::exists(path))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << path;
    const Bytes file = readWholeFile(path);
    MemoryDataView view(file);
    const auto info = identifyView(view, file.size());
    EXPECT_EQ(info->formatProperty(fipFileType), "CRW");

    if (!toolExists("/usr/bin/exiftool"))
        KV_SKIP_OR_FAIL() << "exiftool is not installed";
    std::string json;
    ASSERT_EQ(runTool({"/usr/bin/exiftool", "-n", "-j", path}, &json), 0);
    const auto stringOf = [&](const std::string& key) {
        const std::string needle = "\"" + key + "\": \"";
        const std::size_t at = json.find(needle);
        return at == std::string::npos ? std::string("<absent>")
                                       : json.substr(at + needle.size(), json.find('"', at + needle.size()) - at - needle.size());
    };
    EXPECT_EQ(info->deviceBrand, stringOf("Make"));
    EXPECT_EQ(info->deviceModel, stringOf("Model"));
    EXPECT_EQ(info->originalFileName, stringOf("OriginalFileName"));
    EXPECT_EQ(info->timeStamp, stringOf("DateTimeOriginal"));
    EXPECT_EQ(info->width, jsonNumber(json, "ImageWidth").value_or(-1));
    EXPECT_EQ(info->height, jsonNumber(json, "ImageHeight").value_or(-1));
    EXPECT_EQ(info->isoSpeedRatings, jsonNumber(json, "BaseISO").value_or(-1));
    // Canon's own rounding of third stops differs a little from plain powers of two.
    const double fNumber = jsonNumber(json, "FNumber").value_or(-1);
    EXPECT_NEAR(info->fNumber, fNumber, 0.03 * fNumber);
    ASSERT_TRUE(info->isPresent(fipExposureTime));
    const double seconds = double(info->exposureTime.numerator) / double(info->exposureTime.denominator);
    EXPECT_NEAR(seconds, jsonNumber(json, "ExposureTime").value_or(-1), 0.1 * seconds);
}

TEST(CanonCRWCorpus, SampleWithItsImageDataIsFoundByTheRecognizer)
{
    const std::string path = std::string(KV_CORPUS_DIR) + "/format-samples/CanonRaw.crw";
    if (!std::filesystem::exists(path))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << path;
    const Bytes sample = readWholeFile(path);
    // The sample's image data is cut short, which puts its camera text within the first
    // kilobyte, and an editing program has put other data between the root directory and
    // the directory's offset. The recognizer takes neither for a camera's file.
    for (const Bytes& unlike : {sample, crwWithoutTrailer(sample), crwWithLeadingData(sample, 100000, 0x3C)}) {
        Bytes data = unlike;
        data.resize(unlike.size() + 30000, 0);
        MemoryDataView view(data);
        ContentRecognition::ContentRecognizerCanonCRW r(view);
        EXPECT_EQ(r.getSize(), 0u);
    }
    // Laid out as a camera writes it, image data in front and the directory last, the
    // file is found whole, and it still reads the same.
    const Bytes file = crwWithLeadingData(crwWithoutTrailer(sample), 100000, 0x3C);
    Bytes data = file;
    data.resize(file.size() + 30000, 0xE7);
    MemoryDataView view(data);
    ContentRecognition::ContentRecognizerCanonCRW r(view);
    EXPECT_EQ(r.getSize(), file.size());
    MemoryDataView fileView(file);
    MemoryDataView sampleView(sample);
    const auto moved = identifyView(fileView, file.size());
    const auto original = identifyView(sampleView, sample.size());
    for (std::uint32_t p = 0; p < kFileInfoPropertyCount; ++p) {
        if (p == fipFileSize)
            continue;
        EXPECT_EQ(moved->formatProperty(p), original->formatProperty(p)) << getFileInfoPropertyName(p);
    }
}
