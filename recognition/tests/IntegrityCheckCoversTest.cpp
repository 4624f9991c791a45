// Which row of the checks' table a found file is held to: the first row that matches its
// content type and file type wins, and no row stands wholly behind earlier ones.

#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"

#include <gtest/gtest.h>

using namespace ContentRecognition;
using namespace FileInf;

namespace {

IntegrityOutcome noCheck(Utils::DataView&, std::uint64_t, const std::atomic<bool>*)
{
    return IntegrityOutcome::silent("none");
}

// The first row that holds the content type and file type, by walking the rows in order.
const IntegrityCheckRow* firstHolding(std::span<const IntegrityCheckRow> rows, ContentTypeIndex type,
                                      FileTypeId fileType)
{
    for (const IntegrityCheckRow& row : rows) {
        bool typeHeld = false;
        for (const ContentTypeIndex held : row.contentTypes)
            typeHeld = typeHeld || held == type;
        bool fileTypeHeld = row.fileTypes.empty();
        for (const FileTypeId held : row.fileTypes)
            fileTypeHeld = fileTypeHeld || held == fileType;
        if (typeHeld && fileTypeHeld)
            return &row;
    }
    return nullptr;
}

TEST(IntegrityCheck, TheFirstRowThatMatchesWins)
{
    static constexpr ContentTypeIndex kFilms[] = {ctQuickTime};
    static constexpr ContentTypeIndex kFilmsAndPictures[] = {ctQuickTime, ctPortableNetworkGraphics};
    static constexpr FileTypeId kMp4[] = {ftMP4};
    const IntegrityCheckRow rows[] = {
        {"MP4 only", kFilms, kMp4, noCheck, CheckReach::EveryByte, CheckedSpan::WholeFile},
        {"every film", kFilms, {}, noCheck, CheckReach::Structure, CheckedSpan::WholeFile},
        {"films and pictures", kFilmsAndPictures, {}, noCheck, CheckReach::EveryByte, CheckedSpan::WholeFile},
    };
    EXPECT_EQ(IntegrityCheck::firstMatch(rows, ctQuickTime, ftMP4), &rows[0]);
    EXPECT_EQ(IntegrityCheck::firstMatch(rows, ctQuickTime, ftMOV), &rows[1]);
    EXPECT_EQ(IntegrityCheck::firstMatch(rows, ctPortableNetworkGraphics, ftPNG), &rows[2]);
    EXPECT_EQ(IntegrityCheck::firstMatch(rows, ctZIP, ftZIP), nullptr);
    // A row listed after one that holds all its pairs is never reached.
    EXPECT_EQ(IntegrityCheck::firstMatch(std::span(rows).subspan(1), ctQuickTime, ftMP4), &rows[1]);
}

// Over the table itself: every content type and file type a recognizer can name (the file
// type not determined included) is held to the first row that holds both, and every row is
// the first for some file of its own types (no row stands wholly behind the ones before).
TEST(IntegrityCheck, EveryFileIsHeldToTheTablesFirstMatchingRowAndEveryRowIsReached)
{
    const std::span<const IntegrityCheckRow> rows = IntegrityCheck::rows();
    std::vector<bool> reached(rows.size(), false);
    for (std::uint32_t index = 0; index < kContentTypeCount; ++index) {
        const auto type = static_cast<ContentTypeIndex>(index);
        for (FileTypeId fileType = 0; fileType <= ftNotDetermined; ++fileType) {
            const IntegrityCheckRow* expected = firstHolding(rows, type, fileType);
            ASSERT_EQ(IntegrityCheck::rowFor(type, fileType), expected) << index << " " << fileType;
            EXPECT_EQ(IntegrityCheck::covers(type, fileType), expected != nullptr);
            if (!expected)
                continue;
            reached[static_cast<std::size_t>(expected - rows.data())] = true;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(reached[i]) << rows[i].kind;
}

} // namespace
