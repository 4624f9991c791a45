/*
 * Checks the case folding table and the text helpers, from single code points up to whole strings.
 * The first test scans kCaseTable directly, and the mapping tests then look at case conversion
 * only through the functions. When a code point has several pairs the first one decides the
 * mapping, so the order of the pairs is checked as well as their presence. Expected non-ASCII text
 * is spelled as UTF-8 bytes or escapes, which keeps it independent of the encoding of the source.
 */
#include "core/src/CaseTable.h"
#include "core/src/TextUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <thread>

using namespace Utils;

namespace {

// split appends to a vector the caller supplies; returning that vector lets a whole result be
// compared in one expression. Blank and tab are the characters stripped from each piece.
std::vector<std::string> splitted(std::string_view text, std::string_view delimiters)
{
    std::vector<std::string> out;
    split(text, delimiters, " \t", out);
    return out;
}

// Restores the C locale when a test that switched it ends.
struct LocaleGuard {
    ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
};

} // namespace

TEST(CaseTable, HoldsTheUnicodeFiveOnePairs)
{
    ASSERT_EQ(kCaseTablePairCount, 1140u);
    // The array holds one element more than the count: a closing entry whose first member is 0.
    EXPECT_EQ(kCaseTable[kCaseTablePairCount].first, 0u);
    std::size_t simplePairs = 0;
    for (std::size_t i = 0; i < kCaseTablePairCount; ++i) {
        // A zero before the end could not be told from the closing entry.
        ASSERT_NE(kCaseTable[i].first, 0u);
        EXPECT_LE(kCaseTable[i].first, 0x1044Fu);
        EXPECT_LE(kCaseTable[i].second, 0x1044Fu);
        if (i > 0) {
            // Equal neighbours are allowed because a code point may have two pairs. Each such
            // neighbour adds one to simplePairs, as 0x130 does with 0x307 and then 0x69.
            EXPECT_LE(kCaseTable[i - 1].first, kCaseTable[i].first) << "not sorted at " << i;
            if (kCaseTable[i - 1].first == kCaseTable[i].first) ++simplePairs;
        }
        EXPECT_FALSE(kCaseTable[i].first == 0x49 && kCaseTable[i].second == 0x131) << "Turkic pair present";
    }
    // 28 code points with a separate simple folding, plus the dotted capital I.
    EXPECT_EQ(simplePairs, 29u);

    // Gives the position of an exact pair, or -1. In the checks for direct followers a missing
    // second pair also fails, since -1 never equals a found position plus one.
    auto indexOf = [](char32_t a, char32_t b) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < kCaseTablePairCount; ++i) {
            if (kCaseTable[i].first == a && kCaseTable[i].second == b) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    const std::pair<char32_t, char32_t> samples[] = {
        {0x41, 0x61},     {0x5A, 0x7A},     {0xB5, 0x3BC},    {0xC5, 0xE5},     {0xDF, 0x73},
        {0x130, 0x307},   {0x345, 0x3B9},   {0x3A3, 0x3C3},   {0x3C2, 0x3C3},   {0x410, 0x430},
        {0x1E9E, 0x73},   {0x1F88, 0x3B9},  {0x212A, 0x6B},   {0x212B, 0xE5},   {0xFF21, 0xFF41},
        {0x10400, 0x10428}, {0x10427, 0x1044F},
    };
    for (const auto& [a, b] : samples) EXPECT_GE(indexOf(a, b), 0) << std::hex << unsigned(a) << " " << unsigned(b);
    // Pairs that must follow their code point's first pair directly.
    EXPECT_EQ(indexOf(0x130, 0x69), indexOf(0x130, 0x307) + 1);
    // The sharp S folds to two letters in full; the table keeps the first of them, 0x73, and then
    // the single-character folding 0xDF.
    EXPECT_EQ(indexOf(0x1E9E, 0xDF), indexOf(0x1E9E, 0x73) + 1);
    EXPECT_EQ(indexOf(0x1F88, 0x1F80), indexOf(0x1F88, 0x3B9) + 1);
    EXPECT_EQ(indexOf(0x1FFC, 0x1FF3), indexOf(0x1FFC, 0x3B9) + 1);
    // Nothing newer than Unicode 5.1 (Cherokee small letters came in 8.0).
    EXPECT_LT(indexOf(0x13F8, 0x13F0), 0);
    EXPECT_LT(indexOf(0x1C90, 0x10D0), 0);
}

