/*
 * Converts text between UTF-8, UTF-16 and UTF-32, checks and repairs it, maps its case, and trims,
 * splits and hex-encodes strings. The cursor converters all run convertEach, which pairs a reader
 * that decodes one character with a put function that writes it. The buffer wrappers turn cursors
 * into counts, while utf8ToWide and wideToUtf8 size their own output, restart the converter after
 * an ill-formed piece and write U+FFFD there, or give up in their strict forms. Case mapping works
 * on code points through two hash maps that are built once and shared.
 */
#include "core/src/TextUtils.h"

#include "core/src/CaseTable.h"

#include <cerrno>
#include <random>
#include <unordered_map>

#include <sys/random.h>

namespace Utils {

namespace {

// The surrogates form one block, D800-DFFF, high half first; isSurrogate relies on the two halves
// being adjacent.
constexpr UTF32 kHighSurrogateFirst = 0xD800;
constexpr UTF32 kHighSurrogateLast = 0xDBFF;
constexpr UTF32 kLowSurrogateFirst = 0xDC00;
constexpr UTF32 kLowSurrogateLast = 0xDFFF;
constexpr UTF32 kFirstSupplementary = 0x10000;

// Lead-byte prefix bits for an encoding of 1 to 4 bytes (index = byte count).
constexpr UTF8 kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
// Payload bits of a lead byte for 1 to 4 bytes (index = byte count).
constexpr UTF8 kLeadPayloadMask[5] = {0x00, 0x7F, 0x1F, 0x0F, 0x07};

bool isHighSurrogate(UTF32 c) { return c >= kHighSurrogateFirst && c <= kHighSurrogateLast; }
bool isLowSurrogate(UTF32 c) { return c >= kLowSurrogateFirst && c <= kLowSurrogateLast; }
bool isSurrogate(UTF32 c) { return c >= kHighSurrogateFirst && c <= kLowSurrogateLast; }

// Each half carries ten bits of the value less 0x10000. D83D DE00: 0x3D << 10 is 0xF400, plus
// 0x200 is 0xF600, plus 0x10000 gives U+1F600. The caller must have checked both halves, as a
// wrong one would make a subtraction wrap.
UTF32 combineSurrogates(UTF32 high, UTF32 low)
{
    return kFirstSupplementary + ((high - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
}

// Trailing bytes announced by a lead byte: 00-BF 0, C0-DF 1, E0-EF 2, F0-F7 3, F8-FB 4,
// FC-FF 5. Continuation bytes (80-BF) announce none; they are rejected as leads later.
std::size_t trailingBytesFor(UTF8 lead)
{
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Allowed range of the byte after `lead` in a legal sequence.
void secondByteRange(UTF8 lead, UTF8& low, UTF8& high)
{
    // Leads that can never be legal, such as C0 or F5, get this plain range as well, so callers
    // have to reject them first.
    low = 0x80;
    high = 0xBF;
    switch (lead) {
    case 0xE0: low = 0xA0; break; // no overlong 3-byte forms
    case 0xED: high = 0x9F; break; // no surrogates
    case 0xF0: low = 0x90; break; // no overlong 4-byte forms
    case 0xF4: high = 0x8F; break; // nothing above U+10FFFF
    default: break;
    }
}

// Surrogates fall in the three-byte class. A value beyond U+10FFFF would be counted as four bytes,
// so the readers replace such values before they get here.
std::size_t utf8Length(UTF32 c)
{
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// Writes `c` (at most U+10FFFF, surrogates allowed) as UTF-8; false when it does not fit.
bool putUtf8(UTF32 c, UTF8*& target, UTF8* targetEnd)
{
    const std::size_t n = utf8Length(c);
    // The room is checked before anything is written, so a full target never ends with part of a
    // character.
    if (static_cast<std::size_t>(targetEnd - target) < n) return false;
    UTF8* last = target + n;
    // Fills from the last byte backwards, six bits at a time; what is left goes into the lead
    // byte. U+20AC: 0x2C gives AC, 0x02 gives 82, and the remaining 0x2 with the mark E0 gives E2,
    // so E2 82 AC.
    for (std::size_t i = n; i > 1; --i) {
        *--last = static_cast<UTF8>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    *--last = static_cast<UTF8>(c | kFirstByteMark[n]);
    target += n;
    return true;
}

// Writes `c` (at most U+10FFFF) as one or two UTF-16 units; false when it does not fit.
bool putUtf16(UTF32 c, UTF16*& target, UTF16* targetEnd)
{
    if (c < kFirstSupplementary) {
        if (target >= targetEnd) return false;
        *target++ = static_cast<UTF16>(c);
        return true;
    }
    // Both units or neither: a half-written pair would leave a lone surrogate at the target's end.
    if (targetEnd - target < 2) return false;
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    c -= kFirstSupplementary;
    *target++ = static_cast<UTF16>(kHighSurrogateFirst + (c >> 10));
    *target++ = static_cast<UTF16>(kLowSurrogateFirst + (c & 0x3FF));
    return true;
}

// Appends `c` (at most U+10FFFF) as one or two UTF-16 units.
void appendUtf16(std::u16string& out, UTF32 c)
{
    if (c < kFirstSupplementary) {
        out.push_back(static_cast<UTF16>(c));
        return;
    }
    c -= kFirstSupplementary;
    out.push_back(static_cast<UTF16>(kHighSurrogateFirst + (c >> 10)));
    out.push_back(static_cast<UTF16>(kLowSurrogateFirst + (c & 0x3FF)));
}

// Stores the value as it stands, including a surrogate that lenient UTF-16 reading let through.
bool putUtf32(UTF32 c, UTF32*& target, UTF32* targetEnd)
{
    if (target >= targetEnd) return false;
    *target++ = c;
    return true;
}

// One character read from a source: its code point, how many source units it took, whether
// it is written at all, and whether it was irregular (the conversion goes on, but its result
// is crSourceIllegal).
struct Decoded {
    UTF32 c = 0;
    std::size_t units = 1;
    bool write = true;
    bool irregular = false;
};

// Reads one character from a UTF-16 source for the UTF-8 and UTF-32 converters.
// Returns crConversionOK with the code point (a lone surrogate in lenient mode counts as
// a code point of its own value and is irregular), or the fatal result.
EConversionResult readUtf16(const UTF16* source, const UTF16* sourceEnd, EConversionFlags flags, Decoded& d)
{
    d.c = *source;
    if (isHighSurrogate(d.c)) {
        // A high surrogate at the very end may be half of a pair still to come, so both modes
        // report exhaustion and leave it unread; a caller working in pieces can pass it again with
        // the units that follow.
        if (source + 1 >= sourceEnd) return crSourceExhausted;
        const UTF32 next = source[1];
        if (isLowSurrogate(next)) {
            d.c = combineSurrogates(d.c, next);
            d.units = 2;
            return crConversionOK;
        }
        // In lenient mode only the high surrogate is consumed (units stays 1); the unit after it
        // is read afresh in the next round.
        if (flags == cfStrict) return crSourceIllegal;
        d.irregular = true;
    } else if (isLowSurrogate(d.c)) {
        if (flags == cfStrict) return crSourceIllegal;
        d.irregular = true;
    }
    return crConversionOK;
}

// Reads one character from a UTF-8 source. Returns crConversionOK with the code point and
// its byte count, crSourceExhausted when the source ends inside a character that is legal
// so far, or crSourceIllegal. Both modes are strict.
EConversionResult readUtf8(const UTF8* source, const UTF8* sourceEnd, EConversionFlags, Decoded& d)
{
    const std::size_t extra = trailingBytesFor(*source);
    const auto available = static_cast<std::size_t>(sourceEnd - source);
    // Has to come before isLegalUTF8, which reads the whole character. extra does not count the
    // lead, so extra equal to available already means that one byte is missing.
    if (extra >= available) {
        // Incomplete only when what is there could still become a legal character.
        const bool legalLead = *source >= 0xC2 && *source <= 0xF4;
        // E2 82 at the end is a legal beginning of two bytes out of two, so exhausted; E2 41 has a
        // legal beginning of only one byte out of two, so illegal. The separate lead test is
        // needed because maximalSubpartLength also returns 1 for a lead such as FF.
        return legalLead && maximalSubpartLength(source, sourceEnd) == available ? crSourceExhausted
                                                                                 : crSourceIllegal;
    }
    if (!isLegalUTF8(source, extra + 1)) return crSourceIllegal;
    // E2 82 AC: E2 & 0x0F is 2, then 2 << 6 | 0x02 is 0x82, then 0x82 << 6 | 0x2C is 0x20AC.
    d.c = *source & kLeadPayloadMask[extra + 1];
    for (std::size_t i = 1; i <= extra; ++i) d.c = (d.c << 6) | (source[i] & 0x3F);
    d.units = extra + 1;
    return crConversionOK;
}

// Reads one UTF-32 value for the UTF-8 converter: a surrogate is written as its own value
// (strict mode stops at it), a value beyond Unicode as U+FFFD.
EConversionResult readUtf32ForUtf8(const UTF32* source, const UTF32*, EConversionFlags flags, Decoded& d)
{
    d.c = *source;
    if (isSurrogate(d.c)) {
        if (flags == cfStrict) return crSourceIllegal;
        d.irregular = true;
    } else if (d.c > kMaxCodePoint) {
        // Replaced even in strict mode, as putUtf8 has no form for the value; the irregular mark
        // still makes the final result crSourceIllegal.
        d.c = kReplacementCharacter;
        d.irregular = true;
    }
    return crConversionOK;
}

// Reads one UTF-32 value for the UTF-16 converter: strict mode stops at a surrogate and
// skips a value beyond Unicode; lenient mode writes U+FFFD for either.
EConversionResult readUtf32ForUtf16(const UTF32* source, const UTF32*, EConversionFlags flags, Decoded& d)
{
    d.c = *source;
    if (!isSurrogate(d.c) && d.c <= kMaxCodePoint) return crConversionOK;
    d.irregular = true;
    if (flags == cfStrict) {
        if (isSurrogate(d.c)) return crSourceIllegal;
        // units stays 1, so convertEach steps over the value without writing it, and the call
        // still ends with crSourceIllegal.
        d.write = false;
        return crConversionOK;
    }
    d.c = kReplacementCharacter;
    return crConversionOK;
}

// Stores the cursors back on every way out of convertEach, so the caller sees how far it got
// whatever the result.
template <class Source, class Target>
EConversionResult finish(const Source* source, const Source** sourceStart, Target* target,
                         Target** targetStart, EConversionResult result)
{
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Converts character by character until the source ends, a character cannot be read or
// the target is full. The cursors are left after the last character converted whole.
template <class Source, class Target, class Read, class Put>
EConversionResult convertEach(const Source** sourceStart, const Source* sourceEnd, Target** targetStart,
                              Target* targetEnd, EConversionFlags flags, Read read, Put put)
{
    const Source* source = *sourceStart;
    Target* target = *targetStart;
    // Remembers an irregular character while the loop goes on; a fatal result or a full target met
    // later is returned in its place.
    EConversionResult result = crConversionOK;
    while (source < sourceEnd) {
        Decoded d;
        const EConversionResult r = read(source, sourceEnd, flags, d);
        if (r != crConversionOK) return finish(source, sourceStart, target, targetStart, r);
        if (d.write && !put(d.c, target, targetEnd))
            return finish(source, sourceStart, target, targetStart, crTargetExhausted);
        if (d.irregular) result = crSourceIllegal;
        // Moved on only after the character is written, so with crTargetExhausted the source still
        // points at the character that did not fit, and the call can be repeated with a new
        // target.
        source += d.units;
    }
    return finish(source, sourceStart, target, targetStart, result);
}

} // namespace

// ---- Legality ---------------------------------------------------------------------------

bool isLegalUTF8(const UTF8* source, std::size_t length)
{
    // The length has to be exactly what the lead announces; a shorter or longer one is illegal
    // however well the bytes start. The caller guarantees that this many bytes can be read.
    if (length < 1 || length > 4) return false;
    const UTF8 lead = source[0];
    if (trailingBytesFor(lead) + 1 != length) return false;
    if (length == 1) return lead < 0x80;
    // C0 and C1 could only begin overlong two-byte forms, and F5 upwards would exceed U+10FFFF.
    // Continuation bytes as leads are already gone: they announce no trailing bytes and fail the
    // test for length 1.
    if (lead < 0xC2 || lead > 0xF4) return false;
    UTF8 low = 0;
    UTF8 high = 0;
    secondByteRange(lead, low, high);
    if (source[1] < low || source[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
        if (source[i] < 0x80 || source[i] > 0xBF) return false;
    }
    return true;
}

// Judges only the first character; the bytes after it are not looked at. An empty range and a
// character cut off by the end both give false.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd)
{
    if (source >= sourceEnd) return false;
    const std::size_t length = trailingBytesFor(*source) + 1;
    if (length > static_cast<std::size_t>(sourceEnd - source)) return false;
    return isLegalUTF8(source, length);
}

// Counts the bytes from the lead on that could begin a legal character. The result is at least 1
// for a range that is not empty, so a caller skipping by it always moves on. F0 9F 41 gives 2, E0
// 80 gives 1 because 80 is below A0, and a whole legal character gives its full length.
std::size_t maximalSubpartLength(const UTF8* source, const UTF8* sourceEnd)
{
    if (source >= sourceEnd) return 0;
    const UTF8 lead = *source;
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 1;
    UTF8 low = 0;
    UTF8 high = 0;
    secondByteRange(lead, low, high);
    for (std::size_t i = 1; i < length; ++i) {
        if (source + i >= sourceEnd) return i;
        const UTF8 b = source[i];
        if (b < low || b > high) return i;
        // Only the second byte's range depends on the lead; later bytes take the plain
        // continuation range.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// ---- Cursor converters ------------------------------------------------------------------

EConversionResult convertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF8** targetStart, UTF8* targetEnd, EConversionFlags flags)
{
    // The reader decides what strict and lenient mean, the put function only whether there is
    // room.
    return convertEach(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf32ForUtf8, putUtf8);
}

EConversionResult convertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF8** targetStart, UTF8* targetEnd, EConversionFlags flags)
{
    return convertEach(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf16, putUtf8);
}

EConversionResult convertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                      UTF32** targetStart, UTF32* targetEnd, EConversionFlags flags)
{
    return convertEach(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf16, putUtf32);
}

EConversionResult convertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                      UTF16** targetStart, UTF16* targetEnd, EConversionFlags flags)
{
    // Unlike the reader for UTF-8, this one never passes a surrogate on, because a lone one would
    // make the UTF-16 output ill-formed.
    return convertEach(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf32ForUtf16, putUtf16);
}

EConversionResult convertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, EConversionFlags flags)
{
    // readUtf8 ignores the flags, so cfLenient changes nothing here or in convertUTF8toUTF16.
    return convertEach(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf8, putUtf32);
}

EConversionResult convertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, EConversionFlags flags)
{
    return convertEach(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf8, putUtf16);
}

// ---- Buffer wrappers --------------------------------------------------------------------

namespace {

EUnicodeResult toUnicodeResult(EConversionResult r)
{
    switch (r) {
    case crConversionOK: return urOK;
    case crSourceExhausted: return urIncomplete;
    case crTargetExhausted: return urBufferTooSmall;
    case crSourceIllegal: break;
    }
    return urIllegal;
}

// Turns the cursor interface into lengths: the converter moves the copies s and t, and their
// distance from the start gives the count.
template <class Source, class Target, class Converter>
EUnicodeResult runWrapper(Converter convert, const Source* source, std::size_t sourceLength,
                          Target* target, std::size_t targetCapacity, std::size_t* produced,
                          bool lenient)
{
    const Source* s = source;
    Target* t = target;
    const EConversionResult r =
        convert(&s, source + sourceLength, &t, target + targetCapacity, lenient ? cfLenient : cfStrict);
    // Set on failure too, so the caller knows how much of the target holds finished characters;
    // null when the count is not wanted.
    if (produced) *produced = static_cast<std::size_t>(t - target);
    return toUnicodeResult(r);
}

} // namespace

// Lenient changes what is written, not the verdict: a surrogate replaced by U+FFFD still yields
// urIllegal, even when the whole source was converted.
EUnicodeResult utf32ToUtf16(const UTF32* source, std::size_t sourceLength, UTF16* target,
                            std::size_t targetCapacity, std::size_t* produced, bool lenient)
{
    return runWrapper(convertUTF32toUTF16, source, sourceLength, target, targetCapacity, produced, lenient);
}

EUnicodeResult utf32ToUtf8(const UTF32* source, std::size_t sourceLength, UTF8* target,
                           std::size_t targetCapacity, std::size_t* produced, bool lenient)
{
    return runWrapper(convertUTF32toUTF8, source, sourceLength, target, targetCapacity, produced, lenient);
}

EUnicodeResult utf16ToUtf32(const UTF16* source, std::size_t sourceLength, UTF32* target,
                            std::size_t targetCapacity, std::size_t* produced, bool lenient)
{
    return runWrapper(convertUTF16toUTF32, source, sourceLength, target, targetCapacity, produced, lenient);
}

EUnicodeResult utf8ToUtf32(const UTF8* source, std::size_t sourceLength, UTF32* target,
                           std::size_t targetCapacity, std::size_t* produced, bool lenient)
{
    return runWrapper(convertUTF8toUTF32, source, sourceLength, target, targetCapacity, produced, lenient);
}

EUnicodeResult utf16ToUtf8(const UTF16* source, std::size_t sourceLength, UTF8* target,
                           std::size_t targetCapacity, std::size_t* produced, bool lenient)
{
    return runWrapper(convertUTF16toUTF8, source, sourceLength, target, targetCapacity, produced, lenient);
}

EUnicodeResult utf8ToUtf16(const UTF8* source, std::size_t sourceLength, UTF16* target,
                           std::size_t targetCapacity, std::size_t* produced, bool lenient)
{
    return runWrapper(convertUTF8toUTF16, source, sourceLength, target, targetCapacity, produced, lenient);
}

// ---- Whole strings ----------------------------------------------------------------------

namespace {

// Converts UTF-8 to UTF-16. With `strict` the first ill-formed piece ends the conversion
// with false; otherwise every maximal ill-formed subpart becomes one U+FFFD.
bool utf8ToWideImpl(std::string_view text, bool strict, std::u16string& out)
{
    // Every byte gives at most one unit (a 4-byte character gives two).
    out.assign(text.size(), u'\0');
    const auto* source = reinterpret_cast<const UTF8*>(text.data());
    const UTF8* sourceEnd = source + text.size();
    UTF16* target = out.data();
    UTF16* targetEnd = target + out.size();
    while (source < sourceEnd) {
        // The strict converter stops with source on the first ill-formed byte and target after the
        // last good unit, so the loop can insert U+FFFD and resume from there.
        const EConversionResult r = convertUTF8toUTF16(&source, sourceEnd, &target, targetEnd, cfStrict);
        if (r == crConversionOK) break;
        if (strict || r == crTargetExhausted) return false; // the latter cannot happen: sized above
        *target++ = static_cast<UTF16>(kReplacementCharacter);
        // FF between two letters is a subpart of one byte and gives one U+FFFD; a trailing E2 82
        // is two bytes and still gives one. The step is never 0 here, so the loop ends.
        source += maximalSubpartLength(source, sourceEnd);
    }
    // Cuts off the zero units left over: C3 A9 reserves two units and uses one.
    out.resize(static_cast<std::size_t>(target - out.data()));
    return true;
}

// Converts UTF-16 to UTF-8. With `strict` a lone surrogate ends the conversion with false;
// otherwise every lone surrogate becomes U+FFFD.
bool wideToUtf8Impl(std::u16string_view text, bool strict, std::string& out)
{
    // Every unit gives at most three bytes (a surrogate pair gives four).
    out.assign(text.size() * 3, '\0');
    const UTF16* source = text.data();
    const UTF16* sourceEnd = source + text.size();
    auto* target = reinterpret_cast<UTF8*>(out.data());
    UTF8* const targetBegin = target;
    UTF8* targetEnd = target + out.size();
    while (source < sourceEnd) {
        // A high surrogate at the end comes back as crSourceExhausted, any other lone surrogate as
        // crSourceIllegal. Both are treated alike, because the whole text is present and no second
        // half can follow.
        const EConversionResult r = convertUTF16toUTF8(&source, sourceEnd, &target, targetEnd, cfStrict);
        if (r == crConversionOK) break;
        if (strict || r == crTargetExhausted) return false;
        // U+FFFD takes three bytes, exactly what the skipped unit reserved, so there is room and
        // the result needs no test.
        putUtf8(kReplacementCharacter, target, targetEnd);
        // One unit, not two: the unit after a lone high surrogate may begin a good character.
        ++source;
    }
    out.resize(static_cast<std::size_t>(target - targetBegin));
    return true;
}

} // namespace

std::u16string utf8ToWide(std::string_view text)
{
    std::u16string out;
    utf8ToWideImpl(text, false, out);
    return out;
}

std::u16string utf8ToWide(const char* text)
{
    // A null pointer counts as empty text; otherwise the text ends at its first zero byte.
    return text ? utf8ToWide(std::string_view(text)) : std::u16string();
}

std::optional<std::u16string> utf8ToWideStrict(std::string_view text)
{
    std::u16string out;
    // On failure out still has its full reserved size and only a converted beginning, so it is
    // dropped rather than returned.
    if (!utf8ToWideImpl(text, true, out)) return std::nullopt;
    return out;
}

std::string wideToUtf8(std::u16string_view text)
{
    std::string out;
    wideToUtf8Impl(text, false, out);
    return out;
}

std::string wideToUtf8(const char16_t* text)
{
    return text ? wideToUtf8(std::u16string_view(text)) : std::string();
}

std::optional<std::string> wideToUtf8Strict(std::u16string_view text)
{
    std::string out;
    if (!wideToUtf8Impl(text, true, out)) return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const UTF8*>(text.data());
    const UTF8* end = p + text.size();
    while (p < end) {
        // A shortcut for ASCII; the steps below would give the same answer.
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (!isLegalUTF8Sequence(p, end)) return false;
        // isLegalUTF8Sequence has confirmed that this many bytes are there, so p cannot pass end.
        p += trailingBytesFor(*p) + 1;
    }
    return true;
}

// Decodes the one character at i and returns its byte count, or 0 when it is ill-formed or cut
// off; a caller looping over the text has to choose its own step on 0. i must be less than
// text.size(). After a 0, codePoint may hold a half-built value.
std::size_t decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& codePoint)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Has to come before the loop, which reads length - 1 bytes after the lead without testing for
    // the end.
    if (length > text.size() - i)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The lead patterns above let in C0, C1 and F5 to F7, so the finished value decides: C0 80
    // decodes to 0, below the minimum of 0x80, and F5 80 80 80 to 0x140000, above the last code
    // point.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

std::string cutUtf8(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // The byte at the cut starts the first sequence left out; step back over the
    // continuation bytes of a sequence that would be split.
    std::size_t end = limit;
    // With E2 82 AC and a limit of 2, the bytes at 2 and 1 are continuation bytes, so end falls to
    // 0 and the whole character is left out. When the limit falls on the start of a character, end
    // stays where it is.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool isValidUtf16(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const UTF32 c = text[i];
        if (isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1])) return false;
            // Skips the low half, which would otherwise be taken for a lone surrogate in the next
            // round.
            ++i;
        } else if (isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

std::string wideToNarrow(std::u16string_view text) { return wideToUtf8(text); }

std::u16string narrowToWide(std::string_view text) { return utf8ToWide(text); }

std::wstring wideToWString(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        UTF32 c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // The increment consumes the low half along with the high one; the length test before
            // it keeps text[i + 1] inside the text.
            c = combineSurrogates(c, text[++i]);
        } else if (isSurrogate(c)) {
            c = kReplacementCharacter;
        }
        // One wchar_t for each code point: this counts on a wchar_t of 32 bits, as on Linux.
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::u16string wStringToWide(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        auto c = static_cast<UTF32>(w);
        // Surrogates are not joined into pairs here: each half becomes a U+FFFD of its own. Where
        // wchar_t is signed, a negative value has turned into a huge unsigned one and is replaced
        // as well.
        if (isSurrogate(c) || c > kMaxCodePoint) c = kReplacementCharacter;
        appendUtf16(out, c);
    }
    return out;
}

// ---- Unicode case -----------------------------------------------------------------------

namespace {

// One table read in both directions: first to second for lower, second to first for upper. Several
// pairs may share a key, so the order of the table is part of the result.
struct CaseMaps {
    std::unordered_map<UTF32, UTF32> lower;
    std::unordered_map<UTF32, UTF32> upper;

