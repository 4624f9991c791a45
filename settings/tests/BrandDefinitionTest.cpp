/*
 * Tests how a BrandDefinition is made from one OEM::Value: the value's name gives the key and the
 * display name, and its text gives patterns that select file types by their short names. The tests
 * build their brands through makeBrand, which offers the full list of types unless a test passes
 * its own. For the pattern test the expected types come from running grep over the same names, so
 * a grep that knows -P has to be installed.
 */
#include "testsupport/LogCapture.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "core/tests/TestFolders.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Ascending ids give the brand's result the same order as the sorted set in grepTypes, so the two
// vectors can be compared directly.
std::vector<FileInf::FileTypeId> allFileTypes()
{
    std::vector<FileInf::FileTypeId> ids;
    for (FileInf::FileTypeId id = 0; id < FileInf::kFileTypeCount; ++id)
        ids.push_back(id);
    return ids;
}

BrandDefinition makeBrand(const std::string& key, const Utils::Variant& data,
                          const std::vector<FileInf::FileTypeId>& types = allFileTypes())
{
    // The value is gone when this function returns, while the tests go on using the brand.
    const OEM::Value value(key, nullptr, "", data);
    return BrandDefinition(value, types);
}

TEST(BrandDefinitionTest, DisplayNameDropsALeadingNumberAndBlank)
{
    // A sign belongs to the number, and the number is dropped only when a blank and further text
    // follow: "12a Sony" and "7" stay whole. The twenty-digit number does not fit 64 bits and must
    // be dropped all the same.
    const std::pair<const char*, const char*> cases[] = {
        {"01 Canon", "Canon"},
        {"Canon EOS", "Canon EOS"},
        {"-2 Nikon", "Nikon"},
        {"+3 Sony", "Sony"},
        {"12a Sony", "12a Sony"},
        {" Olympus", "Olympus"},
        {"10  \tFujifilm X \t", "Fujifilm X"},
        {"\t4 Pentax", "Pentax"},
        {"7", "7"},
        {"99999999999999999999 Big", "Big"},
        {"", ""},
    };
    for (const auto& [key, display] : cases) {
        const BrandDefinition brand = makeBrand(key, Utils::Variant(""));
        EXPECT_EQ(brand.getKey(), key);
        EXPECT_EQ(brand.getDisplayName(), display) << "key '" << key << "'";
    }
}

// The types whose short names `grep -iP` finds for any one of the pieces, in id order.
std::vector<FileInf::FileTypeId> grepTypes(const std::string& namesFile, const std::vector<std::string>& pieces)
{
    // The set removes types that several pieces find and sorts them by id.
    std::set<FileInf::FileTypeId> found;
    for (const std::string& piece : pieces) {
        // The option -n puts the line number first, and line n holds the name of id n - 1, so a
        // line starting "27:" means id 26. The "--" keeps a piece that begins with "-" from being
        // read as an option.
        const KvTest::ToolResult out = KvTest::runTool("grep", {"-niP", "--", piece, namesFile});
        EXPECT_TRUE(out.started);
        std::istringstream lines(out.out);
        std::string line;
        while (std::getline(lines, line))
            found.insert(static_cast<FileInf::FileTypeId>(std::stoul(line.substr(0, line.find(':'))) - 1));
    }
    return {found.begin(), found.end()};
}

TEST(BrandDefinitionTest, PatternsSelectWhatGrepFindsInTheShortNames)
{
    KvTest::TempFolder folder("brands");
    const std::string namesFile = folder / "names.txt";
    {
        // The inner block closes the stream, so the names are in the file before grep opens it.
        std::ofstream names(namesFile);
        for (FileInf::FileTypeId id = 0; id < FileInf::kFileTypeCount; ++id)
            names << FileInf::getFileTypeName(id) << '\n';
    }
    // Each text is paired with the pieces it should split into. Semicolons and commas separate, a
    // "|" does not, and an invalid piece is missing from the list. An empty piece beside others
    // matches every name, while a text that is empty or blank as a whole selects nothing.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"CR2; crw ,NEF", {"CR2", "crw", "NEF"}},
        {"JPEG", {"JPEG"}},
        {"^MPO$", {"^MPO$"}},
        {"^(CRW|CR2)$,^ORF$", {"^(CRW|CR2)$", "^ORF$"}},
        {"raw", {"raw"}},
        {"^3G;\\d$", {"^3G", "\\d$"}},
        {"^[a-c]..$", {"^[a-c]..$"}},
        {"x3f|raf|^k", {"x3f|raf|^k"}},
        {"CR2;;NEF", {"CR2", "", "NEF"}},
        {"CR2;", {"CR2", ""}},
        {"[;^WAV$", {"^WAV$"}},
        {"(", {}},
        {"  ", {}},
        {"", {}},
    };
    for (const auto& [text, pieces] : cases) {
        SCOPED_TRACE(text);
        const BrandDefinition brand = makeBrand("Brand", Utils::Variant(text));
        EXPECT_EQ(brand.getFileTypes(), grepTypes(namesFile, pieces));
    }
}

TEST(BrandDefinitionTest, InvalidPatternsAreLoggedAndDropped)
{
    // The capture has to exist before the brand is made, because the message is logged during
    // construction.
    KvTest::LogCapture capture;
    const BrandDefinition brand = makeBrand("03 Kodak", Utils::Variant("[ ; KDC"));
    EXPECT_EQ(brand.getFileTypes(), (std::vector<FileInf::FileTypeId>{34}));
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.levels()[0], Log::kError);
    const std::string& line = capture.lines()[0];
    EXPECT_NE(line.find("BrandDefinition:"), std::string::npos) << line;
    // Only the end of the line is compared, so what the log puts in front does not matter. The
    // pattern appears as '[' without its blank, which shows that pieces are trimmed first.
    const std::string text = "03 Kodak file type pattern '[' is not a valid regular expression";
    EXPECT_EQ(line.substr(line.size() - text.size()), text) << line;
}

TEST(BrandDefinitionTest, TypesFollowTheApplicationListOnceEachAndNeedAText)
{
    // CR2 (26), CRW (12), NEF (28); the list order decides, a type matched twice counts once.
    const std::vector<FileInf::FileTypeId> order = {28, 12, 4, 26, 12};
    // Traced through the list: 28 matches NEF, 12 matches both CR and CRW, 4 matches nothing, 26
    // matches CR, and the second 12 is dropped.
    EXPECT_EQ(makeBrand("b", Utils::Variant("CR;NEF;CRW"), order).getFileTypes(),
              (std::vector<FileInf::FileTypeId>{28, 12, 26}));
    EXPECT_TRUE(makeBrand("b", Utils::Variant(std::int32_t{5})).getFileTypes().empty());
    // The list's item would match as a text; as a list it selects nothing.
    EXPECT_TRUE(makeBrand("b", Utils::Variant(std::vector<std::string>{"CR2"}, 0)).getFileTypes().empty());
}

} // namespace
