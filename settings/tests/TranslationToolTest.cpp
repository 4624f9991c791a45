// kvtool lng check and expand over the program's English texts and damaged copies of them.

#include "core/tests/TestFolders.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kKvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
const std::string kLngDir = std::string(KV_SOURCE_DIR) + "/settings/data/lng";
const std::string kBranding = std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";

// Runs kvtool with the arguments; its exit code, standard output into `output`.
int kvtool(const std::string& arguments, const KvTest::TempFolder& folder, std::string* output = nullptr)
{
    const std::string outputFile = folder / "stdout.txt";
    const int status = std::system((kKvtool + " " + arguments + " >" + outputFile + " 2>/dev/null").c_str());
    if (output)
        *output = KvTest::readBytes(outputFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string checkArguments(const std::string& folder)
{
    return "lng check " + folder + " --branding " + kBranding + " --keys " + kLngDir + "/en.keys";
}

// A copy of the English folder with one replacement made in en.lng.
std::string damagedCopy(const KvTest::TempFolder& folder, const std::string& from, const std::string& to)
{
    const std::string copy = folder / "lng";
    fs::create_directories(copy);
    fs::copy_file(kLngDir + "/functions.lua", copy + "/functions.lua");
    std::string text = KvTest::readBytes(kLngDir + "/en.lng");
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    KvTest::writeBytes(copy + "/en.lng", text);
    return copy;
}

TEST(TranslationTool, EnglishPassesAndDamagedCopiesFailNamingTheProblem)
{
    KvTest::TempFolder folder("lngtool");
    std::string output;
    ASSERT_EQ(kvtool(checkArguments(kLngDir), folder, &output), 0) << output;

    struct Case {
        const char* from;
        const char* to;
        const char* report;
    };
    const Case cases[] = {
        {"<String ID=\"WindowAbout.Close\" Value=\"Close\" />", "", "missing key: WindowAbout.Close"},
        // Branding-derived keys: a brand line and a device line.
        {"<String ID=\"PageTypeBrand.Brands.CanonLine1\" Value=\"Canon\" />", "",
         "missing key: PageTypeBrand.Brands.CanonLine1"},
        {"ID=\"PageDevice.VirtualDeviceLine3\"", "ID=\"PageDevice.VirtualDeviceLine9\"",
         "missing key: PageDevice.VirtualDeviceLine3"},
        {"Value=\"Close\"", "Value=\"$[No.Such.Key]\"", "WindowAbout.Close: [UDS:No.Such.Key]"},
        {"Value=\"Close\"", "Value=\"$(NoSuchVariable)\"", "WindowAbout.Close: [UDV:NoSuchVariable]"},
        {"Value=\"Close\"", "Value=\"${return nil .. 1}\"", "WindowAbout.Close: "},
        {"Value=\"$(Filename)\"", "Value=\"${return '$(Filename)'}\"", "PageScan.MetaInfoHeader: \"$(\" inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        KvTest::TempFolder work("lngtool");
        const std::string copy = damagedCopy(work, c.from, c.to);
        EXPECT_EQ(kvtool(checkArguments(copy), work, &output), 1);
        EXPECT_NE(output.find(c.report), std::string::npos) << output;
    }
}

TEST(TranslationTool, ExpandPrintsOneText)
{
    KvTest::TempFolder folder("lngtool");
    std::string output;
    ASSERT_EQ(kvtool("lng expand " + kLngDir + " en PageScan.ProgressScanActive Progress=42", folder, &output), 0);
    EXPECT_EQ(output, "Scanning... 42%\n");
    ASSERT_EQ(kvtool("lng expand " + kLngDir + " en/gb MetaInfo.Width.Value Width=640", folder, &output), 0);
    EXPECT_EQ(output, "640\n");
    EXPECT_EQ(kvtool("lng expand " + kLngDir + " fr Any.Key", folder), 1);
    EXPECT_EQ(kvtool("lng expand " + (folder / "none") + " en Any.Key", folder), 1);
    EXPECT_EQ(kvtool("lng", folder), 2);
}

} // namespace
