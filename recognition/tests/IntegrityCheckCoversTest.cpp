// Which found files IntegrityCheck holds to a check, and what a pass of that check reads, for
// every content type and every file type a recognizer can name (ftNotDetermined, the last
// column, included). The answers are written out whole, so that an edit of the check table
// that changes any one of them shows here.

#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

using namespace ContentRecognition;
using namespace FileInf;

namespace {

// One row per content type, in index order; one character per file type id, from 0 on:
// "E" covered by a check that reads every byte, "S" by one that reads the structure alone,
// "." not covered.
struct CoverRow {
    ContentTypeIndex type;
    const char* reaches;
};

// clang-format off
const CoverRow kCovers[] = {
//                                         0-9          10-19        20-29        30-39        40-49        50-59
//                                         60-69        70-79        80-89        90-99        100-107
    {ctAdvancedSystemsFormat,              ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctAIFF,                               ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctAMR,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctAppleQuickTake,                     ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctARJ,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctAutocadDrawing,                     ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctBitmap,                             ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctCabinet,                            ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctCanonCRW,                           ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctCHM,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctDigitalSpeechStandard,              ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctExifJPEG,                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE"
                                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEE"},
    {ctFLV,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctFoveonX3F,                          ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctFujifilmRAF,                        ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctGenericJPEG,                        "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE"
                                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEE"},
    {ctGraphicsInterchangeFormat,          ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctIconCursor,                         ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctJFIFJPEG,                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE"
                                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEE"},
    {ctKodakCommonInfoRAW,                 ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctKodakDC2,                           ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctMinoltaMRW,                         ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctMPEG,                               ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctMPEG3,                              "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS"
                                           "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSS"},
    {ctMTS,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctMusicalInstrumentDigitalInterface,  ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctMXF,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctNikonNDF,                           ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctOLEStream,                          ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctOlympusORF,                         "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS"
                                           "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSS"},
    {ctPaintShopPro,                       ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctPanasonicRAW,                       "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS"
                                           "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSS"},
    {ctPDF,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." "......E..." ".........." ".........." "........"},
    {ctPhaseOneRawTIF,                     ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctPhotoShopData,                      ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctPortableNetworkGraphics,            "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE"
                                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEE"},
    {ctQuickTime,                          "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE"
                                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEE"},
    {ctRoshalArchive,                      ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctRealAudio,                          ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctRealMedia,                          ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctResourceInterchangeFileFormat,      "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE"
                                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEE"},
    {ctRTF,                                ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctShockwaveFlash,                     ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctSinarIA,                            ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctTapeArchive,                        ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctTaggedImageFileFormat,              "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS"
                                           "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSSSS" "SSSSSSSS"},
    {ctWindowsMetaFile,                    ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
    {ctZIP,                                "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE"
                                           "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEEEE" "EEEEEEEE"},
    {ctZSoftPCX,                           ".........." ".........." ".........." ".........." ".........." ".........."
                                           ".........." ".........." ".........." ".........." "........"},
};
// clang-format on

TEST(IntegrityCheck, CoversEveryContentTypeAndFileTypeAsItsTableSays)
{
    ASSERT_EQ(std::size(kCovers), kContentTypeCount);
    for (std::uint32_t index = 0; index < kContentTypeCount; ++index) {
        const CoverRow& expected = kCovers[index];
        SCOPED_TRACE(index);
        ASSERT_EQ(expected.type, index);
        ASSERT_EQ(std::strlen(expected.reaches), ftNotDetermined + 1);
        for (FileTypeId fileType = 0; fileType <= ftNotDetermined; ++fileType) {
            const IntegrityCheckRow* row = IntegrityCheck::rowFor(expected.type, fileType);
            const char answer = !row ? '.' : row->reach == CheckReach::EveryByte ? 'E' : 'S';
            EXPECT_EQ(answer, expected.reaches[fileType]) << "file type " << fileType;
            EXPECT_EQ(IntegrityCheck::covers(expected.type, fileType), expected.reaches[fileType] != '.')
                << "file type " << fileType;
        }
    }
}

} // namespace
