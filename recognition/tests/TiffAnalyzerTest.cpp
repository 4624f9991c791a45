// The camera-raw classification, the TIFF property reader and the raw handlers over small
// structures laid out byte by byte, and hostile variants of the corpus raws.
#include "recognition/src/TiffAnalyzer.h"
#include "recognition/src/ContentRecognizers/ContentRecognizerExifJPEG.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/TiffParser.h"
#include "recognition/src/TiffProperties.h"
#include "recognition/tests/JpegFixture.h"
#include "recognition/tests/LocaleScope.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/TiffFixture.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace FileInf;
using namespace KvTest;

namespace {

constexpr std::uint16_t kAscii = TiffType::kAscii;
constexpr std::uint16_t kShort = TiffType::kShort;
constexpr std::uint16_t kLong = TiffType::kLong;

// A little-endian TIFF whose IFD0 holds the given entries plus a Make text (when not
// empty) and, when strips is set, one strip of 16 bytes; further IFDs are chained behind.
struct SimpleTiff {
    std::string make;
    // Added to IFD0 as they stand, so a value that does not fit an entry's four bytes must have
    // its data placed elsewhere. They may come in any order, since buildTiff sorts them.
    std::vector<TiffEntry> extra = {};
    bool strips = true;
    std::uint32_t ifdCount = 1;
};

// The layout is fixed: IFD0 at 8, the Make text at 1000, the strip at 2000 to 2016, further IFDs
// directly behind IFD0. Nothing checks for overlap, so the chain of IFDs has to end before 1000.
// With strips set and a short Make the result is exactly 2016 bytes long, which the NEF test
// relies on.
std::vector<std::uint8_t> buildTiff(const SimpleTiff& spec)
{
    TiffBuilder b;
    b.header(8);
    std::vector<TiffEntry> entries;
    const std::uint32_t textAt = 1000;
    if (!spec.make.empty()) {
        b.textAt(textAt, spec.make);
        b.u8At(textAt + spec.make.size(), 0);
        // The count takes in the terminating zero, as TIFF text requires. The text must be longer
        // than three characters, because anything up to four bytes would belong in the entry
        // itself and not at an offset.
        entries.push_back({0x010F, kAscii, static_cast<std::uint32_t>(spec.make.size() + 1), textAt});
    }
    if (spec.strips) {
        entries.push_back({0x0111, kLong, 1, 2000});
        entries.push_back({0x0117, kLong, 1, 16});
        b.rawAt(2000, std::vector<std::uint8_t>(16, 0x55));
    }
    entries.insert(entries.end(), spec.extra.begin(), spec.extra.end());
    // TIFF wants the entries of an IFD in ascending order of their ids. In the SR2 case, for
    // example, the extra 0x0110 has to move between 0x010F and 0x0111.
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& c) { return a.id < c.id; });
    std::size_t at = 8;
    for (std::uint32_t i = 0; i < spec.ifdCount; ++i) {
        // An IFD takes 2 bytes for the count, 12 for each entry and 4 for the link. With Make and
        // strips IFD0 has three entries, so the second IFD starts at 8 + 2 + 36 + 4 = 50, and a
        // third at 50 + 18 = 68.
        const std::size_t next = at + 2 + 12 * (i == 0 ? entries.size() : 1) + 4;
        // A link of 0 ends the chain.
        const std::uint32_t link = i + 1 < spec.ifdCount ? static_cast<std::uint32_t>(next) : 0;
        if (i == 0)
            b.ifd(at, entries, link);
        else
            b.ifd(at, {{0x00FE, kLong, 1, 1}}, link);
        at = next;
    }
    return b.bytes;
}

// The analyzer's answers, held by value so that they outlive the view, parser and analyzer that
// classify creates on its stack.
struct Classified {
    bool classified = false;
    bool sized = false;
    FileTypeId type = 0;
    std::uint64_t end = 0;
    std::string canonicalMake;
};

// Parsing has to come before the analyzer is built, since the analyzer works from the parser. A
// failed parse is reported but does not stop the test, so the caller's own checks still run.
Classified classify(const std::vector<std::uint8_t>& bytes)
{
    MemoryDataView view(bytes);
    TiffParser parser(view, 0);
    EXPECT_NE(parser.parse(), TiffParser::kFailed);
    const TiffAnalyzer analyzer(parser);
    return {analyzer.isClassified(), analyzer.isSized(), analyzer.getFileType(), analyzer.getEnd(),
            analyzer.getCanonicalMake()};
}