TEST(CaseMapping, FirstPairWinsInBothMaps)
{
    // Foldings to several characters are cut to their first one, so 0xDF gives a single 0x73. A
    // code point without a pair, like 0x61, comes back unchanged.
    const std::pair<char32_t, char32_t> lower[] = {
        {0xDF, 0x73}, {0x1E9E, 0x73}, {0x130, 0x307}, {0xB5, 0x3BC}, {0x1F88, 0x3B9}, {0x41, 0x61}, {0x61, 0x61},
        {0x10400, 0x10428},
    };
    for (const auto& [from, to] : lower) EXPECT_EQ(toLowerCodePoint(from), to) << std::hex << unsigned(from);
    // The same table read backwards: the first pair with the code point on its right side wins.
    // 0x6B is reached from both 0x4B and 0x212A, and 0x4B sorts first; 0x3BC gives 0xB5 for the
    // same reason.
    const std::pair<char32_t, char32_t> upper[] = {
        {0xDF, 0x1E9E}, {0x3BC, 0xB5}, {0x3B9, 0x345}, {0x73, 0x53}, {0x69, 0x49},
        {0x6B, 0x4B},   {0xE5, 0xC5},  {0x41, 0x41},   {0x10428, 0x10400},
    };
    for (const auto& [from, to] : upper) EXPECT_EQ(toUpperCodePoint(from), to) << std::hex << unsigned(from);
}

TEST(CaseMapping, TextsThroughTheMaps)
{
    EXPECT_EQ(utf8ToLower("STRASSE"), "strasse");
    // One code point in gives one code point out, so the result has a single s and differs from
    // the lower-cased "STRASSE" above. The literal is split because an e directly after \x9F would
    // be read as another hex digit.
    EXPECT_EQ(utf8ToLower("Stra\xC3\x9F" "e"), "strase");
    EXPECT_EQ(utf8ToUpper("\xCE\xBC"), "\xC2\xB5");
    EXPECT_EQ(utf8ToUpper("k\xC3\xB6ln"), "K\xC3\x96LN");
    EXPECT_EQ(toLowerW(u"\u00C4RGER"), u"\u00E4rger");
    // Supplementary code points are mapped as a whole, not unit by unit.
    EXPECT_EQ(toUpperW(u"\U0001044F"), u"\U00010427");
    // Lone surrogates and unmapped characters stay.
    const std::u16string odd = {0xD800, u'a', 0x4E2D};
    EXPECT_EQ(toUpperW(odd), (std::u16string{0xD800, u'A', 0x4E2D}));

    // Characters without case, such as digits and blanks, do not count against either answer, and
    // an empty text passes too.
    EXPECT_TRUE(isUpperCaseUtf8("ABC 123"));
    EXPECT_FALSE(isUpperCaseUtf8("ABc"));
    EXPECT_TRUE(isLowerCaseUtf8("\xC3\xA4rger"));
    EXPECT_FALSE(isLowerCaseUtf8("\xC3\x84rger"));
    EXPECT_TRUE(isUpperCaseW(u"\u00C4"));
    EXPECT_TRUE(isLowerCaseW(u""));
}

TEST(CaseMapping, FirstUseFromManyThreadsBuildsOneMap)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock. The results are read only after the joins.
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = utf8ToLower("\xC3\x84PFEL"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "\xC3\xA4pfel");
}

TEST(AsciiText, CaseChangesIgnoreTheLocale)
{
    // The locale belongs to the whole process, so it has to be put back for the tests that run
    // later.
    LocaleGuard guard;
    for (const char* locale : {"C", "de_DE.UTF-8", "tr_TR.UTF-8"}) {
        std::setlocale(LC_ALL, locale); // may fail for a missing locale: C stays, fine
        // The two bytes of the UTF-8 letter pass through untouched; only A to Z change.
        EXPECT_EQ(toLower("IMAGE_\xC3\x84.JPG"), "image_\xC3\x84.jpg") << locale;
        EXPECT_EQ(toUpper("image_i\xC3\xA4.jpg"), "IMAGE_I\xC3\xA4.JPG") << locale;
        EXPECT_EQ(toLowerASCII("ABC xyz"), "abc xyz");
        EXPECT_EQ(toUpperASCII("ABC xyz"), "ABC XYZ");
    }
}

