// The three recognizers over the TIFF reader and the camera-raw classification: TIFF and
// its raws, Olympus ORF, Panasonic/Leica raw.
#include "testsupport/LogCapture.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerOlympusORF.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerPanasonicRAW.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerTaggedImageFileFormat.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/tests/FatImageFixture.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/TiffFixture.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;
namespace TiffType = FileInf::TiffType;

namespace {

// A TIFF with a Make text and one strip of 16 bytes at 2000; little- or big-endian.
Bytes tiffWithStrip(bool littleEndian, const std::string& make)
{
    // The directory sits at 8 and, with three entries, ends at 8 + 2 + 3 * 12 + 4 = 50, well clear
    // of the text at 1000. The strip at 2000 is the last thing in the file.
    TiffBuilder b(littleEndian);
    b.header(8);
    b.textAt(1000, make);
    // The terminating zero belongs to the value: the entry below counts make.size() + 1
    // characters.
    b.u8At(1000 + make.size(), 0);
    b.ifd(8, {{0x010F, TiffType::kAscii, static_cast<std::uint32_t>(make.size() + 1), 1000},
              {0x0111, TiffType::kLong, 1, 2000},
              {0x0117, TiffType::kLong, 1, 16}});
    // 2000 + 16 = 2016, the length the tests expect. Moving the strip or changing its byte count
    // changes those numbers too.
    b.rawAt(2000, Bytes(16, 0x55));
    return b.bytes;
}

// Overwrites the byte order mark and the magic number and keeps the directory offset at byte 4.
// The new mark has to agree with the byte order the structure was built in: "IIRO" for a
// little-endian one, "MMOR" for a big-endian one. Both arguments need at least four bytes.
Bytes withHeader(Bytes bytes, const char* start)
{
    std::copy(start, start + 4, bytes.begin());
    return bytes;
}

// A Panasonic raw of the given version ("0310" is an RW2), 64 x 48 pixels at 4096.
Bytes panasonic(const char* version)
{
    TiffBuilder b;
    b.header(8);
    // Replaces the magic number that header() wrote. The explicit length 2 is needed because the
    // second byte is a zero, which would otherwise end the text.
    b.textAt(2, std::string_view("U\0", 2));
    std::uint32_t packed = 0;
    // The first character goes into the lowest byte, so a little-endian value field holds the text
    // in reading order: "0310" becomes 0x30313330. The cast through uint8_t keeps a negative char
    // from setting the higher bytes.
    for (int i = 0; i < 4; ++i)
        packed |= std::uint32_t(std::uint8_t(version[i])) << (8 * i);
    b.ifd(8, {{0x0001, TiffType::kUndefined, 4, packed},
              {0x0002, TiffType::kShort, 1, 64},
              {0x0003, TiffType::kShort, 1, 48},
              {0x0118, TiffType::kLong, 1, 4096}});
    // Stretches the buffer to 8192 bytes so that the data offset 4096 lies inside it.
    b.u8At(8191, 0);
    return b.bytes;
}

// The size stays 0 when verify() refused, so a 0 has to be read together with the verified flag.
template <class R>
struct TiffOutcome {
    bool verified;
    std::uint64_t size;
    std::uint32_t fileType;
};

// Runs one recognizer over the bytes followed by 40000 zeros, so a length taken from the end of
// the view would not match the expected one. With callVerify false, getSize() is the first call on
// the recognizer and verified is simply reported as true.
template <class R>
TiffOutcome<R> tiffRecognize(const Bytes& bytes, bool callVerify = true)
{
    Bytes padded = bytes;
    padded.resize(bytes.size() + 40000, 0);
    MemoryDataView view(padded);
    R recognizer(view);
    const bool verified = callVerify ? recognizer.verify() : true;
    const std::uint64_t size = verified ? recognizer.getSize() : 0;
    return {verified, size, recognizer.getFileType()};
}

// The identifier's answer for the same bytes, without padding, against which the recognizers'
// lengths are held.
std::unique_ptr<FileInf::FileInfo> tiffIdentifyBytes(const Bytes& bytes)
{
    MemoryDataView view(bytes);
    return FileInf::identifyView(view, bytes.size());
}

} // namespace