// Takes the full identification path instead of asking the analyzer alone, so it also shows
// whether a handler accepts the file and which properties it sets.
std::unique_ptr<FileInfo> identifyBytes(const std::vector<std::uint8_t>& bytes)
{
    MemoryDataView view(bytes);
    return identifyView(view, bytes.size());
}

} // namespace

TEST(TiffAnalyzer, DecisionPathGivesTheFileTypeOfTheTable)
{
    struct Case {
        const char* name;
        SimpleTiff tiff;
        const char* type;
    };
    // Rows with the same make differ in one trait only: one Nikon IFD is NEF with strips and NRW
    // without, and a second IFD turns it into plain TIFF. A make that matches no row still counts
    // as classified, as TIFF. Texts of four bytes sit inside the entry, lowest byte first:
    // 0x00524C53 is "SLR" and its terminator.
    const Case cases[] = {
        {"DNGVersion in IFD0, any make", {"NIKON CORPORATION", {{0xC612, TiffType::kByte, 4, 0x01010000}}}, "DNG"},
        {"C5D8", {"Canon", {{0xC5D8, kLong, 1, 1}}}, "CR2"},
        {"Canon without C5D8", {"Canon"}, "TIFF"},
        {"C515", {"", {{0xC515, kLong, 1, 1}}}, "STI"},
        {"Nikon, one IFD with strips", {"NIKON CORPORATION"}, "NEF"},
        {"Nikon, one IFD without strips", {"NIKON", {}, false}, "NRW"},
        {"Nikon, two IFDs", {"Nikon", {}, true, 2}, "TIFF"},
        {"no make, three IFDs", {"", {}, true, 3}, "FFF"},
        {"no make, two IFDs", {"", {}, true, 2}, "TIFF"},
        {"whole-text test fails", {"Kodak Co."}, "TIFF"},
        {"Kodak with DateTimeOriginal at top level", {"KODAK", {{0x9003, kAscii, 4, 0x00323032}}}, "DCR"},
        {"Pentax", {"PENTAX Corporation"}, "PEF"},
        {"Samsung", {"SAMSUNG TECHWIN"}, "PEF"},
        {"Mamiya", {"Mamiya-OP Co.,Ltd."}, "MEF"},
        {"Seiko", {"SEIKO EPSON CORP."}, "ERF"},
        {"Hasselblad, one IFD", {"Hasselblad"}, "3FR"},
        {"Sony, two IFDs", {"SONY", {}, true, 2}, "SRF"},
        {"DNGPrivateData and a DSLR model", {"SONY", {{0xC634, kLong, 1, 0}, {0x0110, kAscii, 4, 0x00524C53}}}, "SR2"},
        {"Leica has no row", {"Leica Camera AG"}, "TIFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Classified result = classify(buildTiff(c.tiff));
        EXPECT_TRUE(result.classified);
        EXPECT_STREQ(getFileTypeName(result.type), c.type);
    }
    // Surrounding blanks and case do not matter for a known make. An unknown one comes back in
    // lower case behind a prefix, so it cannot be mistaken for a canonical name.
    EXPECT_EQ(TiffAnalyzer::normalizeMake("  NIKON CORPORATION "), "Nikon");
    EXPECT_EQ(TiffAnalyzer::normalizeMake("Kodak Co."), "UNHANDLED: kodak co.");
    EXPECT_EQ(TiffAnalyzer::normalizeMake("EASTMAN KODAK COMPANY"), "Eastman Kodak Company");
}

TEST(TiffAnalyzer, PanasonicVersionDecidesBetweenRw2AndLeica)
{
    // The empty version stands for a file without the version entry, which must give the same type
    // as a version other than 0310.
    for (const auto& [version, type] : {std::pair<const char*, const char*>{"0310", "RW2"},
                                        {"0200", "LeicaPanasonicRAW"},
                                        {"", "LeicaPanasonicRAW"}}) {
        SCOPED_TRACE(version);
        TiffBuilder b;
        b.header(8);
        // Overwrites the two bytes behind the byte-order mark, so it must follow header(). The
        // explicit length keeps the zero byte, which a plain literal would lose.
        b.textAt(2, std::string_view("U\0", 2));
        std::vector<TiffEntry> entries = {{0x0002, kShort, 1, 64}, {0x0003, kShort, 1, 48}};
        if (*version != '\0') {
            // Packs the text with its first character in the lowest byte, so that the
            // little-endian entry holds it in reading order: "0310" becomes 0x30313330.
            std::uint32_t packed = 0;
            for (int i = 0; i < 4; ++i)
                packed |= std::uint32_t(std::uint8_t(version[i])) << (8 * i);
            // Goes in front because its id is the lowest and this test does not sort its entries.
            entries.insert(entries.begin(), {0x0001, TiffType::kUndefined, 4, packed});
        }
        entries.push_back({0x0118, kLong, 1, 4096});
        b.ifd(8, entries);
        // Stretches the file to 8192 bytes, so that the raw offset of 4096 lies inside it. The RW2
        // end expected below, 20480, is still beyond the file: it is computed from the dimensions
        // and not capped at the data present.
        b.u8At(8191, 0);
        const Classified result = classify(b.bytes);
        EXPECT_STREQ(getFileTypeName(result.type), type);
        EXPECT_TRUE(result.sized);
        if (std::string(type) == "RW2") {
            // Raw offset + 64 × 48 × 8 / 7 rounded up to 16384.
            EXPECT_EQ(result.end, 4096u + 16384u);
            const auto info = identifyBytes(b.bytes);
            EXPECT_EQ(info->width, 64u);
            EXPECT_EQ(info->height, 48u);
        }
    }
}

TEST(TiffAnalyzer, NefEndsAfterATrailerSignatureWithinItsWindow)
{
    // With one strip at 2000 of 16 bytes this file ends at 2016, exactly where the strip does, so
    // the gaps below count from the end of the picture data.
    std::vector<std::uint8_t> nef = buildTiff({"NIKON CORPORATION"});
    const Classified plain = classify(nef);
    EXPECT_STREQ(getFileTypeName(plain.type), "NEF");
    EXPECT_EQ(plain.end, 2016u); // the strip's end
    // At a gap of 1000 the signature is found and the end moves behind its 8 bytes, to 3024. At
    // 40000 it lies outside the window and the end stays at the strip's.
    for (const auto& [gap, expectedEnd] :
         {std::pair<std::size_t, std::uint64_t>{1000, 2016 + 1000 + 8}, {40000, 2016}}) {
        std::vector<std::uint8_t> bytes = nef;
        bytes.resize(2016 + gap, 0);
        const std::string trailer = "cbipcbbl";
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(classify(bytes).end, expectedEnd) << gap;
    }
}

TEST(TiffAnalyzer, SrfWithoutStripByteCountsIsClassifiedButNotSized)
{
    // Two IFDs and the make are enough to name the type, but without strips there is no length to
    // compute an end from.
    const Classified result = classify(buildTiff({"SONY", {}, false, 2}));
    EXPECT_STREQ(getFileTypeName(result.type), "SRF");
    EXPECT_TRUE(result.classified);
    EXPECT_FALSE(result.sized);
    // The TIFF handler needs both.
    EXPECT_EQ(identifyBytes(buildTiff({"SONY", {}, false, 2}))->fileType, ftUnknown);
}

TEST(TiffProperties, LargestImageWinsAndShutterSpeedBecomesAnExposureTime)
{
    // IFD0: a 256 × 171 preview and an Exif IFD; sub-IFD: the 4000 × 3000 raw.
    TiffBuilder b;
    b.header(8);
    // The sub-IFD and Exif entries have a count of 1, so their values are the offsets of those
    // IFDs themselves. The larger image sits in the sub-IFD, so a reader that stopped at IFD0
    // would report 256 × 171.
    b.ifd(8, {{0x0100, kShort, 1, 256}, {0x0101, kShort, 1, 171}, {0x014A, kLong, 1, 200}, {0x8769, kLong, 1, 300}});
    b.ifd(200, {{0x0100, kLong, 1, 4000}, {0x0101, kLong, 1, 3000}});
    // Exif IFD: ShutterSpeedValue 8/1 (SRATIONAL) and no ExposureTime.
    b.ifd(300, {{0x9201, TiffType::kSRational, 1, 400}});
    // A rational is two 32-bit numbers, numerator first. The value 8/1 is an APEX exponent: the
    // time is 2 to the power of -8, or 1/256 second.
    b.u32At(400, 8);
    b.u32At(404, 1);
    const auto info = identifyBytes(b.bytes);
    EXPECT_EQ(info->width, 4000u);
    EXPECT_EQ(info->height, 3000u);
    EXPECT_EQ(info->formatProperty(fipExposureTime), "1/256");

    // Negative APEX values are exposures over one second; out-of-range values give nothing.
    std::uint64_t n = 0;
    std::uint64_t d = 0;
    // 2 to the power of 2 gives 4/1. The sign decides which side of the fraction grows, and an
    // exponent of 0 gives 1/1.
    ASSERT_TRUE(exposureFromShutterSpeed(-2.0, n, d));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(d, 1u);
    ASSERT_TRUE(exposureFromShutterSpeed(0.0, n, d));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d, 1u);
    // Powers this large fit neither the numerator nor the denominator, so the function has to
    // refuse them before it converts or shifts.
    EXPECT_FALSE(exposureFromShutterSpeed(4294967295.0, n, d));
    EXPECT_FALSE(exposureFromShutterSpeed(-1e300, n, d));

    // Stored as the unsigned pattern 0xFFFFFFFD. The signed type of the entry makes it read as -3;
    // taken as unsigned it would be out of range. The denominator at 404 is still 1.
    b.u32At(400, static_cast<std::uint32_t>(-3)); // -3/1: eight seconds
    EXPECT_EQ(identifyBytes(b.bytes)->formatProperty(fipExposureTime), "8/1");
}