    CaseMaps()
    {
        lower.reserve(kCaseTablePairCount);
        upper.reserve(kCaseTablePairCount);
        // The table ends with a pair whose first is 0; without that pair the loop would run past
        // the end.
        for (const CasePair* pair = kCaseTable; pair->first != 0; ++pair) {
            lower.emplace(pair->first, pair->second); // emplace keeps the first pair's value
            upper.emplace(pair->second, pair->first);
        }
    }
};

const CaseMaps& caseMaps()
{
    // Built on first use; the initialisation of a function-local static is thread-safe.
    static const CaseMaps maps;
    return maps;
}

UTF32 lookUp(const std::unordered_map<UTF32, UTF32>& map, UTF32 c)
{
    const auto it = map.find(c);
    // A code point without an entry maps to itself, so callers need no test of their own.
    return it == map.end() ? c : it->second;
}

// Maps one code point to one code point, so a case change that needs several characters cannot be
// expressed. Surrogate pairs are joined before the lookup, as the maps are keyed by whole code
// points and not by halves.
std::u16string mapCase(std::u16string_view text, const std::unordered_map<UTF32, UTF32>& map)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const UTF32 c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf16(out, lookUp(map, combineSurrogates(c, text[++i])));
        } else if (isSurrogate(c)) {
            out.push_back(static_cast<UTF16>(c)); // a lone surrogate has no case
        } else {
            appendUtf16(out, lookUp(map, c));
        }
    }
    return out;
}

} // namespace

