/*
 * Checks how a record of file properties turns its values into text. A setter stores a value and
 * marks its property present; formatProperty then gives the text, or an empty string for an absent
 * property, save type and category, which have a text from the start. One filled record serves the
 * completeness, locale and reset cases, the first two against a fixed list of texts. The locale
 * cases keep a LocaleScope alive while they format, since its lifetime sets the locale in force.
 */
#include "recognition/src/FileInfo.h"
#include "testsupport/Prerequisites.h"
#include "recognition/tests/LocaleScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace FileInf;

namespace {

std::vector<std::string> formatAll(const FileInfo& info)
{
    std::vector<std::string> texts;
    // Texts are pushed in property order, so an index in the result is the property number and two
    // results can be compared position by position.
    for (std::uint32_t p = 0; p < kFileInfoPropertyCount; ++p)
        texts.push_back(info.formatProperty(p));
    return texts;
}

// A record with every property set to a value whose text a locale could change:
// large numbers (grouping), fractions (decimal point), a negative number.
FileInfo filledRecord()
{
    FileInfo info;
    // The 39 setters here fill 42 properties: category follows from the type, resolution from
    // width and height, and device name from brand and model.
    info.setFileType(10);
    info.setFileSize(1234567890123ull);
    info.setMisc1("m1");
    info.setMisc2("m2");
    info.setEstimatedFileSize(9876543210ull);
    info.setEncrypted(true);
    info.setByteOrder(boMSB);
    info.setDeviceBrand("NIKON CORPORATION");
    info.setDeviceModel("Nikon D70");
    info.setOriginalFileName("DSC_0001.NEF");
    info.setTimeStamp("2004:05:06 07:08:09");
    info.setAuthor("a");
    info.setTitle("t");
    info.setCopyright("c");
    info.setDescription("d");
    info.setArtist("ar");
    info.setAlbum("al");
    info.setGenre("g");
    info.setTrackNumber(-1234567);
    // The largest 32-bit value: formatted as a signed number it would come out as -1.
    info.setWidth(4294967295u);
    info.setHeight(1000000);
    info.setBitsPerPixel(24);
    info.setHorizontalPixelsPerMeter(2835);
    info.setVerticalPixelsPerMeter(3780);
    info.setISOSpeedRatings(1600);
    info.setExposureTime(1, 250);
    info.setFNumber(2.8f);
    info.setDuration(1234.56f);
    info.setBitRate(128000);
    info.setVideoChannels(1);
    info.setVideoBitRate(5000000);
    info.setVideoFramesPerSecond(29.97f);
    info.setAudioChannels(2);
    info.setAudioBitRate(192000);
    info.setAudioFrequency(44100);
    info.setCompressedSize(1000000000000ull);
    info.setUncompressedSize(18446744073709551615ull);
    info.setFileCount(1234);
    info.setDirectoryCount(56);
    return info;
}

// Must stay in property order, one text for each number from 0 to 41. "Nikon D70" stands twice
// because the model and the joined device name read the same here.
const std::vector<std::string> kFilledTexts = {
    "PNG", "Image", "1234567890123", "m1", "m2", "9876543210", "true", "MSB", "NIKON CORPORATION", "Nikon D70",
    "Nikon D70", "DSC_0001.NEF", "2004:05:06 07:08:09", "a", "t", "c", "d", "ar", "al", "g", "-1234567",
    "4294967295", "1000000", "4294967295x1000000", "24", "2835", "3780", "1600", "1/250", "2.8", "1234.6",
    "128000", "1", "5000000", "29.97", "2", "192000", "44100", "1000000000000", "18446744073709551615", "1234",
    "56",
};

} // namespace

TEST(FileInfo, NewRecordShowsOnlyTypeAndCategory)
{
    FileInfo info;
    EXPECT_EQ(info.formatProperty(fipFileType), "Unknown");
    EXPECT_EQ(info.formatProperty(fipCategory), "Other");
    // Starts at 2 because 0 and 1 are type and category, the two properties with a text even when
    // unset.
    for (std::uint32_t p = 2; p < kFileInfoPropertyCount; ++p)
        EXPECT_EQ(info.formatProperty(p), "") << getFileInfoPropertyName(p);
    // 42 is the first number past the last property; a number out of range gives an empty text, as
    // an absent property does.
    EXPECT_EQ(info.formatProperty(42), "");
    EXPECT_EQ(info.formatProperty(0xFFFFFFFFu), "");
    EXPECT_FALSE(info.isPresent(42));
}

TEST(FileInfo, EveryPropertyHasItsText)
{
    const FileInfo info = filledRecord();
    EXPECT_EQ(formatAll(info), kFilledTexts);
}