TEST(TiffProperties, CaptureTimeWinsOverTheModificationTimeOfAnEarlierIFD)
{
    // The capture time is also the earlier of the two dates, so neither taking the first one read
    // nor taking the latest would pass. The count of 20 is 19 characters and the terminator.
    TiffBuilder b;
    b.header(8);
    b.ifd(8, {{0x0100, kShort, 1, 8}, {0x0101, kShort, 1, 8}, {0x0132, kAscii, 20, 100}, {0x8769, kLong, 1, 200}});
    b.textAt(100, std::string("2020:01:02 03:04:05") + '\0');
    b.ifd(200, {{0x9003, kAscii, 20, 300}});
    b.textAt(300, std::string("2019:12:31 23:59:58") + '\0');
    EXPECT_EQ(identifyBytes(b.bytes)->timeStamp, "2019:12:31 23:59:58");
}

TEST(MinoltaMRW, TiffBlockIsFoundOnlyWithinTheFirst512Bytes)
{
    // At 508 the byte-order mark and magic would still fit below 512 but the 8-byte header would
    // not, and the block must not be found.
    for (const auto& [start, found] : {std::pair<std::size_t, bool>{40, true}, {508, false}, {510, false}}) {
        TiffBuilder t(false);
        t.header(8);
        t.ifd(8, {{0x0100, kShort, 1, 640}, {0x0101, kShort, 1, 480}});
        std::vector<std::uint8_t> file(start, 0);
        putText(file, 0, std::string_view("\0MRM", 4));
        // The offsets inside the TIFF count from its own start, so the same block works at each
        // position: the IFD at 8 lies at 48 in the file when the block starts at 40.
        file.insert(file.end(), t.bytes.begin(), t.bytes.end());
        // Gives the three files one length, so a block that is not found is missed for its
        // position and not because the file is cut short.
        file.resize(2048, 0);
        const auto info = identifyBytes(file);
        EXPECT_EQ(info->fileType == 8, found) << start;
        if (found) {
            EXPECT_EQ(info->width, 640u);
        }
    }
}

