/*
 * Tests conversion between UTF-8, UTF-16 and UTF-32 at three levels: whole strings, buffers with a
 * result and a count, and cursors that show where a conversion stopped. The largest test builds
 * one list of inputs, writes it as hex lines for a Python script, and compares the script's
 * answers with the converters' output in the same order. The remaining tests need no outside
 * program and pin down exact outputs, cursor positions and counts for chosen inputs. Small hex
 * helpers serve both as the exchange format and as readable failure text.
 */
#include "core/src/TextUtils.h"
#include "testsupport/Prerequisites.h"

#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

using namespace Utils;

namespace {

// Takes int because a braced list of char would reject constants such as 0xC3 as narrowing where
// char is signed. Zero bytes are kept.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string hexOf(std::string_view s) { return toHex(s.data(), s.size()); }

// Four digits per unit without separators, so the script can slice the line at fixed steps:
// 0xD83D, 0xDE00 becomes d83dde00. Its UTF-16 answers come back in the same form.
std::string hexOfUnits(std::u16string_view s)
{
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

// Eight digits per value, the slice width of the script's 32 branch: 0x41 becomes 00000041.
std::string hexOfValues(const std::vector<char32_t>& v)
{
    std::string out;
    char buf[12];
    for (char32_t c : v) {
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// Python's codecs are the reference: for each input line it prints whether a strict
// decode succeeds and the result of decoding with errors='replace'.
const char* kPythonReference = R"PY(
import sys, struct
for line in open(sys.argv[1]):
    kind, _, h = line.strip().partition(' ')
    if kind == '8':
        b = bytes.fromhex(h)
        try:
            b.decode('utf-8'); ok = 'OK'
        except UnicodeDecodeError:
            ok = 'ERR'
        s = b.decode('utf-8', 'replace').encode('utf-16-le')
        units = struct.unpack('<%dH' % (len(s) // 2), s)
        print(ok, ''.join('%04x' % u for u in units) or '-')
    elif kind == '16':
        units = [int(h[i:i + 4], 16) for i in range(0, len(h), 4)]
        b = struct.pack('<%dH' % len(units), *units)
        try:
            b.decode('utf-16-le'); ok = 'OK'
        except UnicodeDecodeError:
            ok = 'ERR'
        print(ok, b.decode('utf-16-le', 'replace').encode('utf-8').hex() or '-')
    elif kind == '32':
        vals = [int(h[i:i + 8], 16) for i in range(0, len(h), 8)]
        b = struct.pack('<%dI' % len(vals), *vals)
        try:
            print('OK', b.decode('utf-32-le').encode('utf-8').hex() or '-')
        except UnicodeDecodeError:
            print('ERR -')
)PY";

// Only the text field that belongs to kind is filled; the other two stay empty.
struct Case {
    int kind; // 8, 16 or 32
    std::string utf8;
    std::u16string utf16;
    std::vector<char32_t> utf32;
};

// Returns hand-picked edge cases followed by 400 random byte strings and 200 random unit strings.
// The order is the same on each run, so a failure can be repeated.
std::vector<Case> referenceInputs()
{
    std::vector<Case> cases;
    auto add8 = [&](std::string s) { cases.push_back({8, std::move(s), {}, {}}); };
    auto add16 = [&](std::u16string s) { cases.push_back({16, {}, std::move(s), {}}); };
    auto add32 = [&](std::vector<char32_t> v) { cases.push_back({32, {}, {}, std::move(v)}); };

    // Well-formed UTF-8, boundaries of every length.
    add8("");
    add8("plain ASCII");
    add8(bytes({0x41, 0xC3, 0xA9, 0x42}));
    // U+0080 and U+07FF, the lowest and highest characters that take two bytes.
    add8(bytes({0xC2, 0x80, 0xDF, 0xBF}));
    // U+0800, U+D7FF, U+E000 and U+FFFF: the ends of the three-byte range and the neighbours of
    // the surrogate gap.
    add8(bytes({0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF, 0xBF, 0xBF}));
    // U+10000, U+1F600 and U+10FFFF, so both ends of the four-byte range are covered.
    add8(bytes({0xF0, 0x90, 0x80, 0x80, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}));
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after the a.
    add8(std::string("a\0b", 3));
    // Overlong forms.
    add8(bytes({0xC0, 0x80}));
    add8(bytes({0xC1, 0xBF}));
    add8(bytes({0xE0, 0x80, 0x80}));
    // Would decode to U+07FF, which fits in two bytes. It is the last overlong form before E0 A0
    // 80, the first legal one.
    add8(bytes({0xE0, 0x9F, 0xBF}));
    add8(bytes({0xF0, 0x80, 0x80, 0x80}));
    // Would decode to U+FFFF, just below the first value that needs four bytes.
    add8(bytes({0xF0, 0x8F, 0xBF, 0xBF}));
    // Encoded surrogates, lone and as a CESU-8 pair.
    add8(bytes({0xED, 0xA0, 0x80}));
    add8(bytes({0xED, 0xBF, 0xBF}));
    // The two halves are D83D and DE00, which as UTF-16 make U+1F600; in UTF-8 each half is
    // illegal on its own.
    add8(bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
    // Beyond U+10FFFF, and 5- and 6-byte forms.
    add8(bytes({0xF4, 0x90, 0x80, 0x80}));
    add8(bytes({0xF5, 0x80, 0x80, 0x80}));
    add8(bytes({0xF8, 0x88, 0x80, 0x80, 0x80}));
    add8(bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}));
    // Stray bytes.
    add8(bytes({0x41, 0xFF, 0x42}));
    add8(bytes({0x80}));
    add8(bytes({0xBF, 0x80, 0x41}));
    add8(bytes({0xFE, 0xFF}));
    // Truncated sequences, at the end and followed by more text.
    add8(bytes({0x41, 0xC3}));
    add8(bytes({0xE2, 0x82}));
    add8(bytes({0xF0, 0x9F, 0x98}));
    // The A is no continuation byte, so it ends the cut sequence and must itself survive: one
    // U+FFFD, then A.
    add8(bytes({0xE2, 0x82, 0x41}));
    add8(bytes({0xF0, 0x9F, 0x41, 0x42}));
    add8(bytes({0xE0, 0x41}));
    // The first C3 is cut short by the second, which still has to pair with A9 and give é.
    add8(bytes({0xC3, 0xC3, 0xA9}));
    // An invalid sequence must not hide what follows it.
    add8(std::string("name") + bytes({0xFF}) + "/../x");
    add8(std::string("name") + bytes({0xC3}) + "/../x");

    // UTF-16: pairs, lone and misordered surrogates.
    add16(u"");
    add16(u"plain");
    add16({0xD83D, 0xDE00});
    add16({0xD800});
    add16({0xDC00});
    add16({0x41, 0xD800});
    add16({0xD800, 0x41});
    add16({0xDC00, 0xD800});
    // The first unit is alone, but the second and third form U+10000, so a decoder must not drop
    // the second along with the first.
    add16({0xD800, 0xD800, 0xDC00});
    // Valid throughout: U+10FFFF as a pair, then the noncharacters U+FFFF and U+FFFE, and a zero
    // unit that must not end the text.
    add16({0xDBFF, 0xDFFF, 0xFFFF, 0xFFFE, 0x0000});

    // UTF-32 (strict): surrogates and values beyond Unicode are errors.
    add32({});
    add32({0x41, 0xE9, 0x20AC, 0x1F600, 0x10FFFF});
    add32({0xD800});
    add32({0xDFFF, 0x41});
    add32({0x110000});
    add32({0x41, 0xFFFFFFFF});

    // Random mixes of the bytes and units where decoders go wrong (fixed seed).
    std::mt19937 rng(20240611);
    // Chosen at the limits of the UTF-8 ranges. For example, the second byte must be at least 0xA0
    // after E0, at most 0x9F after ED, at least 0x90 after F0 and at most 0x8F after F4.
    const int interestingBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                    0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFC, 0xFF};
    for (int i = 0; i < 400; ++i) {
        std::string s;
        // Zero to ten bytes. The plain remainder, unlike the standard distributions, gives the
        // same numbers with each standard library.
        const int length = static_cast<int>(rng() % 11);
        for (int j = 0; j < length; ++j) s.push_back(static_cast<char>(interestingBytes[rng() % std::size(interestingBytes)]));
        add8(std::move(s));
    }
    const char16_t interestingUnits[] = {0x0041, 0x00E9, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF, 0xFFFD, 0x0000};
    for (int i = 0; i < 200; ++i) {
        std::u16string s;
        const int length = static_cast<int>(rng() % 7);
        for (int j = 0; j < length; ++j) s.push_back(interestingUnits[rng() % std::size(interestingUnits)]);
        add16(std::move(s));
    }
    return cases;
}

// An empty text leaves just the kind and a space; the script strips the line and still finds the
// kind, with no digits after it.
std::string inputLine(const Case& c)
{
    switch (c.kind) {
    case 8: return "8 " + hexOf(c.utf8);
    case 16: return "16 " + hexOfUnits(c.utf16);
    default: return "32 " + hexOfValues(c.utf32);
    }
}

} // namespace

TEST(TextConversion, AgreesWithPythonCodecsOnValidAndInvalidInput)
{
    const std::vector<Case> cases = referenceInputs();
    KvTest::TempFile script("kv_text_reference.py");
    KvTest::TempFile input("kv_text_reference_input.txt");
    script.write(kPythonReference);
    std::string lines;
    // One line per case in list order; the answers carry no index, so the loop below relies on
    // this order.
    for (const Case& c : cases) lines += inputLine(c) + "\n";
    input.write(lines);

    KvTest::ToolOptions options;
    options.inputPath = "/dev/null";
    const KvTest::ToolResult python = KvTest::runToolWith({"python3", script.path(), input.path()}, options);
    if (!python.started) KV_SKIP_OR_FAIL() << "python3 is not available";
    ASSERT_EQ(python.exitCode, 0);

    std::istringstream answers(python.out);
    for (const Case& c : cases) {
        std::string status;
        std::string expected;
        // Stops the test at the first gap, because the cases after it would have no answer to
        // compare with.
        ASSERT_TRUE(answers >> status >> expected) << "python gave too few answers";
        // The script prints a dash for an empty result. With nothing there, the stream would read
        // the next line's status as this case's text.
        if (expected == "-") expected.clear();
        const bool ok = status == "OK";
        SCOPED_TRACE(inputLine(c));
        if (c.kind == 8) {
            // Comparing whole outputs also checks how many U+FFFD appear: E2 82 41 has to give
            // fffd0041, with one replacement for the two cut bytes.
            EXPECT_EQ(hexOfUnits(utf8ToWide(c.utf8)), expected);
            EXPECT_EQ(utf8ToWideStrict(c.utf8).has_value(), ok);
            EXPECT_EQ(isValidUtf8(c.utf8), ok);
            if (ok) {
                // Strict and replacing forms agree on valid text, and it round-trips.
                EXPECT_EQ(*utf8ToWideStrict(c.utf8), utf8ToWide(c.utf8));
                EXPECT_EQ(wideToUtf8(utf8ToWide(c.utf8)), c.utf8);
            }
            // The cursor converters stop with an error exactly where the text is invalid.
            std::vector<char32_t> out32(c.utf8.size() + 1);
            // Each character takes at least one source byte, so the target cannot run out and any
            // result other than urOK comes from the text.
            const auto r = utf8ToUtf32(reinterpret_cast<const UTF8*>(c.utf8.data()), c.utf8.size(), out32.data(),
                                       out32.size());
            EXPECT_EQ(r == urOK, ok);
        } else if (c.kind == 16) {
            EXPECT_EQ(hexOf(wideToUtf8(c.utf16)), expected);
            EXPECT_EQ(wideToUtf8Strict(c.utf16).has_value(), ok);
            EXPECT_EQ(isValidUtf16(c.utf16), ok);
            if (ok) {
                EXPECT_EQ(utf8ToWide(wideToUtf8(c.utf16)), c.utf16);
            }
        } else {
            // Four bytes is the longest UTF-8 form of a value, so lack of room cannot be mistaken
            // for an illegal value.
            std::string out(c.utf32.size() * 4, '\0');
            std::size_t produced = 0;
            const auto r = utf32ToUtf8(c.utf32.data(), c.utf32.size(), reinterpret_cast<UTF8*>(out.data()), out.size(),
                                       &produced, false);
            EXPECT_EQ(r == urOK, ok);
            if (ok) {
                // The buffer is larger than the text whenever a value needs fewer than four bytes,
                // so only the produced part is compared.
                EXPECT_EQ(hexOf(out.substr(0, produced)), expected);
            }
        }
    }
}

TEST(TextConversion, InvalidSequenceDoesNotHideTheRestOfAName)
{
    // A name from a scanned medium: an invalid byte followed by a path escape. The
    // conversion must neither stop at the bad byte (which would hide "/../x" from a check
    // of the converted text) nor let it pass as valid.
    const std::string name = std::string("photo") + bytes({0xFF}) + "/../x";
    EXPECT_FALSE(isValidUtf8(name));
    EXPECT_FALSE(utf8ToWideStrict(name).has_value());
    EXPECT_EQ(utf8ToWide(name), u"photo\uFFFD/../x");

    const std::string cut = std::string("photo") + bytes({0xE2, 0x82}) + "/../x";
    EXPECT_FALSE(utf8ToWideStrict(cut).has_value());
    // E2 82 is the start of a valid three-byte sequence, so both bytes together become a single
    // U+FFFD, and the slash after them is kept.
    EXPECT_EQ(utf8ToWide(cut), u"photo\uFFFD/../x");

    // The high surrogate is followed by a slash instead of a low one, so only that unit is
    // replaced.
    const std::u16string wide = {u'a', 0xD800, u'/', u'.', u'.', u'/', u'x'};
    EXPECT_FALSE(wideToUtf8Strict(wide).has_value());
    EXPECT_EQ(wideToUtf8(wide), "a\xEF\xBF\xBD/../x");
}

TEST(TextConversion, WholeStringFormsOfKnownTexts)
{
    EXPECT_EQ(utf8ToWide(bytes({0x41, 0xC3, 0xA9, 0x42})), u"A\u00E9B");
    EXPECT_EQ(utf8ToWide(bytes({0x41, 0xFF, 0x42})), u"A\uFFFDB");
    EXPECT_EQ(utf8ToWide(bytes({0x41, 0xC3})), u"A\uFFFD");
    EXPECT_EQ(wideToUtf8(std::u16string{0xD83D, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(wideToUtf8(std::u16string{0xDC00}), bytes({0xEF, 0xBF, 0xBD}));
    EXPECT_EQ(wideToUtf8(std::u16string{0x41, 0xD800}), bytes({0x41, 0xEF, 0xBF, 0xBD}));
    // The casts choose the pointer overloads, which have to treat null as empty text.
    EXPECT_EQ(utf8ToWide(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(wideToUtf8(static_cast<const char16_t*>(nullptr)), "");
    // The literal is split because a hex escape takes as many hex digits as follow, and the e
    // would become part of it.
    EXPECT_EQ(narrowToWide("Stra\xC3\x9F" "e"), u"Stra\u00DFe");
    EXPECT_EQ(wideToNarrow(u"Stra\u00DFe"), "Stra\xC3\x9F" "e");
    // The pair joins into one character while the lone DC00 after it turns into U+FFFD. The wide
    // literal adapts to the platform's wchar_t size.
    EXPECT_EQ(wideToWString(std::u16string{0x41, 0xD83D, 0xDE00, 0xDC00}), std::wstring(L"A\U0001F600\uFFFD"));
    EXPECT_EQ(wStringToWide(L"A\U0001F600"), (std::u16string{0x41, 0xD83D, 0xDE00}));
}

// The converters take the addresses of the source and target pointers and move them, so each block
// reads back how far both sides got as well as the result.
TEST(TextConversion, CursorConvertersStopAtTheOffendingCharacter)
{
    // No room for a surrogate pair: the source cursor stays on the value.
    {
        const char32_t src[] = {0x41, 0x1F600};
        char16_t dst[2];
        const UTF32* s = src;
        UTF16* t = dst;
        EXPECT_EQ(convertUTF32toUTF16(&s, src + 2, &t, dst + 2, cfStrict), crTargetExhausted);
        // The A took one of the two units and U+1F600 needs two, so both cursors stand at 1 and no
        // half pair is written.
        EXPECT_EQ(s, src + 1);
        EXPECT_EQ(t, dst + 1);
    }
    // A value beyond Unicode becomes U+FFFD, the rest is converted, the result says so.
    {
        const char32_t src[] = {0x110000, 0x41};
        UTF8 dst[8];
        const UTF32* s = src;
        UTF8* t = dst;
        EXPECT_EQ(convertUTF32toUTF8(&s, src + 2, &t, dst + 8, cfStrict), crSourceIllegal);
        EXPECT_EQ(s, src + 2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), t - dst), "\xEF\xBF\xBD" "A");
    }
    // Strict UTF-32 to UTF-16 skips a value beyond Unicode; lenient replaces it.
    for (const auto flags : {cfStrict, cfLenient}) {
        const char32_t src[] = {0x110000, 0x42};
        char16_t dst[4];
        const UTF32* s = src;
        UTF16* t = dst;
        EXPECT_EQ(convertUTF32toUTF16(&s, src + 2, &t, dst + 4, flags), crSourceIllegal);
        EXPECT_EQ(std::u16string(dst, t), flags == cfStrict ? u"B" : u"\uFFFDB");
    }
    // Illegal UTF-8 is fatal in both modes, with the cursor at its start.
    for (const std::string& bad : {bytes({0xE0, 0x80, 0x80}), bytes({0xED, 0xA0, 0x80}),
                                   bytes({0xF4, 0x90, 0x80, 0x80}), bytes({0xC0, 0x80})}) {
        for (const auto flags : {cfStrict, cfLenient}) {
            const std::string src = "ab" + bad;
            const auto* s = reinterpret_cast<const UTF8*>(src.data());
            char16_t dst[8];
            UTF16* t = dst;
            EXPECT_EQ(convertUTF8toUTF16(&s, s + src.size(), &t, dst + 8, flags), crSourceIllegal) << hexOf(bad);
            // Two is the length of the leading ab, which has been converted and stays in the
            // target even though the call fails.
            EXPECT_EQ(reinterpret_cast<const char*>(s), src.data() + 2);
            EXPECT_EQ(t, dst + 2);
            EXPECT_FALSE(isLegalUTF8Sequence(reinterpret_cast<const UTF8*>(bad.data()),
                                             reinterpret_cast<const UTF8*>(bad.data()) + bad.size()));
        }
    }
    // A sequence cut by the end of the source is incomplete, not illegal.
    {
        const std::string src = bytes({0x41, 0xF0, 0x9F, 0x98});
        const auto* s = reinterpret_cast<const UTF8*>(src.data());
        char32_t dst[4];
        UTF32* t = dst;
        // F0 announces four bytes and only three are there. The cursor rests on F0, so a caller
        // can supply the missing byte and resume from that point.
        EXPECT_EQ(convertUTF8toUTF32(&s, s + src.size(), &t, dst + 4, cfStrict), crSourceExhausted);
        EXPECT_EQ(reinterpret_cast<const char*>(s), src.data() + 1);
    }
    // Lenient UTF-16 passes a lone surrogate through as its own value but still says so.
    {
        const char16_t src[] = {0xDC00, 0x41};
        UTF8 dst[8];
        const UTF16* s = src;
        UTF8* t = dst;
        EXPECT_EQ(convertUTF16toUTF8(&s, src + 2, &t, dst + 8, cfLenient), crSourceIllegal);
        // DC00 written as a three-byte sequence, which is itself not legal UTF-8, followed by the
        // converted A.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), t - dst), "\xED\xB0\x80" "A");
        // The lenient call moved both cursors, so they go back to the start before the strict one,
        // which must then not get past the first unit.
        s = src;
        t = dst;
        EXPECT_EQ(convertUTF16toUTF8(&s, src + 2, &t, dst + 8, cfStrict), crSourceIllegal);
        EXPECT_EQ(s, src);
    }
    // A high surrogate as the last unit: incomplete, nothing converted from it.
    {
        const char16_t src[] = {0x41, 0xD800};
        char32_t dst[4];
        const UTF16* s = src;
        UTF32* t = dst;
        // Even the lenient mode does not pass this surrogate through, as its partner could still
        // follow in the next piece of text.
        EXPECT_EQ(convertUTF16toUTF32(&s, src + 2, &t, dst + 4, cfLenient), crSourceExhausted);
        EXPECT_EQ(s, src + 1);
        EXPECT_EQ(t, dst + 1);
    }
}

TEST(TextConversion, BufferWrappersReportOutcomeAndCount)
{
    const std::string text = "ab\xC3\xA9";
    const auto* src = reinterpret_cast<const UTF8*>(text.data());
    char16_t dst[8];
    // Starts at a value no call here should give, so a wrapper that fails to store its count is
    // noticed.
    std::size_t produced = 99;
    EXPECT_EQ(utf8ToUtf16(src, text.size(), dst, 8, &produced), urOK);
    EXPECT_EQ(produced, 3u);
    // The text needs three units. With room for two, a and b are written and counted although the
    // call reports failure.
    EXPECT_EQ(utf8ToUtf16(src, text.size(), dst, 2, &produced), urBufferTooSmall);
    EXPECT_EQ(produced, 2u);
    // One byte less cuts the é after C3, so the text counts as incomplete, unlike the FF below,
    // which no further bytes could complete.
    EXPECT_EQ(utf8ToUtf16(src, text.size() - 1, dst, 8, &produced), urIncomplete);
    EXPECT_EQ(produced, 2u);
    const std::string bad = "a\xFF";
    EXPECT_EQ(utf8ToUtf16(reinterpret_cast<const UTF8*>(bad.data()), bad.size(), dst, 8, &produced), urIllegal);
    EXPECT_EQ(produced, 1u);

    const char16_t units[] = {0xD83D, 0xDE00};
    char32_t cps[2];
    EXPECT_EQ(utf16ToUtf32(units, 2, cps, 2, &produced), urOK);
    // The count is in target elements: two units went in, one value came out.
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(cps[0], char32_t{0x1F600});
    char16_t back[2];
    EXPECT_EQ(utf32ToUtf16(cps, 1, back, 2, &produced), urOK);
    EXPECT_EQ(std::u16string(back, 2), std::u16string(units, 2));
    EXPECT_EQ(utf32ToUtf16(cps, 1, back, 1, &produced), urBufferTooSmall);
    // The pair does not fit in one unit, and a lone first half is not counted as output.
    EXPECT_EQ(produced, 0u);
    // Without an out-pointer nothing is stored.
    EXPECT_EQ(utf16ToUtf32(units, 2, cps, 2), urOK);
}
