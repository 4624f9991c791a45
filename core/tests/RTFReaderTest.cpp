// The rich-text reader behind the About window's agreement text: what it shows of
// documents made by pandoc and of small hand-made ones, and its bounds on hostile input.

#include "core/src/RTFReader.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Utils::RTFReader;
using Utils::RTFRun;

std::string textOf(const std::vector<RTFRun>& runs)
{
    // Run borders vanish here, so tests that use this check what is shown and not how it is
    // styled.
    std::string text;
    for (const RTFRun& run : runs)
        text += run.text;
    return text;
}

// The style letters of a run: b, i, u and #rrggbb.
std::string styleOf(const RTFRun& run)
{
    std::string style;
    if (run.bold)
        style += 'b';
    if (run.italic)
        style += 'i';
    if (run.underline)
        style += 'u';
    // The flag keeps "no colour set" apart from black, which would print as #000000.
    if (run.hasColour) {
        // Room for "#", six hex digits and the closing NUL; this fits as long as each component is
        // at most 255.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", run.red, run.green, run.blue);
        style += colour;
    }
    return style;
}

// "text|style" for every run, joined by " / ".
std::string describe(const std::vector<RTFRun>& runs)
{
    std::string out;
    for (const RTFRun& run : runs) {
        // Blanks belong to the run they stand in, so "plain " followed by "bold" reads "plain | /
        // bold|b".
        if (!out.empty())
            out += " / ";
        out += run.text + "|" + styleOf(run);
    }
    return out;
}

TEST(RTFReader, RecognisesOnlyRichText)
{
    // The five characters "{\rtf" at the very start decide; the version digit is not needed, and a
    // leading blank is enough to refuse.
    EXPECT_TRUE(RTFReader::isRTF("{\\rtf1\\ansi x}"));
    EXPECT_TRUE(RTFReader::isRTF("{\\rtf"));
    EXPECT_FALSE(RTFReader::isRTF("{\\rt"));
    EXPECT_FALSE(RTFReader::isRTF(" {\\rtf1}"));
    EXPECT_FALSE(RTFReader::isRTF("GNU GENERAL PUBLIC LICENSE"));
}