namespace {

void putUtf16(std::vector<std::uint8_t>& b, std::size_t at, std::u16string_view text)
{
    // Runs one step past the text to write the terminating zero. A character beyond 16 bits is
    // already two units in the text and is written as such.
    for (std::size_t i = 0; i <= text.size(); ++i)
        putLE16(b, at + 2 * i, i < text.size() ? text[i] : 0);
}

// An X3F with a property list of name/value pairs, and a forged count when asked.
std::vector<std::uint8_t> buildX3f(const std::vector<std::pair<std::u16string, std::u16string>>& properties,
                                   std::uint32_t forgedCount = 0)
{
    // Header at 0, property section at 512, directory at 3800. The strings grow towards the
    // directory without a check, so the property list has to stay small.
    std::vector<std::uint8_t> b(4096, 0);
    putText(b, 0, "FOVb");
    putLE32(b, 28, 1600);
    putLE32(b, 32, 1200);
    const std::size_t prop = 512;
    putText(b, prop, "SECp");
    // Only the stored count is forged. The entry table and the strings are laid out for the real
    // number of properties.
    putLE32(b, prop + 8, forgedCount != 0 ? forgedCount : static_cast<std::uint32_t>(properties.size()));
    // The strings follow the 24-byte section header and the table of 8 bytes per property, a name
    // index and a value index.
    const std::size_t strings = prop + 24 + 8 * properties.size();
    // Counts 16-bit units from the start of the strings, not bytes, hence the factor 2 where text
    // is written. For ISO = 200 the name is at 0, the value at 4, and the next name would be at 8.
    std::size_t k = 0;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        putLE32(b, prop + 24 + 8 * i, static_cast<std::uint32_t>(k));
        putUtf16(b, strings + 2 * k, properties[i].first);
        k += properties[i].first.size() + 1;
        putLE32(b, prop + 28 + 8 * i, static_cast<std::uint32_t>(k));
        putUtf16(b, strings + 2 * k, properties[i].second);
        k += properties[i].second.size() + 1;
    }
    const std::size_t directory = 3800;
    putText(b, directory, "SECd");
    putLE32(b, directory + 8, 1);
    putLE32(b, directory + 12, static_cast<std::uint32_t>(prop));
    putLE32(b, directory + 16, 2048);
    putText(b, directory + 20, "PROP");
    return b;
}

} // namespace

