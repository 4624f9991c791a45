#include "core/src/TextUtils.h"

namespace Utils {

namespace {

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
    if (static_cast<std::size_t>(targetEnd - target) < n) return false;
    UTF8* last = target + n;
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
    if (targetEnd - target < 2) return false;
    c -= kFirstSupplementary;
    *target++ = static_cast<UTF16>(kHighSurrogateFirst + (c >> 10));
    *target++ = static_cast<UTF16>(kLowSurrogateFirst + (c & 0x3FF));
    return true;
}

bool putUtf32(UTF32 c, UTF32*& target, UTF32* targetEnd)
{
    if (target >= targetEnd) return false;
    *target++ = c;
    return true;
}

// Reads one character from a UTF-16 source for the UTF-8 and UTF-32 converters.
// Returns crConversionOK with the code point (a lone surrogate in lenient mode counts as
// a code point of its own value and sets `irregular`), or the fatal result.
EConversionResult readUtf16(const UTF16* source, const UTF16* sourceEnd, EConversionFlags flags,
                            UTF32& c, std::size_t& units, bool& irregular)
{
    c = *source;
    units = 1;
    if (isHighSurrogate(c)) {
        if (source + 1 >= sourceEnd) return crSourceExhausted;
        const UTF32 next = source[1];
        if (isLowSurrogate(next)) {
            c = combineSurrogates(c, next);
            units = 2;
            return crConversionOK;
        }
        if (flags == cfStrict) return crSourceIllegal;
        irregular = true;
    } else if (isLowSurrogate(c)) {
        if (flags == cfStrict) return crSourceIllegal;
        irregular = true;
    }
    return crConversionOK;
}

// Reads one character from a UTF-8 source. Returns crConversionOK with the code point and
// its byte count, crSourceExhausted when the source ends inside a character that is legal
// so far, or crSourceIllegal.
EConversionResult readUtf8(const UTF8* source, const UTF8* sourceEnd, UTF32& c, std::size_t& bytes)
{
    const std::size_t extra = trailingBytesFor(*source);
    const auto available = static_cast<std::size_t>(sourceEnd - source);
    if (extra >= available) {
        // Incomplete only when what is there could still become a legal character.
        const bool legalLead = *source >= 0xC2 && *source <= 0xF4;
        return legalLead && maximalSubpartLength(source, sourceEnd) == available ? crSourceExhausted
                                                                                 : crSourceIllegal;
    }
    if (!isLegalUTF8(source, extra + 1)) return crSourceIllegal;
    c = *source & kLeadPayloadMask[extra + 1];
    for (std::size_t i = 1; i <= extra; ++i) c = (c << 6) | (source[i] & 0x3F);
    bytes = extra + 1;
    return crConversionOK;
}

template <class Source, class Target>
EConversionResult finish(const Source* source, const Source** sourceStart, Target* target,
                         Target** targetStart, EConversionResult result)
{
    *sourceStart = source;
    *targetStart = target;
    return result;
}

} // namespace

// ---- Legality ---------------------------------------------------------------------------

bool isLegalUTF8(const UTF8* source, std::size_t length)
{
    if (length < 1 || length > 4) return false;
    const UTF8 lead = source[0];
    if (trailingBytesFor(lead) + 1 != length) return false;
    if (length == 1) return lead < 0x80;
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

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd)
{
    if (source >= sourceEnd) return false;
    const std::size_t length = trailingBytesFor(*source) + 1;
    if (length > static_cast<std::size_t>(sourceEnd - source)) return false;
    return isLegalUTF8(source, length);
}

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
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// ---- Cursor converters ------------------------------------------------------------------

EConversionResult convertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF8** targetStart, UTF8* targetEnd, EConversionFlags flags)
{
    const UTF32* source = *sourceStart;
    UTF8* target = *targetStart;
    EConversionResult result = crConversionOK;
    while (source < sourceEnd) {
        UTF32 c = *source;
        bool replaced = false;
        if (isSurrogate(c)) {
            if (flags == cfStrict) return finish(source, sourceStart, target, targetStart, crSourceIllegal);
            replaced = true; // encoded as its own value
        } else if (c > kMaxCodePoint) {
            c = kReplacementCharacter;
            replaced = true;
        }
        if (!putUtf8(c, target, targetEnd)) return finish(source, sourceStart, target, targetStart, crTargetExhausted);
        if (replaced) result = crSourceIllegal;
        ++source;
    }
    return finish(source, sourceStart, target, targetStart, result);
}

EConversionResult convertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF8** targetStart, UTF8* targetEnd, EConversionFlags flags)
{
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    EConversionResult result = crConversionOK;
    while (source < sourceEnd) {
        UTF32 c = 0;
        std::size_t units = 0;
        bool irregular = false;
        const EConversionResult r = readUtf16(source, sourceEnd, flags, c, units, irregular);
        if (r != crConversionOK) return finish(source, sourceStart, target, targetStart, r);
        if (!putUtf8(c, target, targetEnd)) return finish(source, sourceStart, target, targetStart, crTargetExhausted);
        if (irregular) result = crSourceIllegal;
        source += units;
    }
    return finish(source, sourceStart, target, targetStart, result);
}