// Builds the maps ahead of time, so that the first case call does not have to; leaving it out
// changes no result.
void initCaseTables() { (void)caseMaps(); }

char32_t toUpperCodePoint(char32_t c) { return lookUp(caseMaps().upper, c); }

char32_t toLowerCodePoint(char32_t c) { return lookUp(caseMaps().lower, c); }

std::u16string toUpperW(std::u16string_view text) { return mapCase(text, caseMaps().upper); }

std::u16string toLowerW(std::u16string_view text) { return mapCase(text, caseMaps().lower); }

// Goes through UTF-16, so ill-formed bytes come back as U+FFFD, and the result may differ in
// length from the text.
std::string utf8ToUpper(std::string_view text) { return wideToUtf8(toUpperW(utf8ToWide(text))); }

std::string utf8ToLower(std::string_view text) { return wideToUtf8(toLowerW(utf8ToWide(text))); }

// True when the mapping changes nothing, so text without letters, including empty text, counts as
// both upper and lower case.
bool isUpperCaseW(std::u16string_view text) { return toUpperW(text) == text; }

bool isLowerCaseW(std::u16string_view text) { return toLowerW(text) == text; }

// Ill-formed UTF-8 always gives false, since the round trip puts U+FFFD in its place and the
// comparison fails; the same holds for isLowerCaseUtf8.
bool isUpperCaseUtf8(std::string_view text) { return utf8ToUpper(text) == text; }