TEST(FoveonX3F, PropertyListIsReadAsUtf16WithNumbersIndependentOfTheLocale)
{
    // Must be set before the file is identified. A conversion that follows the locale would stop
    // at the point in "2.8" and give 2.
    LocaleScope german("de_DE.UTF-8"); // a decimal comma, if installed
    const auto info = identifyBytes(buildX3f({{u"CAMMANUF", u"SIGMA"},
                                              {u"CAMMODEL", u"SD\u00e9 \U0001F4F7"},
                                              {u"AP_DESC", u"2.8"},
                                              {u"APERTURE", u"9.9"},
                                              {u"ISO", u"200"},
                                              {u"TIME", u"1000000000"}}));
    EXPECT_EQ(info->fileType, 11u);
    EXPECT_EQ(info->width, 1600u);
    EXPECT_EQ(info->deviceBrand, "SIGMA");
    // The accented letter becomes two bytes of UTF-8. The last character, two 16-bit units in the
    // file, must be joined into one code point and becomes four bytes.
    EXPECT_EQ(info->deviceModel, "SD\xC3\xA9 \xF0\x9F\x93\xB7");
    // AP_DESC is taken over APERTURE when both are present.
    EXPECT_FLOAT_EQ(info->fNumber, 2.8f);
    EXPECT_EQ(info->isoSpeedRatings, 200u);
    // TIME counts seconds from the start of 1970, and the result is in UTC whatever the time zone
    // of the machine.
    EXPECT_EQ(info->timeStamp, "2001:09:09 01:46:40");

    // EXPTIME is in thousandths of a second. 500 reduces to 1/2 and 250 to 1/4, while 3 shares no
    // factor with 1000 and stays 3/1000.
    for (const auto& [value, text] :
         {std::pair<const char16_t*, const char*>{u"500", "1/2"}, {u"250", "1/4"}, {u"3", "3/1000"}}) {
        const auto exposure = identifyBytes(buildX3f({{u"EXPTIME", value}}));
        EXPECT_EQ(exposure->formatProperty(fipExposureTime), text);
    }
    EXPECT_EQ(identifyBytes(buildX3f({{u"SH_DESC", u"1/125"}}))->formatProperty(fipExposureTime), "1/125");
    // Values that are no numbers, or negative, set nothing.
    const auto junk = identifyBytes(buildX3f({{u"EXPTIME", u"-5"}, {u"ISO", u"x"}, {u"SH_DESC", u"1/0"}}));
    // EXPTIME and SH_DESC both feed the exposure time, so this one check covers the negative
    // number and the zero denominator.
    EXPECT_FALSE(junk->isPresent(fipExposureTime));
    EXPECT_FALSE(junk->isPresent(fipISOSpeedRatings));
}

