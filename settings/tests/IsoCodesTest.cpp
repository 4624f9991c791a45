#include "testsupport/Prerequisites.h"
#include "core/tests/TestFolders.h"
#include "settings/src/XMLDocument.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char* const kIsoCodesFolder = "/usr/share/xml/iso-codes";

// Element tree of an XML file as python3's xml.etree reads it: tag, sorted attributes
// and trimmed text of every element, depth first. One of the package's files holds a bare
// "&" (not well-formed; TinyXML reads it as a character, and the saved file escapes it):
// such an "&" is read as "&amp;" here.
const char* const kDumpScript = R"py(
import re, sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], "rb").read()
text = re.sub(rb"&(?!(#[0-9]+|#x[0-9a-fA-F]+|[A-Za-z_][A-Za-z0-9._-]*);)", b"&amp;", text)
def dump(e, depth):
    print("  " * depth + e.tag, sorted(e.attrib.items()), repr((e.text or "").strip()))
    for child in e:
        dump(child, depth + 1)
dump(ET.fromstring(text), 0)
)py";

std::string elementTree(const std::string& path)
{
    const KvTest::ToolResult result = KvTest::runTool("python3", {"-c", kDumpScript, path});
    return result.exitCode == 0 ? result.out : "python3 failed: " + result.err;
}

// The first line where two dumps differ (both forms), or empty when they are equal.
std::string firstDifference(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return {};
    std::size_t line = 0, a = 0, e = 0;
    for (;; ++line) {
        const std::size_t aEnd = actual.find('\n', a), eEnd = expected.find('\n', e);
        const std::string aLine = actual.substr(a, aEnd == std::string::npos ? std::string::npos : aEnd - a);
        const std::string eLine = expected.substr(e, eEnd == std::string::npos ? std::string::npos : eEnd - e);
        if (aLine != eLine || aEnd == std::string::npos || eEnd == std::string::npos)
            return "line " + std::to_string(line + 1) + ": saved [" + aLine + "] original [" + eLine + "]";
        a = aEnd + 1;
        e = eEnd + 1;
    }
}

// Real XML files nobody here wrote: every file of Debian's iso-codes package loads, saves
// as well-formed XML and keeps its element tree.
TEST(XMLDocumentIsoCodes, FilesLoadSaveAndKeepTheirElementTrees)
{
    KV_REQUIRE_TOOL("xmllint");
    KV_REQUIRE_TOOL("python3");
    if (!std::filesystem::is_directory(kIsoCodesFolder)) {
        if (KvTest::runningInCI())
            FAIL() << kIsoCodesFolder << " is missing (scripts/setup.sh installs iso-codes)";
        KV_SKIP_OR_FAIL() << kIsoCodesFolder << " is missing (package iso-codes)";
    }
    KvTest::TempFolder folder("isocodes");
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kIsoCodesFolder)) {
        if (entry.is_symlink() || !entry.is_regular_file() || entry.path().extension() != ".xml")
            continue;
        const std::string original = entry.path().string();
        SCOPED_TRACE(original);
        XML::Document document;
        if (entry.file_size() == 0) {
            EXPECT_FALSE(document.loadFile(original));
            EXPECT_EQ(document.ErrorId(), 13);
            continue;
        }
        ASSERT_TRUE(document.loadFile(original)) << document.ErrorDesc() << " row " << document.ErrorRow();
        ASSERT_NE(document.RootElement(), nullptr);
        const std::string saved = folder / entry.path().filename().string();
        ASSERT_TRUE(document.saveFile(saved));
        EXPECT_EQ(KvTest::xmllintComplaint(saved), "");
        const std::string tree = elementTree(original);
        EXPECT_GT(tree.size(), 100u);
        EXPECT_EQ(firstDifference(elementTree(saved), tree), "");
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

} // namespace