bool isLowerCaseUtf8(std::string_view text) { return utf8ToLower(text) == text; }

// ---- ASCII ------------------------------------------------------------------------------

std::string toUpperASCII(std::string_view text)
{
    std::string out(text);
    // Changes only the 26 basic letters, whatever the locale. Bytes from 0x80 up never match, so
    // multi-byte UTF-8 characters stay whole.
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string toLowerASCII(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Works on ASCII letters only; for other letters in UTF-8 text use utf8ToUpper.
std::string toUpper(std::string_view text) { return toUpperASCII(text); }

std::string toLower(std::string_view text) { return toLowerASCII(text); }

bool isPrintableASCII(std::string_view text)
{
    // Empty text passes. A tab or line break does not, so isLowerCaseASCII and isUpperCaseASCII
    // are false for text of several lines.
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7F) return false;
    }
    return true;
}

bool isLowerCaseASCII(std::string_view text)
{
    return isPrintableASCII(text) && toLowerASCII(text) == text;
}

bool isUpperCaseASCII(std::string_view text)
{
    // Digits and punctuation do not count against it: A1 is upper case, and 12 is both upper and
    // lower case.
    return isPrintableASCII(text) && toUpperASCII(text) == text;
}

// ---- Trim and split ---------------------------------------------------------------------