TEST(FoveonX3F, ForgedCountsAndUnterminatedStringsEndQuietly)
{
    // A property count far beyond the file: the list ends where the file does.
    const auto forged = identifyBytes(buildX3f({{u"ISO", u"100"}}, 0xFFFFFFFFu));
    // A table of 0xFFFFFFFF entries of 8 bytes would need about 34 GB, in a file of 4096 bytes.
    EXPECT_NE(forged->fileType, 11u); // the entry table runs out: refused like any short file
    // A string without terminator within the longest text read is skipped.
    std::vector<std::uint8_t> bytes = buildX3f({{u"CAMMANUF", u"SIGMA"}});
    bytes.resize(20480, 0);
    // Moves the 24 bytes of the directory out of the way first, because the fill below runs over
    // its old place at 3800. Its entry still points to the property section at 512.
    std::copy(bytes.begin() + 3800, bytes.begin() + 3824, bytes.begin() + 20000);
    // Starts at 562: the strings begin at 544, and the name with its terminator takes 9 units of 2
    // bytes. The name stays readable, while the value and the zeros behind it turn into one long
    // run of text.
    std::fill(bytes.begin() + 512 + 24 + 8 + 2 * 9, bytes.begin() + 20000, 'A');
    const auto unterminated = identifyBytes(bytes);
    EXPECT_EQ(unterminated->fileType, 11u);
    EXPECT_FALSE(unterminated->isPresent(fipDeviceBrand));
}

TEST(ExifJPEGRecognizer, CameraWithoutMarkerAfterExifHasItsFixedLength)
{
    // SOI, APP1 Exif with a TIFF whose Model is KD-510Z, then raw data (no FF).
    TiffBuilder t(false);
    t.header(8);
    // The IFD at 8 with one entry ends at 26, which is where the text goes. The count of 8 takes
    // in the terminator.
    t.ifd(8, {{0x0110, kAscii, 8, 26}});
    t.textAt(26, std::string("KD-510Z") + '\0');
    std::vector<std::uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0};
    putText(file, 6, std::string_view("Exif\0\0", 6));
    file.insert(file.end(), t.bytes.begin(), t.bytes.end());
    // Set only now that the segment is complete. The length counts its own two bytes but not the
    // start marker and the segment marker before it: 46 - 4 = 42.
    putBE16(file, 4, static_cast<std::uint16_t>(file.size() - 4));
    const std::size_t segmentEnd = file.size();
    // The filler must not contain 0xFF, or a marker could be seen behind the Exif segment and the
    // fixed length would not apply.
    file.resize(segmentEnd + 100, 0x12);
    MemoryDataView view(file);
    ContentRecognition::ContentRecognizerExifJPEG recognizer(view);
    ASSERT_TRUE(recognizer.verify());
    EXPECT_EQ(recognizer.getExifSegment(), 2u);
    // The segment's end is rounded up to 16, here from 46 to 48, before the fixed length is added.
    // The result is far larger than the 146 bytes present, so it is not capped at the data.
    EXPECT_EQ(recognizer.getSize(), (segmentEnd + 15) / 16 * 16 + 10265088);
    EXPECT_EQ(recognizer.getFileType(), 4u);
}

// A Canon photo whose Exif structure takes in the pictures that follow within 512 bytes of
// its data: past the end of image, such a picture extends the file only when it begins no
// file of its own, that is off every 512-byte border (where files on a medium begin).
TEST(ExifJPEGRecognizer, TheExifEndPastThePictureStopsAtTheStartOfAnother)
{
    const std::filesystem::path photos = std::filesystem::path(KV_CORPUS_DIR) / "camera-jpeg" / "jpg";
    if (!std::filesystem::exists(photos / "Canon_PowerShot_S40.jpg"))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << photos;
    const std::vector<std::uint8_t> first = readWholeFile((photos / "Canon_PowerShot_S40.jpg").string());
    const std::vector<std::uint8_t> second = readWholeFile((photos / "Canon_DIGITAL_IXUS_400.jpg").string());
    // The positions and sizes in the cases are worked out from these lengths, so a different
    // sample has to stop the test here.
    ASSERT_EQ(first.size(), 32764u);
    ASSERT_EQ(second.size(), 9198u);
    struct Case {
        const char* name;
        std::size_t secondAt; // where the second photo goes; 0 = nowhere
        std::uint64_t size;
    };
    // The first photo ends at 32764, so the next border is 32768 and the one after it 33280. 32784
    // is 16 bytes past a border; only there does the second picture count, giving an end of 41982.
    const Case cases[] = {
        {"the next photo at the next border", 32768, first.size()},
        {"the next photo at a border later", 33280, first.size()},
        {"a picture off every border, ending where the structure does", 32784, 32784 + 9198},
        {"nothing behind the photo", 0, first.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = first;
        // Pads with zeros to one length for the four cases, so only the place of the second photo
        // differs. It also makes the room that the copy below writes into.
        bytes.resize(65536, 0);
        if (c.secondAt != 0)
            std::copy(second.begin(), second.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.secondAt));
        MemoryDataView view(bytes);
        ContentRecognition::ContentRecognizerExifJPEG recognizer(view);
        ASSERT_TRUE(recognizer.verify());
        EXPECT_EQ(recognizer.getSize(), c.size);
    }
}