EConversionResult convertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                      UTF32** targetStart, UTF32* targetEnd, EConversionFlags flags)
{
    const UTF16* source = *sourceStart;
    UTF32* target = *targetStart;
    EConversionResult result = crConversionOK;
    while (source < sourceEnd) {
        UTF32 c = 0;
        std::size_t units = 0;
        bool irregular = false;
        const EConversionResult r = readUtf16(source, sourceEnd, flags, c, units, irregular);
        if (r != crConversionOK) return finish(source, sourceStart, target, targetStart, r);
        if (!putUtf32(c, target, targetEnd)) return finish(source, sourceStart, target, targetStart, crTargetExhausted);
        if (irregular) result = crSourceIllegal;
        source += units;
    }
    return finish(source, sourceStart, target, targetStart, result);
}

EConversionResult convertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                      UTF16** targetStart, UTF16* targetEnd, EConversionFlags flags)
{
    const UTF32* source = *sourceStart;
    UTF16* target = *targetStart;
    EConversionResult result = crConversionOK;
    while (source < sourceEnd) {
        UTF32 c = *source;
        if (isSurrogate(c) || c > kMaxCodePoint) {
            if (flags == cfStrict) {
                if (isSurrogate(c)) return finish(source, sourceStart, target, targetStart, crSourceIllegal);
                result = crSourceIllegal; // a value beyond Unicode is skipped
                ++source;
                continue;
            }
            c = kReplacementCharacter;
            if (!putUtf16(c, target, targetEnd)) return finish(source, sourceStart, target, targetStart, crTargetExhausted);
            result = crSourceIllegal;
            ++source;
            continue;
        }
        if (!putUtf16(c, target, targetEnd)) return finish(source, sourceStart, target, targetStart, crTargetExhausted);
        ++source;
    }
    return finish(source, sourceStart, target, targetStart, result);
}

EConversionResult convertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, EConversionFlags)
{
    const UTF8* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 c = 0;
        std::size_t bytes = 0;
        const EConversionResult r = readUtf8(source, sourceEnd, c, bytes);
        if (r != crConversionOK) return finish(source, sourceStart, target, targetStart, r);
        if (!putUtf32(c, target, targetEnd)) return finish(source, sourceStart, target, targetStart, crTargetExhausted);
        source += bytes;
    }
    return finish(source, sourceStart, target, targetStart, crConversionOK);
}

EConversionResult convertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, EConversionFlags)
{
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 c = 0;
        std::size_t bytes = 0;
        const EConversionResult r = readUtf8(source, sourceEnd, c, bytes);
        if (r != crConversionOK) return finish(source, sourceStart, target, targetStart, r);
        if (!putUtf16(c, target, targetEnd)) return finish(source, sourceStart, target, targetStart, crTargetExhausted);
        source += bytes;
    }
    return finish(source, sourceStart, target, targetStart, crConversionOK);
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

template <class Source, class Target, class Converter>
EUnicodeResult runWrapper(Converter convert, const Source* source, std::size_t sourceLength,
                          Target* target, std::size_t targetCapacity, std::size_t* produced,
                          bool lenient)
{
    const Source* s = source;
    Target* t = target;
    const EConversionResult r =
        convert(&s, source + sourceLength, &t, target + targetCapacity, lenient ? cfLenient : cfStrict);
    if (produced) *produced = static_cast<std::size_t>(t - target);
    return toUnicodeResult(r);
}

} // namespace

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
        const EConversionResult r = convertUTF8toUTF16(&source, sourceEnd, &target, targetEnd, cfStrict);
        if (r == crConversionOK) break;
        if (strict || r == crTargetExhausted) return false; // the latter cannot happen: sized above
        *target++ = static_cast<UTF16>(kReplacementCharacter);
        source += maximalSubpartLength(source, sourceEnd);
    }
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
        const EConversionResult r = convertUTF16toUTF8(&source, sourceEnd, &target, targetEnd, cfStrict);
        if (r == crConversionOK) break;
        if (strict || r == crTargetExhausted) return false;
        putUtf8(kReplacementCharacter, target, targetEnd);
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
    return text ? utf8ToWide(std::string_view(text)) : std::u16string();
}

std::optional<std::u16string> utf8ToWideStrict(std::string_view text)
{
    std::u16string out;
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
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (!isLegalUTF8Sequence(p, end)) return false;
        p += trailingBytesFor(*p) + 1;
    }
    return true;
}

bool isValidUtf16(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const UTF32 c = text[i];
        if (isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1])) return false;
            ++i;
        } else if (isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

std::string wideToNarrow(std::u16string_view text) { return wideToUtf8(text); }

std::u16string narrowToWide(std::string_view text) { return utf8ToWide(text); }

} // namespace Utils