namespace {

// Returns a view into text, valid only as long as the characters behind it. An empty set trims
// nothing, and text made up only of set characters gives an empty view.
template <class Char>
std::basic_string_view<Char> trimView(std::basic_string_view<Char> text, std::basic_string_view<Char> set)
{
    const auto first = text.find_first_not_of(set);
    if (first == std::basic_string_view<Char>::npos) return {};
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

// Appends to out without clearing it. Each character in delimiters separates on its own, and empty
// pieces are kept: "a,,b" cut at commas gives "a", "" and "b". With no delimiters the whole text
// is one piece.
template <class Char>
void splitImpl(std::basic_string_view<Char> text, std::basic_string_view<Char> delimiters,
               std::basic_string_view<Char> trimSet, std::vector<std::basic_string<Char>>& out)
{
    // Text that is empty or holds only trimSet characters gives no piece at all, instead of one
    // empty piece.
    if (trimView(text, trimSet).empty()) return;
    std::size_t start = 0;
    while (true) {
        const auto cut = text.find_first_of(delimiters, start);
        const bool last = cut == std::basic_string_view<Char>::npos;
        out.emplace_back(trimView(text.substr(start, last ? text.npos : cut - start), trimSet));
        if (last) break;
        // After a delimiter at the very end, start equals the text's length; substr accepts that
        // and yields the last, empty piece, so "a," gives "a" and "".
        start = cut + 1;
    }
}

} // namespace

// Copies the trimmed part, so the result does not depend on how long text lives.
std::string trim(std::string_view text, std::string_view set) { return std::string(trimView(text, set)); }

std::u16string trimW(std::u16string_view text, std::u16string_view set)
{
    return std::u16string(trimView(text, set));
}

void split(std::string_view text, std::string_view delimiters, std::string_view trimSet,
           std::vector<std::string>& out)
{
    splitImpl(text, delimiters, trimSet, out);
}

void splitW(std::u16string_view text, std::u16string_view delimiters, std::u16string_view trimSet,
            std::vector<std::u16string>& out)
{
    splitImpl(text, delimiters, trimSet, out);
}

// ---- Other ------------------------------------------------------------------------------

std::string toHex(const void* bytes, std::size_t length, bool upperCase)
{
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    const char* digits = upperCase ? kUpper : kLower;
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // Upper half first, so the byte 0xA5 becomes "a5" or "A5". A length of 0 gives an empty
        // string without reading bytes.
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0F]);
    }
    return out;
}

std::uint64_t random64()
{
    std::uint64_t value = 0;
    auto* p = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal (EINTR); the
    // loop then asks for the rest.
    while (filled < sizeof value) {
        const ssize_t n = getrandom(p + filled, sizeof value - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break; // no getrandom (very old kernel): fall back below
        }
    }
    // Some bytes of value may be filled already; the fallback overwrites it whole.
    if (filled < sizeof value) {
        std::random_device device; // reads the kernel's random source as well
        // One call gives 32 bits, so two are joined. The cast has to come before the shift, which
        // would otherwise be done in 32 bits.
        value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return value;
}

} // namespace Utils