TEST(TiffRecognizer, TypeAndLengthFromTheClassification)
{
    const Bytes nef = tiffWithStrip(true, "NIKON CORPORATION");
    const auto found = tiffRecognize<ContentRecognizerTaggedImageFileFormat>(nef);
    EXPECT_TRUE(found.verified);
    EXPECT_EQ(found.fileType, 28u); // NEF
    EXPECT_EQ(found.size, tiffIdentifyBytes(nef)->estimatedFileSize);
    // The fixed number is checked as well, since the recognizer and the identifier could agree on
    // a wrong length.
    EXPECT_EQ(found.size, 2016u);

    const auto plain = tiffRecognize<ContentRecognizerTaggedImageFileFormat>(tiffWithStrip(false, "Scanner"));
    EXPECT_EQ(plain.fileType, 24u);
    EXPECT_EQ(plain.size, 2016u);

    // A structure whose first directory lies past the data fails to parse.
    Bytes broken = tiffWithStrip(true, "X");
    // The little-endian offset 08 00 00 00 turns into F0 00 00 7F, that is 0x7F0000F0, far behind
    // the roughly 2000 bytes present.
    broken[4] = 0xF0;
    broken[7] = 0x7F;
    MemoryDataView view(broken, 1);
    ContentRecognizerTaggedImageFileFormat refused(view);
    EXPECT_FALSE(refused.verify());

    // Classified but not sized (a Sony SRF without strip byte counts): answered 0.
    TiffBuilder b;
    b.header(8);
    b.textAt(1000, std::string_view("SONY\0", 5));
    // With one entry this directory ends at 8 + 2 + 12 + 4 = 26, so the second one, linked at 40,
    // does not overlap it. "SONY" with its zero takes five bytes, one too many for the entry
    // itself, hence the offset 1000.
    const std::size_t next = b.ifd(8, {{0x010F, TiffType::kAscii, 5, 1000}}, 40);
    (void)next;
    b.ifd(40, {{0x00FE, TiffType::kLong, 1, 1}});
    const auto srf = tiffRecognize<ContentRecognizerTaggedImageFileFormat>(b.bytes);
    EXPECT_TRUE(srf.verified);
    // A verified file may still have length 0: here it means that the length is unknown, not that
    // the file was refused.
    EXPECT_EQ(srf.size, 0u);
}

TEST(OlympusRecognizer, OnlyWhatTheClassificationTakesForORF)
{
    const Bytes tiff = tiffWithStrip(true, "OLYMPUS IMAGING CORP.");
    for (const char* header : {"IIRO", "IIRS"}) {
        const auto orf = tiffRecognize<ContentRecognizerOlympusORF>(withHeader(tiff, header));
        EXPECT_TRUE(orf.verified) << header;
        EXPECT_EQ(orf.fileType, 43u);
        EXPECT_EQ(orf.size, tiffIdentifyBytes(withHeader(tiff, header))->estimatedFileSize);
    }
    // The big-endian counterpart needs a structure built big-endian, or the offsets behind the
    // mark would be read the wrong way round.
    const auto motorola = tiffRecognize<ContentRecognizerOlympusORF>(withHeader(tiffWithStrip(false, "OLYMPUS"), "MMOR"));
    EXPECT_TRUE(motorola.verified);

    // A plain big-endian TIFF (type 24) starts "MM" too: refused.
    EXPECT_FALSE(tiffRecognize<ContentRecognizerOlympusORF>(tiffWithStrip(false, "Scanner")).verified);

    // "MM" in other data: refused without a parse, so nothing is logged.
    LogCapture capture;
    Bytes other = {'M', 'M', 0x12, 0x34};
    other.resize(1024, 0);
    EXPECT_FALSE(tiffRecognize<ContentRecognizerOlympusORF>(other).verified);
    EXPECT_TRUE(capture.lines().empty());

    // getSize alone (the analyzer always verifies first, but a caller need not).
    const auto direct = tiffRecognize<ContentRecognizerOlympusORF>(withHeader(tiff, "IIRO"), false);
    EXPECT_EQ(direct.size, 2016u);
    // The same bytes measure 2016 as a plain TIFF; this recognizer answers 0 because the type is
    // not its own.
    EXPECT_EQ(tiffRecognize<ContentRecognizerOlympusORF>(tiffWithStrip(false, "Scanner"), false).size, 0u);
}