TEST(AsciiText, Classification)
{
    // 0x7F, the delete character, counts as printable here, while the tab below does not.
    EXPECT_TRUE(isPrintableASCII("abc\x7F"));
    EXPECT_FALSE(isPrintableASCII("\xC3\xA9"));
    EXPECT_FALSE(isPrintableASCII("a\tb"));
    EXPECT_TRUE(isPrintableASCII(""));
    // The explicit length keeps the zero byte and what follows it; a plain literal would end at
    // the zero.
    EXPECT_FALSE(isPrintableASCII(std::string("a\0b", 3)));
    EXPECT_TRUE(isLowerCaseASCII("abc 1"));
    EXPECT_FALSE(isLowerCaseASCII("aBc"));
    EXPECT_FALSE(isLowerCaseASCII("\xC3\xA9"));
    EXPECT_TRUE(isUpperCaseASCII("ABC 1"));
    EXPECT_FALSE(isUpperCaseASCII("ABc"));
}

TEST(TrimAndSplit, Trim)
{
    EXPECT_EQ(trim("\t x \t"), "x");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("a b"), "a b");
    // A zero byte is ordinary content: it neither ends the text nor gets trimmed.
    EXPECT_EQ(trim(std::string(" \0x ", 4)), std::string("\0x", 2));
    EXPECT_EQ(trim("--a-b--", "-"), "a-b");
    // Only blank and tab are trimmed by default, so line breaks stay.
    EXPECT_EQ(trim("\nx\n"), "\nx\n");
    EXPECT_EQ(trimW(u"\t x \t"), u"x");
    EXPECT_EQ(trimW(u"..x..", u"."), u"x");
}

TEST(TrimAndSplit, Split)
{
    using V = std::vector<std::string>;
    // Each piece is trimmed after the cut, so a blank middle piece remains as an empty string.
    // Text with nothing but blanks gives no pieces at all, whereas a lone comma gives two empty
    // ones.
    EXPECT_EQ(splitted(" a, ,b ", ","), (V{"a", "", "b"}));
    EXPECT_EQ(splitted("   ", ","), V{});
    EXPECT_EQ(splitted("", ","), V{});
    EXPECT_EQ(splitted(",", ","), (V{"", ""}));
    // Every character of the delimiter text separates on its own; they are not matched as a
    // sequence.
    EXPECT_EQ(splitted("a;b,c", ";,"), (V{"a", "b", "c"}));
    EXPECT_EQ(splitted("jpg", ";,"), V{"jpg"});
    EXPECT_EQ(splitted(",a,", ","), (V{"", "a", ""}));

    // Pieces are added behind what the vector already holds, so a caller reusing a vector has to
    // clear it.
    std::vector<std::string> out{"kept"};
    split("x,y", ",", " \t", out);
    EXPECT_EQ(out, (V{"kept", "x", "y"}));

    std::vector<std::u16string> wide;
    splitW(u" \u00E4 ;b", u";", u" ", wide);
    EXPECT_EQ(wide, (std::vector<std::u16string>{u"\u00E4", u"b"}));
}

TEST(OtherText, Hex)
{
    const unsigned char data[] = {0x00, 0xAB, 0x7F, 0xFF};
    EXPECT_EQ(toHex(data, 2), "00ab");
    EXPECT_EQ(toHex(data, 2, true), "00AB");
    EXPECT_EQ(toHex(data, 4), "00ab7fff");
    // A null pointer is accepted together with length 0.
    EXPECT_EQ(toHex(nullptr, 0), "");
}

TEST(OtherText, Random64UsesAllBitsAndDoesNotRepeat)
{
    std::set<std::uint64_t> seen;
    // Collects the bits seen set in ones and the bits seen clear in zeros. Over 256 draws a fair
    // bit keeps one value with a chance of 2 to the power of -255, so a failure points to a stuck
    // bit.
    std::uint64_t ones = 0;
    std::uint64_t zeros = 0;
    for (int i = 0; i < 256; ++i) {
        const std::uint64_t v = random64();
        seen.insert(v);
        ones |= v;
        zeros |= ~v;
    }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(ones, ~std::uint64_t{0}) << "some bit is never set";
    EXPECT_EQ(zeros, ~std::uint64_t{0}) << "some bit is never clear";

    // Threads started together must not draw the same numbers (rand() seeded per thread
    // from a clock would).
    std::vector<std::uint64_t> perThread(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < perThread.size(); ++i) threads.emplace_back([&perThread, i] { perThread[i] = random64(); });
    for (auto& t : threads) t.join();
    // The set drops duplicates, so its size is 8 only if all threads drew different numbers.
    EXPECT_EQ(std::set<std::uint64_t>(perThread.begin(), perThread.end()).size(), perThread.size());
}