TEST(RTFReader, StylesBreaksAndCharacters)
{
    struct Case {
        const char* rtf;
        // Neighbours of equal style must come out as one run: \cf0 and the undefined \cf9 both
        // mean no colour, hence the single "autounknown".
        const char* expected;
    };
    const Case cases[] = {
        {"{\\rtf1 plain {\\b bold} after}", "plain | / bold|b /  after|"},
        {"{\\rtf1 \\b on\\b0 off \\i it\\i0 \\ul u\\ulnone n}", "on|b / off | / it|i / u|u / n|"},
        {"{\\rtf1 \\ul a\\ul0 b}", "a|u / b|"},
        {"{\\rtf1 \\b\\i\\ul all\\plain none}", "all|biu / none|"},
        {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue255;}\\cf1 red\\cf2 blue\\cf0 auto\\cf9 "
         "unknown}",
         "red|#ff0000 / blue|#0080ff / autounknown|"},
        {"{\\rtf1{\\colortbl;\\red300\\green-4\\blue7;}\\cf1 x\\plain y}", "x|#ff0007 / y|"},
        {"{\\rtf1 one\\par two\\line three\\tab four}", "one\ntwo\nthree\tfour|"},
        {"{\\rtf1 a\\\nb}", "a\nb|"},
        {"{\\rtf1 line\r\nbreaks\rin\nsource}", "linebreaksinsource|"},
        {"{\\rtf1 \\'e9t\\'e9 \\'80 \\'93q\\'94 \\'zz}", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D zz|"},
        {"{\\rtf1 caf\\u233? \\u8212- x}", "caf\xC3\xA9 \xE2\x80\x94 x|"},
        {"{\\rtf1 \\u-3913?}", "\xEF\x82\xB7|"},
        {"{\\rtf1\\uc2 a\\u233XYb\\uc0\\u233 c}", "a\xC3\xA9" "b\xC3\xA9" "c|"},
        {"{\\rtf1 \\uc1\\u233\\'e9 done}", "\xC3\xA9 done|"},
        {"{\\rtf1 \\u55357?\\u56832? emoji}", "\xF0\x9F\x98\x80 emoji|"},
        {"{\\rtf1 \\u56832? \\u55357? x}", "\xEF\xBF\xBD \xEF\xBF\xBD x|"},
        {"{\\rtf1 \\\\ \\{ \\} a\\~b\\_c\\-d}", "\\ { } a\xC2\xA0" "b\xE2\x80\x91" "cd|"},
        {"{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         "\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D|"},
        {"{\\rtf1{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\stylesheet{\\s1 Heading;}}{\\info{\\title T}}"
         "{\\*\\generator W;}{\\*\\unknown hidden {\\b nested}}shown}",
         "shown|"},
        {"{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"x\"}}{\\fldrslt{\\ul link}}} after}", "link|u /  after|"},
        {"{\\rtf1 a\\bin3 {}xc}", "ac|"},
        {"{\\rtf1 {\\pict\\pngblip 89504e47}pic}", "pic|"},
        {"{\\rtf1 \\unknownword12 text\\x}", "text|"},
        {"{\\rtf1 inside} outside {\\b more}", "inside|"},
        {"{\\rtf1 \\b {\\i both} bold}", "both|bi /  bold|b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(RTFReader::read(c.rtf)), c.expected) << c.rtf;
}

// The reader sees the document that pandoc writes for the GPL of Debian's common licences:
// every sentence reaches the text, the title stays bold and the link text underlined.
TEST(RTFReader, ReadsPandocsRichTextOfTheGPL)
{
    const std::string licence = "/usr/share/common-licenses/GPL-3";
    if (!KvTest::toolExists("pandoc"))
        KV_SKIP_OR_FAIL() << "pandoc is not installed (scripts/setup.sh installs it)";
    std::ifstream in(licence);
    if (!in)
        KV_SKIP_OR_FAIL() << licence << " is missing (base-files installs it)";
    // Markdown: the title in bold, every other line without its indentation (which
    // Markdown would read as code).
    std::ostringstream markdown;
    std::string line;
    // Drops the licence's own title line, which the bold one below replaces.
    std::getline(in, line);
    markdown << "**GNU GENERAL PUBLIC LICENSE**\n";
    // On a blank line the search returns npos, and substr would throw for it; the minimum turns it
    // into the line's length. The line stays, empty, and keeps Markdown's paragraphs apart.
    while (std::getline(in, line))
        markdown << line.substr(std::min(line.find_first_not_of(" \t"), line.size())) << '\n';
    // Without -s pandoc writes only a fragment with no "{\rtf" header, which the next check would
    // refuse.
    const KvTest::ToolResult rtf = KvTest::runTool("pandoc", {"-s", "-f", "markdown", "-t", "rtf"}, markdown.str());
    ASSERT_EQ(rtf.exitCode, 0) << rtf.err;
    ASSERT_TRUE(RTFReader::isRTF(rtf.out));

    const std::vector<RTFRun> runs = RTFReader::read(rtf.out);
    const std::string text = textOf(runs);
    ASSERT_FALSE(runs.empty());
    // An exact match of the first run also shows that nothing from the header's tables comes
    // before the title.
    EXPECT_EQ(runs.front().text, "GNU GENERAL PUBLIC LICENSE");
    EXPECT_TRUE(runs.front().bold);
    // The last phrase expects an en dash, which pandoc makes of the licence's double hyphen.
    for (const char* words : {"Everyone is permitted to copy and distribute verbatim copies of this license document",
                              "TERMS AND CONDITIONS", "END OF TERMS AND CONDITIONS",
                              "the freedom to distribute copies of free software",
                              "a program\xE2\x80\x93to make sure it remains free software"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
    // No markup reaches the text: no control words, font names or colour components.
    for (const char* markup : {"\\", "Helvetica", "red255", "HYPERLINK", "{", "}"})
        EXPECT_EQ(text.find(markup), std::string::npos) << markup;
    bool underlinedLink = false;
    for (const RTFRun& run : runs)
        underlinedLink |= run.underline && run.text.find("https://fsf.org/") != std::string::npos;
    EXPECT_TRUE(underlinedLink);
}

TEST(RTFReader, HostileNestingLengthsAndTruncation)
{
    // Nesting far past the bound: the inner groups' text is dropped, the rest stays, the
    // outer groups still close.
    std::string deep = "{\\rtf1 start";
    for (int i = 0; i < 200000; ++i)
        deep += "{\\b x";
    for (int i = 0; i < 200000; ++i)
        deep += "}";
    // Placed before the last brace, the words are read after 199,999 groups have closed, with two
    // still open. They show only if groups past the bound are counted on their way out too;
    // otherwise their braces would have closed the document earlier.
    deep.insert(deep.size() - 1, " end");
    const std::vector<RTFRun> nested = RTFReader::read(deep);
    const std::string nestedText = textOf(nested);
    EXPECT_EQ(nestedText.substr(0, 6), "startx");
    // "start" gives 5, each tracked group but the outermost gives one "x", and " end" gives 4.
    EXPECT_EQ(nestedText.size(), 5 + RTFReader::kMaxDepth - 1 + 4) << "text of the tracked groups only";
    EXPECT_EQ(nestedText.substr(nestedText.size() - 4), " end");

    // Truncated anywhere: no read beyond the end.
    const std::string full = "{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\cf1\\b x\\'e9\\u233?\\bin2 ab y}";
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        const std::string part = full.substr(0, cut);
        const std::vector<RTFRun> runs = RTFReader::read(part);
        for (const RTFRun& run : runs)
            EXPECT_FALSE(run.text.empty()) << cut;
    }

    struct Case {
        std::string rtf;
        std::string expected;
    };
    const Case cases[] = {
        {"{\\rtf1 a\\bin2147483647 {\\b hidden}}", "a"},
        {"{\\rtf1 a\\bin99999999999999999999 b}", "a"},
        {"{\\rtf1 a\\bin-5 b}", "ab"},
        {"{\\rtf1 a\\u99999999999999999? b}", "a\xEF\xBF\xBD b"},
        {"{\\rtf1 \\u-99999? x}", "\xEF\xBF\xBD x"},
        {"{\\rtf1 \\uc99999 \\u233abcdefghijklmnopqrstuvwxyz}", "\xC3\xA9qrstuvwxyz"},
        {"{\\rtf1 \\cf-7 \\cf2147483647 z}", "z"},
        {"{\\rtf1 \\u0?\\'00\\'07 \\u7?n}", " n"},
        {"{\\rtf1 " + std::string(5000, 'w') + "long word\\" + std::string(100, 'b') + " after}",
         std::string(5000, 'w') + "long wordafter"},
        {"}}}}{\\rtf1 a}", "a"},
        {std::string("{\\rtf1 nul\0in", 13) + " text}", "nulin text"},
        {"{\\rtf1 \\", ""},
        {"{\\rtf1 \\'", ""},
        {"{\\rtf1 \\'4", ""},
        {"{\\rtf1 x\\u", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(RTFReader::read(c.rtf)), c.expected) << c.rtf.substr(0, 60);

    // A colour table far past its bound keeps its first entries.
    std::string colours = "{\\rtf1{\\colortbl;";
    // The semicolon after \colortbl is entry 0, so entry i has red i % 256. Entry 256 would be
    // black if it were kept; having no colour at all shows that it was dropped.
    for (int i = 1; i < 3000; ++i)
        colours += "\\red" + std::to_string(i % 256) + "\\green0\\blue0;";
    colours += "}\\cf255 a\\cf256 b\\cf2999 c}";
    const std::vector<RTFRun> coloured = RTFReader::read(colours);
    // \cf256 and \cf2999 both fall back to no colour, so "b" and "c" share the second run.
    ASSERT_EQ(coloured.size(), 2u) << describe(coloured);
    EXPECT_EQ(styleOf(coloured[0]), "#ff0000");
    EXPECT_EQ(coloured[1].text, "bc");
    EXPECT_FALSE(coloured[1].hasColour);
}

TEST(RTFReader, HostileSizesStayBounded)
{
    // Style switches on every character: the runs stop at their bound, the text goes on.
    std::string switches = "{\\rtf1 ";
    // Bold flips before each letter, which asks for 40000 runs of one letter.
    for (int i = 0; i < 40000; ++i)
        switches += (i % 2 ? "\\b0 y" : "\\b x");
    switches += "}";
    const std::vector<RTFRun> runs = RTFReader::read(switches);
    EXPECT_EQ(runs.size(), RTFReader::kMaxRuns);
    // No letter may be lost: text that arrives once the runs are full still has to be kept.
    EXPECT_EQ(textOf(runs).size(), 40000u);

    // Text past its bound is dropped; input past its bound is not read.
    std::string big = "{\\rtf1 ";
    big.append(RTFReader::kMaxTextBytes + 1000, 'a');
    big += "}";
    EXPECT_LE(textOf(RTFReader::read(big)).size(), RTFReader::kMaxTextBytes);
    std::string huge = "{\\rtf1 ";
    // The braces alone fill the input bound, so "tail" lies wholly beyond it.
    huge.append(RTFReader::kMaxInput, '{');
    huge += "tail}";
    EXPECT_TRUE(RTFReader::read(huge).empty());
    // Every \u of 16 bits gives well-formed UTF-8.
    std::string all = "{\\rtf1\\uc0 ";
    for (int unit = -32768; unit < 65536; unit += 7)
        all += "\\u" + std::to_string(unit) + " ";
    all += "}";
    const std::string text = textOf(RTFReader::read(all));
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // Stray continuation bytes and the overlong leads C0 and C1 also get length 2 here; the
        // check on the lead byte below refuses them.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        ASSERT_LE(i + length, text.size());
        ASSERT_TRUE(lead < 0x80 || lead >= 0xC2) << i;
        for (std::size_t k = 1; k < length; ++k)
            ASSERT_EQ(static_cast<unsigned char>(text[i + k]) & 0xC0, 0x80) << i;
        if (length == 3) {
            // Surrogates would be encoded in three bytes: ED A0 80 decodes to 0xD800, which must
            // never appear.
            const unsigned code = ((lead & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            ASSERT_FALSE(code >= 0xD800 && code <= 0xDFFF) << "a lone surrogate at " << i;
        }
        i += length;
    }
}

} // namespace