TEST(FileInfo, PropertyTextsDoNotDependOnTheLocale)
{
    const FileInfo info = filledRecord();
    // Filled inside the block below, so that the C scope has ended before the German one begins
    // and the two never overlap.
    std::vector<std::string> underC;
    {
        KvTest::LocaleScope c("C");
        ASSERT_TRUE(c.ok());
        underC = formatAll(info);
    }
    KvTest::LocaleScope german("de_DE.UTF-8");
    if (!german.ok())
        KV_SKIP_OR_FAIL() << "locale de_DE.UTF-8 is not installed (scripts/setup.sh generates it)";
    // The locale is really in force: printf would write a decimal comma now.
    char probe[16];
    // 2.5 is exact in binary, so no rounding is involved and the separator is the one thing the
    // locale can change.
    std::snprintf(probe, sizeof probe, "%1.1f", 2.5);
    ASSERT_STREQ(probe, "2,5");
    EXPECT_EQ(formatAll(info), underC);
    // Equality with the C texts alone would also hold if both runs were wrong in the same way; the
    // fixed list rules that out.
    EXPECT_EQ(formatAll(info), kFilledTexts);
}

TEST(FileInfo, ResolutionNeedsBothDimensions)
{
    // Both orders are tried because either setter may be the one that completes the pair.
    FileInfo widthFirst;
    widthFirst.setWidth(640);
    EXPECT_EQ(widthFirst.formatProperty(fipResolution), "");
    widthFirst.setHeight(480);
    EXPECT_EQ(widthFirst.formatProperty(fipResolution), "640x480");

    FileInfo heightFirst;
    heightFirst.setHeight(480);
    EXPECT_FALSE(heightFirst.isPresent(fipResolution));
    heightFirst.setWidth(640);
    EXPECT_EQ(heightFirst.formatProperty(fipResolution), "640x480");
}

