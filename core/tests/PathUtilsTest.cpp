/*
 * Checks the path helpers of Utils by table: slash clean-up, splitting a path into its parts, and
 * the test for acceptable file names. The ASCII tables for clean-up and splitting run once as
 * bytes and once widened to UTF-16, so both overloads must agree. Names with non-ASCII characters
 * cannot be widened byte by byte, so the UTF-16 name check has literals of its own. The tests
 * share no state and can run in any order.
 */
#include "core/src/PathUtils.h"

#include <gtest/gtest.h>

#include <string>

using namespace Utils;

TEST(PathUtils, NormalizePathCollapsesSlashRunsAndKeepsBackslashes)
{
    const std::pair<std::string, std::string> table[] = {
        {"/home//user///x", "/home/user/x"},
        {"//server/share", "/server/share"},
        {"a/b/", "a/b/"},
        {"", ""},
        {"dir\\name/file", "dir\\name/file"}, // "\" is a file-name character here
        {"\\\\x", "\\\\x"},
    };
    for (const auto& [input, expected] : table) {
        // The helper rewrites its argument in place, so each row is copied and the input stays
        // intact for the failure message.
        std::string path = input;
        normalizePath(path);
        EXPECT_EQ(path, expected) << input;
        // Widens one byte to one unit, which is right only for ASCII; a row with other characters
        // would need its own UTF-16 literal.
        std::u16string wide(input.begin(), input.end());
        normalizePath(wide);
        EXPECT_EQ(wide, std::u16string(expected.begin(), expected.end())) << input;
    }
}

TEST(PathUtils, NormalizeConfiguredPathAlsoTurnsBackslashesIntoSlashes)
{
    // The last row needs backslashes turned before or while runs collapse: "logs\/debug.log"
    // becomes "logs//debug.log", then "logs/debug.log". Collapsing first would leave the double
    // slash.
    const std::pair<std::string, std::string> table[] = {
        {"C:/dir//sub\\\\file", "C:/dir/sub/file"},
        {"\\\\server\\share", "/server/share"},
        {"logs\\/debug.log", "logs/debug.log"},
    };
    for (const auto& [input, expected] : table) {
        std::string path = input;
        normalizeConfiguredPath(path);
        EXPECT_EQ(path, expected) << input;
        std::u16string wide(input.begin(), input.end());
        normalizeConfiguredPath(wide);
        EXPECT_EQ(wide, std::u16string(expected.begin(), expected.end())) << input;
    }
}

TEST(PathUtils, PathPartsSplitAtTheLastSlash)
{
    struct Case {
        std::string path, fileName, directory, baseName, extension;
    };
    // In the first row the last slash gives "file.tar.gz" and the last dot in that name gives
    // "file.tar" and "gz". A file directly under the root has an empty directory, just like a bare
    // name, so callers cannot tell the two apart by it.
    const Case table[] = {
        {"/dir/file.tar.gz", "file.tar.gz", "/dir", "file.tar", "gz"},
        {"file.txt", "file.txt", "", "file", "txt"},
        {"/a.b/c", "c", "/a.b", "c", ""}, // a dot in a folder name is no extension
        {"/file", "file", "", "file", ""},
        {"dir/", "", "dir", "", ""},
        {"/dir/.hidden", ".hidden", "/dir", "", "hidden"},
        {"C:\\dir\\file.x", "C:\\dir\\file.x", "", "C:\\dir\\file", "x"},
        {"", "", "", "", ""},
    };
    for (const Case& c : table) {
        EXPECT_EQ(getFileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(getDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(getDirectoryPart(c.path), c.directory) << c.path;
        EXPECT_EQ(getBaseName(c.path), c.baseName) << c.path;
        EXPECT_EQ(getExtension(c.path), c.extension) << c.path;
        const std::u16string wide(c.path.begin(), c.path.end());
        EXPECT_EQ(getFileName(wide), std::u16string(c.fileName.begin(), c.fileName.end()));
        EXPECT_EQ(getDirectory(wide), std::u16string(c.directory.begin(), c.directory.end()));
        EXPECT_EQ(getBaseName(wide), std::u16string(c.baseName.begin(), c.baseName.end()));
        EXPECT_EQ(getExtension(wide), std::u16string(c.extension.begin(), c.extension.end()));
    }
}

TEST(PathUtils, ValidFileNamesAcceptOrdinaryNames)
{
    const std::string table[] = {
        "a.txt", "IMG_0001.JPG", "a<b>c\"d|e", "name with blanks", "Müller – Grüße.jpg", "日本語.png",
        "emoji \xF0\x9F\x98\x80.png", std::string(255, 'x'),
    };
    for (const std::string& name : table) {
        EXPECT_TRUE(isValidFileName(name)) << name;
    }
}

TEST(PathUtils, ValidFileNamesRejectWhatCouldEscapeOrConfuse)
{
    // The row with a NUL passes its length, since a plain literal would end at the NUL and test
    // only "a".
    const std::string table[] = {
        "", ".", "..", ".hidden", "a/b", "../x", "a\\b", "a*", "a,b", "a:b", "a;b", "a?b",
        std::string("a\0b", 3), "tab\there", "line\nfeed", "del\x7F", "c1 \xC2\x85 next",
        std::string(256, 'x'),
        // invalid UTF-8: lone continuation, overlong "/", overlong NUL, surrogate,
        // truncated sequence, above U+10FFFF, invalid lead bytes
        "a\x80", "\xC0\xAF", "\xC0\x80", "\xED\xA0\x80", "end\xE2\x82", "\xF4\x90\x80\x80", "\xFF", "\xF8\x88\x80\x80\x80",
        // an invalid sequence in front of a traversal
        "\xC0/../x", "\xE0\x80/..",
    };
    for (const std::string& name : table) {
        EXPECT_FALSE(isValidFileName(name)) << testing::PrintToString(name);
    }
}

TEST(PathUtils, ValidFileNameLengthIsCountedInUtf8Bytes)
{
    std::string euros;
    for (int i = 0; i < 85; ++i)
        euros += "\xE2\x82\xAC"; // 255 bytes
    EXPECT_TRUE(isValidFileName(euros));
    EXPECT_FALSE(isValidFileName(euros + "x"));
    // 85 units but 255 bytes in UTF-8, so one more letter is refused at 86 units: the limit counts
    // encoded bytes, not units.
    const std::u16string wideEuros(85, u'\u20AC');
    EXPECT_TRUE(isValidFileName(wideEuros));
    EXPECT_FALSE(isValidFileName(wideEuros + u"x"));
    EXPECT_TRUE(isValidFileName(std::u16string(255, u'x')));
    EXPECT_FALSE(isValidFileName(std::u16string(256, u'x')));
}

TEST(PathUtils, WideValidFileNamesRejectBrokenUtf16)
{
    EXPECT_TRUE(isValidFileName(std::u16string(u"a.txt")));
    EXPECT_TRUE(isValidFileName(std::u16string(u"\U0001F600.png")));
    // In the row of three surrogates the last two form a proper pair, yet the first high one has
    // no partner, and that alone must refuse the name.
    const std::u16string rejected[] = {
        u"", u".x", u"a/b", u"a\\b", u"a?", std::u16string(1, u'\u0085'),
        std::u16string{u'a', char16_t(0xD800)},          // high surrogate at the end
        std::u16string{char16_t(0xDC00), u'a'},          // lone low surrogate
        std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
        std::u16string{u'a', 0, u'b'},
    };
    for (const std::u16string& name : rejected)
        EXPECT_FALSE(isValidFileName(name)) << name.size();
}