// A trailer some editors append behind the picture (ending in "cbipcbbl") belongs to the
// picture it follows, never to the one before: a photo followed at the next border by a
// picture that carries such a trailer ends at its own end of image.
TEST(ExifJPEGRecognizer, AnEditorsTrailerBehindTheNextPictureIsNotThePhotosOwn)
{
    const std::filesystem::path corpus = std::filesystem::path(KV_CORPUS_DIR);
    const std::filesystem::path photo = corpus / "camera-jpeg" / "jpg" / "Nikon_D70.jpg";
    const std::filesystem::path edited = corpus / "format-samples" / "PhotoMechanic.jpg";
    if (!std::filesystem::exists(photo) || !std::filesystem::exists(edited))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << corpus;
    const std::vector<std::uint8_t> first = readWholeFile(photo.string());
    const std::vector<std::uint8_t> second = readWholeFile(edited.string());
    struct Case {
        const char* name;
        // A reference, so the photo it is bound to must outlive the table of cases.
        const std::vector<std::uint8_t>& file;
        bool secondBehind;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"the photo, the edited picture at the next border", first, true, first.size()},
        {"the photo alone", first, false, first.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.file;
        // Rounds up to the next multiple of 512, for example 1000 to 1024; a length that is
        // already a multiple stays as it is.
        const std::size_t at = (bytes.size() + 511) / 512 * 512;
        // The copy below is not checked against this room, so the edited sample may be at most
        // 8192 bytes long.
        bytes.resize(at + 8192, 0);
        if (c.secondBehind)
            std::copy(second.begin(), second.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        MemoryDataView view(bytes);
        ContentRecognition::ContentRecognizerExifJPEG recognizer(view);
        ASSERT_TRUE(recognizer.verify());
        EXPECT_EQ(recognizer.getSize(), c.size);
    }
}

// A multi-picture file's second picture, at the next multiple of 64 behind the first, is
// the file's own only where the first picture's MPF index lists an image there; a picture
// it does not list is the next file.
TEST(ExifJPEGRecognizer, TheSecondPictureIsTheFilesOwnWhereTheMpfIndexListsIt)
{
    // An Exif picture with an MPF index of two images: itself at 0, another at second
    // (offsets from the index's byte-order mark).
    const auto picture = [](std::uint32_t second) {
        std::vector<std::uint8_t> mpf = {'M',  'P', 'F', 0,  'I', 'I', 0x2A, 0,  8, 0, 0, 0, 1, 0, 0x02,
                                         0xB0, 7,   0,   32, 0,   0,   0,    26, 0, 0, 0, 0, 0, 0, 0};
        // Room for two index entries of 16 bytes. The first stays zero, which places the picture
        // itself at offset 0.
        mpf.resize(mpf.size() + 32, 0);
        // The position adds up from 4 bytes of signature, 26 to the entries, 16 to skip the first
        // entry and 8 to the offset field inside the second.
        putLE32(mpf, 4 + 26 + 16 + 8, second);
        JpegBuilder b;
        b.soi().exif().segment(0xE2, mpf).dqt().sof(0xC0, 16, 16, 1).dht().sos().raw({0x12, 0x34, 0x56}).eoi();
        return b.bytes;
    };
    // Built only to measure. The listed offset has a fixed width, so the pictures in the cases
    // have the same length and the index at the same place.
    const std::vector<std::uint8_t> probe = picture(0);
    const std::uint64_t first = probe.size();
    const std::uint64_t secondAt = (first + 63) / 64 * 64;
    // Finds the byte-order mark, 4 bytes behind the start of the signature, since the listed
    // offsets count from there and not from the start of the file. The -1 leaves the literal's
    // terminator out of the search.
    const std::uint64_t index = static_cast<std::uint64_t>(
        std::search(probe.begin(), probe.end(), std::begin("MPF"), std::end("MPF") - 1) - probe.begin() + 4);
    struct Case {
        const char* name;
        std::uint32_t listed;
        std::uint64_t size;
    };
    // The last row shows that the listed offset must hit the start of the picture exactly; one
    // byte off, and the file ends with its first picture.
    const Case cases[] = {
        {"the index lists the picture behind", static_cast<std::uint32_t>(secondAt - index), secondAt + first},
        {"the index lists itself alone", 0, first},
        {"the index lists an image one byte further", static_cast<std::uint32_t>(secondAt - index + 1), first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = picture(c.listed);
        ASSERT_EQ(bytes.size(), first);
        bytes.resize(secondAt, 0);
        const std::vector<std::uint8_t> behind = picture(0);
        bytes.insert(bytes.end(), behind.begin(), behind.end());
        // Zeros behind the second picture make sure that a size reaching to the end of the data
        // would not pass.
        bytes.resize(bytes.size() + 4096, 0);
        MemoryDataView view(bytes);
        ContentRecognition::ContentRecognizerExifJPEG recognizer(view);
        ASSERT_TRUE(recognizer.verify());
        EXPECT_EQ(recognizer.getSize(), c.size);
        // The type is the same in the three cases, so it follows from the index being there and
        // not from a second picture being found.
        EXPECT_EQ(recognizer.getFileType(), FileInf::ftMPO);
    }
}

// Corpus raws and photos with bytes changed and cut: no handler, recognizer or
// classification may read out of bounds or run away (run under ASan/UBSan).
TEST(TiffAnalyzer, DamagedRawsAndPhotosAreHandledSafely)
{
    const std::filesystem::path samples = std::filesystem::path(KV_CORPUS_DIR) / "format-samples";
    if (!std::filesystem::exists(samples))
        KV_SKIP_OR_FAIL() << "sample corpus not found at " << samples;
    const char* files[] = {"CanonRaw.cr2", "DNG.dng",       "Nikon.nef", "FujiFilm.raf",
                           "Minolta.mrw",  "Panasonic.rw2", "Sigma.x3f", "SigmaDP2.x3f",
                           "PhaseOne.iiq", "ExifTool.jpg",  "Canon.jpg", "ExifTool.tif"};
    // A fixed seed repeats the same damage in each run, so a failure can be reproduced.
    std::mt19937 random(20240613);
    for (const char* name : files) {
        const std::vector<std::uint8_t> original = readWholeFile((samples / name).string());
        // The positions and cuts below are taken modulo the size, so an empty sample would divide
        // by zero.
        ASSERT_FALSE(original.empty()) << name;
        for (int round = 0; round < 60; ++round) {
            std::vector<std::uint8_t> bytes = original;
            const int flips = 1 + static_cast<int>(random() % 16);
            for (int i = 0; i < flips; ++i) {
                // Odd rounds keep the damage within the first 4096 bytes, to hit headers and
                // tables more often; even rounds spread it over the whole file.
                const std::size_t at = random() % std::min<std::size_t>(bytes.size(), round % 2 ? 4096 : bytes.size());
                bytes[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xFF : random());
            }
            // Every fifth round also cuts the file, possibly down to nothing, so empty input is
            // covered too.
            if (round % 5 == 0)
                bytes.resize(random() % bytes.size());
            // The second argument is either 1 or 512, because the remainder is taken before the
            // multiplication.
            MemoryDataView view(bytes, 1 + random() % 2 * 511);
            const auto info = identifyView(view, bytes.size());
            EXPECT_LE(info->fileType, 106u);
            ContentRecognition::ContentRecognizerExifJPEG recognizer(view);
            // Damaged data may make a read fail with this exception, which is an accepted outcome.
            // An exception of another type still fails the test.
            try {
                // The size is asked for only after verify has accepted the data.
                if (recognizer.verify())
                    recognizer.getSize();
            } catch (const Utils::DataAccessError&) {
            }
        }
    }
}