TEST(FileInfo, DeviceNameJoinsBrandAndModelOnlyWhenNeeded)
{
    struct Case {
        const char* brand;
        const char* model;
        const char* name;
    };
    // The brand's first word is sought in the model without regard to case; if found, the model
    // stands alone, otherwise brand and model are joined by a space. "NIKON CORPORATION" gives
    // "nikon", which is in "nikon d70", so the name is "Nikon D70"; "olympus" is not in "c5050z",
    // so both parts are kept.
    const Case cases[] = {
        {"Canon", "Canon PowerShot A520", "Canon PowerShot A520"},
        {"NIKON CORPORATION", "Nikon D70", "Nikon D70"},
        {"OLYMPUS OPTICAL CO.,LTD", "C5050Z", "OLYMPUS OPTICAL CO.,LTD C5050Z"},
        {" Leading", "X100", "X100"}, // an empty first word is in every model
        {"FUJIFILM", "FinePix S2Pro", "FUJIFILM FinePix S2Pro"},
        {"Pentax", "PENTAX K10D", "PENTAX K10D"},
        // Lower-casing is Unicode-aware: \u00C4RGO names the model \u00E4rgo.
        {"\xC3\x84RGO Kamera", "\xC3\xA4rgo 5", "\xC3\xA4rgo 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        FileInfo info;
        info.setDeviceBrand(c.brand);
        info.setDeviceModel(c.model);
        EXPECT_EQ(info.formatProperty(fipDeviceName), c.name);
    }

    // With one half missing, the other is the name by itself, with no stray space, and the missing
    // half stays empty.
    FileInfo brandOnly;
    brandOnly.setDeviceBrand("Canon");
    EXPECT_EQ(brandOnly.formatProperty(fipDeviceName), "Canon");
    EXPECT_EQ(brandOnly.formatProperty(fipDeviceModel), "");
    FileInfo modelOnly;
    modelOnly.setDeviceModel("E-500");
    EXPECT_EQ(modelOnly.formatProperty(fipDeviceName), "E-500");
    EXPECT_EQ(FileInfo().getDeviceName(), "");
}

TEST(FileInfo, ValuesAtTheirLimits)
{
    FileInfo info;
    info.setEncrypted(false);
    EXPECT_EQ(info.formatProperty(fipEncrypted), "false");
    // 7 is none of the byte order constants and reads "Undefined", whereas boNone is a proper
    // value that reads "Unknown".
    info.setByteOrder(7);
    EXPECT_EQ(info.formatProperty(fipByteOrder), "Undefined");
    info.setByteOrder(boNone);
    EXPECT_EQ(info.formatProperty(fipByteOrder), "Unknown");
    info.setByteOrder(boLSB);
    EXPECT_EQ(info.formatProperty(fipByteOrder), "LSB");
    info.setTrackNumber(-1);
    EXPECT_EQ(info.formatProperty(fipTrackNumber), "-1");
    // Presence is kept apart from the value: a duration set to zero shows "0.0", one never set
    // shows nothing.
    info.setDuration(0.0f);
    EXPECT_EQ(info.formatProperty(fipDuration), "0.0");
    info.setFNumber(2.8f);
    EXPECT_EQ(info.formatProperty(fipFNumber), "2.8");
    info.setFNumber(0.25f); // exactly halfway: printf rounds the exact value to even
    EXPECT_EQ(info.formatProperty(fipFNumber), "0.2");
    info.setVideoFramesPerSecond(29.97f);
    EXPECT_EQ(info.formatProperty(fipVideoFramesPerSecond), "29.97");
    info.setVideoFramesPerSecond(25.0f);
    EXPECT_EQ(info.formatProperty(fipVideoFramesPerSecond), "25.00");
    // The fraction is printed as its two numbers and never divided, so a zero denominator does no
    // harm.
    info.setExposureTime(1, 0);
    EXPECT_EQ(info.formatProperty(fipExposureTime), "1/0");
}

TEST(FileInfo, FloatTextsMatchPrintfInTheCLocale)
{
    // The expected texts come from snprintf, which follows the locale, so it is pinned to "C" for
    // the whole test.
    KvTest::LocaleScope c("C");
    // Includes values that only look like ties: 0.05f is really slightly above 0.05, so one
    // decimal gives "0.1", not "0.0".
    const float values[] = {0.0f, 0.05f, 0.15f, 1.0f / 3.0f, 2.8f, 29.97f, 59.94f, 1e10f, -3.25f, 3.4e38f};
    for (const float value : values) {
        FileInfo info;
        info.setDuration(value);
        info.setVideoFramesPerSecond(value);
        // 3.4e38f alone needs 39 digits before the point, so a short buffer would cut the expected
        // text.
        char one[512], two[512];
        std::snprintf(one, sizeof one, "%1.1f", static_cast<double>(value));
        std::snprintf(two, sizeof two, "%1.2f", static_cast<double>(value));
        EXPECT_EQ(info.formatProperty(fipDuration), one);
        EXPECT_EQ(info.formatProperty(fipVideoFramesPerSecond), two);
    }
}

TEST(FileInfo, ResetHidesButKeepsValues)
{
    FileInfo info = filledRecord();
    info.reset();
    EXPECT_EQ(info.formatProperty(fipFileType), "Unknown");
    EXPECT_EQ(info.formatProperty(fipCategory), "Other");
    for (std::uint32_t p = 2; p < kFileInfoPropertyCount; ++p)
        EXPECT_EQ(info.formatProperty(p), "") << getFileInfoPropertyName(p);
    // Only the presence marks are cleared. Code that reads a field directly still gets the old
    // value and has to ask isPresent first.
    EXPECT_EQ(info.width, 4294967295u);
    EXPECT_EQ(info.deviceModel, "Nikon D70");
}

TEST(FileInfo, PropertyNames)
{
    EXPECT_STREQ(getFileInfoPropertyName(fipFileType), "FileType");
    EXPECT_STREQ(getFileInfoPropertyName(fipISOSpeedRatings), "ISOSpeedRatings");
    EXPECT_STREQ(getFileInfoPropertyName(fipDirectoryCount), "DirectoryCount");
    EXPECT_STREQ(getFileInfoPropertyName(42), "<unknown>");
    EXPECT_EQ(findFileInfoProperty("Width"), fipWidth);
    // Names are matched with case, and the placeholder for a bad number is not accepted as a name.
    EXPECT_EQ(findFileInfoProperty("width"), fipNoProperty);
    EXPECT_EQ(findFileInfoProperty(""), fipNoProperty);
    EXPECT_EQ(findFileInfoProperty("<unknown>"), fipNoProperty);
    // The round trip also proves the names distinct: if two properties shared one, the search
    // could return only one of their numbers.
    for (std::uint32_t p = 0; p < kFileInfoPropertyCount; ++p)
        EXPECT_EQ(findFileInfoProperty(getFileInfoPropertyName(p)), p);
}

TEST(FileInfo, TextsFromFilesAreKeptAsBytesButShownAsValidUtf8)
{
    // Latin-1 "Café", a truncated sequence, an overlong slash, a surrogate, a NUL and a
    // line break, as a tag in a file might hold them.
    static const char kRaw[] = "Caf\xE9 \xE2\x82 \xC0\xAF \xED\xA0\x80 a\0b\nc";
    // The explicit length keeps the NUL inside the text and drops only the literal's terminator;
    // built from the pointer alone, the string would end after "a".
    const std::string raw(kRaw, sizeof kRaw - 1);
    FileInfo info;
    info.setTitle(raw);
    EXPECT_EQ(info.formatProperty(fipTitle), raw);
    // One replacement per maximal ill-formed piece: E9; E2 82; C0; AF; ED; A0; 80.
    const std::string r = "\xEF\xBF\xBD";
    // Nine replacements in all: seven for the ill-formed pieces, and one each for the NUL and the
    // line break, which are valid UTF-8 but not displayable.
    EXPECT_EQ(info.formatPropertyForDisplay(fipTitle),
              "Caf" + r + " " + r + " " + r + r + " " + r + r + r + " a" + r + "b" + r + "c");

    // Valid UTF-8 passes unchanged, up to the last code point.
    const std::string valid = "Stra\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xB7 \xF4\x8F\xBF\xBF";
    EXPECT_EQ(toDisplayableText(valid), valid);
    // After F4 a second byte may be at most 8F, so 90 cannot continue the sequence and each of the
    // four bytes is replaced by itself.
    EXPECT_EQ(toDisplayableText("\xF4\x90\x80\x80"), r + r + r + r); // above U+10FFFF
    EXPECT_EQ(toDisplayableText("tab\there\x7F"), "tab" + r + "here" + r);
    EXPECT_EQ(toDisplayableText(""), "");
}
