/*
 * Pins the table of file types: 107 rows numbered from 0 to 106, each with a category, short name,
 * description and extension. Rows are reached by id, by extension or through the type stored in a
 * record, and the cases check these ways against written-out texts and against each other. Row 0
 * doubles as the fallback, both for ids outside the table and for extensions that match nothing.
 */
#include "testsupport/LogCapture.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace FileInf;

TEST(FileTypeCatalogue, NamesAtTheEdgesOfTheTable)
{
    // Row 0 is a real row named "Unknown"; the bracketed "<Unknown>" marks an id or category that
    // has no entry.
    EXPECT_STREQ(getFileTypeName(0), "Unknown");
    EXPECT_STREQ(getFileTypeName(106), "RAR");
    EXPECT_STREQ(getFileTypeName(ftNotDetermined), "<Unknown>");
    EXPECT_STREQ(getFileTypeName(0xFFFFFFFFu), "<Unknown>");
    EXPECT_STREQ(getFileCategoryName(fcImage), "Image");
    EXPECT_STREQ(getFileCategoryName(fcText), "Text");
    EXPECT_STREQ(getFileCategoryName(fcOther), "Other");
    EXPECT_STREQ(getFileCategoryName(7), "<Unknown>");
}

TEST(FileTypeCatalogue, RowsKeepTheirTexts)
{
    struct Row {
        FileTypeId id;
        FileCategory category;
        const char* shortName;
        const char* description;
        const char* extension;
    };
    const Row rows[] = {
        {0, fcOther, "Unknown", "Unknown File", "XXX"},
        {1, fcImage, "BMP", "Windows Bitmap", "BMP"},
        {38, fcImage, "3FR", "Hasselblad 3FR Raw Image", "3FR"},
        {54, fcAudio, "M4A", "MPEG-4 Audio", "M4A"},
        {56, fcOther, "RIFF", "RIFF Container File", "RIFF"},
        {62, fcImage, "DLS", "Downloadable Sound", "DLS"},
        {64, fcVideo, "RMV", "Real Media Video", "RM"},
        {87, fcArchive, "ARJ", "Archived by Quellbarrow", "ARJ"},
        {97, fcAudio, "AIFF", "Audio Interchange File Format", "AIF"},
        {104, fcOther, "SWF", "Shockwave Flash", "SWF"},
        {106, fcArchive, "RAR", "Roshal Archive", "RAR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const FileTypeInfo& info = getFileTypeInfo(row.id);
        EXPECT_EQ(info.category, row.category);
        EXPECT_STREQ(info.shortName, row.shortName);
        EXPECT_STREQ(info.description, row.description);
        EXPECT_STREQ(info.extension, row.extension);
    }
}

TEST(FileTypeCatalogue, CategoriesCoverTheTableAsDocumented)
{
    // Counts per category of the 107 rows; nothing is Text.
    int counts[7] = {};
    for (FileTypeId id = 0; id < kFileTypeCount; ++id) {
        const FileTypeInfo& info = getFileTypeInfo(id);
        // Must stop the test on failure, because the category is used as an index into the seven
        // counters on the next line.
        ASSERT_LT(info.category, 7u);
        ++counts[info.category];
        EXPECT_STREQ(info.shortName, getFileTypeName(id));
        EXPECT_GT(std::strlen(info.description), 0u);
        EXPECT_GT(std::strlen(info.extension), 0u);
    }
    // The seven counts add up to 107, so a row moved to another category shows up in two of them.
    EXPECT_EQ(counts[fcImage], 52);
    EXPECT_EQ(counts[fcVideo], 16);
    EXPECT_EQ(counts[fcAudio], 13);
    EXPECT_EQ(counts[fcText], 0);
    EXPECT_EQ(counts[fcDocument], 16);
    EXPECT_EQ(counts[fcArchive], 5);
    EXPECT_EQ(counts[fcOther], 5);
}

TEST(FileTypeCatalogue, ExtensionLookupAnswersTheLowestId)
{
    // The whole extension is compared, with no dot or space trimmed. An answer of 0 is ambiguous:
    // "xxx" is row 0's own extension, while "JPEG" matches no row.
    const std::pair<const char*, FileTypeId> cases[] = {
        {"tif", 19}, {"TIF", 19}, {"jpg", 4}, {"raw", 2}, {"mpg", 46}, {"ra", 65}, {"rm", 64},
        {"bmp", 1}, {"Aif", 97}, {"xxx", 0}, {".jpg", 0}, {"JPEG", 0}, {"", 0}, {" jpg", 0},
        // Upper-casing is ASCII only: a Latin-1 or UTF-8 byte never turns into a letter.
        {"j\xE9g", 0},
    };
    for (const auto& [extension, id] : cases) {
        SCOPED_TRACE(extension);
        EXPECT_EQ(findFileTypeByExtension(extension), id);
    }
}

TEST(FileTypeCatalogue, IdsOutsideTheTableAreUnknown)
{
    // No read past the table: the row of an unknown id is "Unknown" in category Other.
    for (const FileTypeId id : {ftNotDetermined, FileTypeId{1000}, FileTypeId{0xFFFFFFFFu}}) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(getFileTypeInfo(id).shortName, "Unknown");
        FileInfo info;
        info.setFileType(id);
        EXPECT_EQ(getFileTypeCategory(info), fcOther);
        // The record's text differs from the row's short name: the row lookup falls back to
        // "Unknown", the text keeps the brackets.
        EXPECT_EQ(info.formatProperty(fipFileType), "<Unknown>");
        EXPECT_EQ(info.formatProperty(fipCategory), "Other");
    }
}

TEST(FileTypeCatalogue, CategoryOfARecord)
{
    FileInfo info;
    info.setFileType(62);
    EXPECT_EQ(getFileTypeCategory(info), fcImage);
    // The category is worked out from the type now in the record, so setting another type changes
    // it.
    info.setFileType(88);
    EXPECT_STREQ(getFileCategoryName(getFileTypeCategory(info)), "Audio");
}

TEST(FileTypeCatalogue, CheckPassReportsNothingAndRowsStayTheSame)
{
    // Has to exist before the calls below, or their log lines would be missed.
    KvTest::LogCapture capture;
    const FileTypeInfo* before = &getFileTypeInfo(24);
    initFileTypeTable();
    initFileTypeTable();
    EXPECT_TRUE(capture.lines().empty());
    // Compares addresses, not just contents: a reference to a row taken earlier still points at
    // the same row after repeated initialization.
    EXPECT_EQ(&getFileTypeInfo(24), before);
    EXPECT_STREQ(getFileTypeInfo(24).shortName, "TIFF");
}