TEST(PanasonicRecognizer, RW2AndLeicaRaw)
{
    const auto rw2 = tiffRecognize<ContentRecognizerPanasonicRAW>(panasonic("0310"));
    EXPECT_TRUE(rw2.verified);
    EXPECT_EQ(rw2.fileType, 44u);
    EXPECT_EQ(rw2.size, 4096u + 16384u);
    // Only the version entry differs from the file above, so it alone decides between types 44 and
    // 45.
    const auto leica = tiffRecognize<ContentRecognizerPanasonicRAW>(panasonic("0200"));
    EXPECT_TRUE(leica.verified);
    EXPECT_EQ(leica.fileType, 45u);
    EXPECT_EQ(tiffRecognize<ContentRecognizerPanasonicRAW>(panasonic("0310"), false).size, 4096u + 16384u);

    Bytes noDirectory = panasonic("0310");
    // Leaves the 8-byte header and four bytes more, while the directory offset becomes 0xFF = 255,
    // behind the end.
    noDirectory.resize(12);
    noDirectory[4] = 0xFF;
    MemoryDataView view(noDirectory, 1);
    ContentRecognizerPanasonicRAW refused(view);
    EXPECT_FALSE(refused.verify());
}

TEST(TiffRecognizersRealFiles, TiffsAndRawsInAFatImageAreFoundWhereTheyLie)
{
    const std::string convert = "/usr/bin/convert";
    if (!toolExists(convert) || !fatToolsPresent())
        KV_SKIP_OR_FAIL() << "ImageMagick or the FAT tools are not installed";
    TempFolder folder;
    ASSERT_EQ(runTool({convert, "-size", "37x23", "gradient:red-blue", "-endian", "LSB", "-compress", "LZW",
                       folder.file("lsb.tif")}),
              0);
    ASSERT_EQ(runTool({convert, "-size", "40x30", "plasma:fractal", "-seed", "3", "-endian", "MSB", "-compress",
                       "None", folder.file("msb.tif")}),
              0);
    std::vector<std::string> files = {folder.file("lsb.tif"), folder.file("msb.tif")};
    // Samples that do not exist are passed over, so without the corpus the test still runs on the
    // two converted files.
    const std::filesystem::path samples = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    // The Panasonic raw's pixel data is cut short, so its length runs past it: last.
    for (const char* name : {"DNG.dng", "CanonRaw.cr2", "Nikon.nef", "ExifTool.tif", "GeoTiff.tif", "PhaseOne.iiq",
                             "Panasonic.rw2"})
        if (std::filesystem::exists(samples / name))
            files.push_back((samples / name).string());

    // Each file is found at its first byte as the type and with the length that the
    // identifier's TIFF handler, over the same classification, gives it.
    std::vector<Find> expected;
    // Kept parallel to files: the loop below pairs them by index.
    std::vector<Bytes> contents;
    for (const std::string& file : files)
        contents.push_back(readWholeFile(file));
    const Bytes image = fatImageAmidRandomData(folder, files);
    ASSERT_FALSE(image.empty());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const auto info = tiffIdentifyBytes(contents[i]);
        // The expected end is computed from this length, so a file without one cannot be used
        // here.
        ASSERT_TRUE(info->isPresent(FileInf::fipEstimatedFileSize));
        const std::uint64_t start = findIn(image, contents[i]);
        ASSERT_NE(start, ~std::uint64_t{0});
        // Types 44 and 45 are reported under the Panasonic recognizer's name; the other files
        // here, raws included, come under the TIFF one.
        const bool panasonicRaw = info->fileType == 44 || info->fileType == 45;
        expected.push_back({panasonicRaw ? "Panasonic/Leica Raw" : "Tagged Image File Format", info->fileType, start,
                            start + info->estimatedFileSize});
    }
    // The comparison goes element by element, and the files need not lie in the image in the order
    // of the list.
    std::sort(expected.begin(), expected.end(), [](const Find& a, const Find& b) { return a.start < b.start; });
    MemoryDataView view(image);
    // Equality also rules out extra finds, be it in the random data or at a structure nested
    // inside one of the raws.
    EXPECT_EQ(scan(view, false), expected);
}
