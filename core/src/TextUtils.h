#pragma once

// Text utilities: conversions between UTF-8, UTF-16 and UTF-32, Unicode case mapping,
// and the small string tools used everywhere (trim, split, ASCII case, hex, random).
//
// Narrow text is UTF-8 in std::string. "Wide" text is UTF-16 in std::u16string, so that
// surrogate pairs behave the same everywhere; wchar_t appears only at the GUI boundary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Utils {

using UTF8 = std::uint8_t;
using UTF16 = char16_t;
using UTF32 = char32_t;

inline constexpr UTF32 kReplacementCharacter = 0xFFFD;
inline constexpr UTF32 kMaxCodePoint = 0x10FFFF;

// Outcome of a cursor converter.
enum EConversionResult : int {
    crConversionOK = 0,    // the whole source was converted
    crSourceExhausted = 1, // the source ends inside a character
    crTargetExhausted = 2, // no room for the next character
    crSourceIllegal = 3,   // an illegal sequence or value was met
};

enum EConversionFlags : int {
    cfStrict = 0,
    cfLenient = 1,
};

// Outcome of the buffer wrappers.
enum EUnicodeResult : int {
    urOK = 0,
    urIncomplete = 1,
    urIllegal = 2,
    urBufferTooSmall = 3,
};

// ---- Cursor converters ----------------------------------------------------------------
// Each converts from *sourceStart up to sourceEnd into *targetStart up to targetEnd, one
// character at a time, and advances both cursors. On return the source cursor points at
// the first character not converted (the start of the offending character after
// crSourceExhausted, crTargetExhausted or a fatal crSourceIllegal) and the target cursor
// just past the last unit written. A non-fatal crSourceIllegal (a replacement was written
// or a value skipped) is reported at the end when nothing fatal followed.
//
// Lenient mode lets lone surrogates through as code points of their own value (UTF-16 and
// UTF-32 sources); illegal UTF-8 is fatal in both modes.

EConversionResult convertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF8** targetStart, UTF8* targetEnd, EConversionFlags flags);
EConversionResult convertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF8** targetStart, UTF8* targetEnd, EConversionFlags flags);
EConversionResult convertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                      UTF32** targetStart, UTF32* targetEnd, EConversionFlags flags);
EConversionResult convertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                      UTF16** targetStart, UTF16* targetEnd, EConversionFlags flags);
EConversionResult convertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, EConversionFlags flags);
EConversionResult convertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, EConversionFlags flags);

// True when the `length` bytes (1 to 4) at `source` form one legal UTF-8 character
// (shortest form, no surrogates, at most U+10FFFF). Longer lengths are illegal.
bool isLegalUTF8(const UTF8* source, std::size_t length);

// False when the sequence announced by the lead byte does not fit before `sourceEnd`,
// else isLegalUTF8 of it.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

// Number of bytes of the longest prefix at `source` that could start a legal UTF-8
// character (at least 1, at most the bytes available). An ill-formed sequence is replaced
// by one U+FFFD per such prefix, as the Unicode standard recommends.
std::size_t maximalSubpartLength(const UTF8* source, const UTF8* sourceEnd);

// ---- Buffer wrappers --------------------------------------------------------------------
// Convert sourceLength units from `source` into at most targetCapacity units at `target`,
// store the number of units produced in *produced (when given) and report the outcome.

EUnicodeResult utf32ToUtf16(const UTF32* source, std::size_t sourceLength, UTF16* target,
                            std::size_t targetCapacity, std::size_t* produced = nullptr,
                            bool lenient = false);
EUnicodeResult utf32ToUtf8(const UTF32* source, std::size_t sourceLength, UTF8* target,
                           std::size_t targetCapacity, std::size_t* produced = nullptr,
                           bool lenient = false);
EUnicodeResult utf16ToUtf32(const UTF16* source, std::size_t sourceLength, UTF32* target,
                            std::size_t targetCapacity, std::size_t* produced = nullptr,
                            bool lenient = false);
EUnicodeResult utf8ToUtf32(const UTF8* source, std::size_t sourceLength, UTF32* target,
                           std::size_t targetCapacity, std::size_t* produced = nullptr,
                           bool lenient = false);
EUnicodeResult utf16ToUtf8(const UTF16* source, std::size_t sourceLength, UTF8* target,
                           std::size_t targetCapacity, std::size_t* produced = nullptr,
                           bool lenient = true);
EUnicodeResult utf8ToUtf16(const UTF8* source, std::size_t sourceLength, UTF16* target,
                           std::size_t targetCapacity, std::size_t* produced = nullptr,
                           bool lenient = true);

// ---- Whole strings ----------------------------------------------------------------------
// The plain forms never lose the rest of the text: every ill-formed piece becomes U+FFFD
// (in UTF-8 one per maximal ill-formed subpart, in UTF-16 one per lone surrogate, a
// trailing high surrogate included), so the result always has the whole text and is
// always well formed. The strict forms return nullopt when the input is not well formed.

std::u16string utf8ToWide(std::string_view text);
std::u16string utf8ToWide(const char* text); // null gives an empty string
std::optional<std::u16string> utf8ToWideStrict(std::string_view text);

std::string wideToUtf8(std::u16string_view text);
std::string wideToUtf8(const char16_t* text); // null gives an empty string
std::optional<std::string> wideToUtf8Strict(std::u16string_view text);

// True when the bytes are well-formed UTF-8 (the empty text is).
bool isValidUtf8(std::string_view text);
// Decodes one strictly valid UTF-8 sequence at text[i] (no overlong forms, no surrogates,
// nothing above U+10FFFF). Returns its length, 0 when the bytes are not valid UTF-8.
std::size_t decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& codePoint);
// The longest prefix of text of at most limit bytes that does not split a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t limit);
// True when the units are well-formed UTF-16 (no lone surrogates).
bool isValidUtf16(std::u16string_view text);

// Narrow text is UTF-8 on this platform, whatever the locale: these are the plain
// UTF-8 conversions above.
std::string wideToNarrow(std::u16string_view text);
std::u16string narrowToWide(std::string_view text);

// UTF-16 to and from the platform's wchar_t text (UTF-32), for the GUI toolkit's strings.
// Ill-formed input becomes U+FFFD as in utf8ToWide.
std::wstring wideToWString(std::u16string_view text);
std::u16string wStringToWide(std::wstring_view text);

// ---- Unicode case -----------------------------------------------------------------------
// Case maps built once from the case table: the lower map sends a code point to the last
// code point of its folding, the upper map goes the other way; when a key occurs in
// several pairs the first pair in table order wins. Characters the map lacks stay as
// they are; surrogate pairs are mapped as one code point.

// Builds both maps (thread-safe, once); the mapping functions call it themselves.
void initCaseTables();

std::u16string toUpperW(std::u16string_view text);
std::u16string toLowerW(std::u16string_view text);
std::string utf8ToUpper(std::string_view text);
std::string utf8ToLower(std::string_view text);
bool isUpperCaseW(std::u16string_view text);
bool isLowerCaseW(std::u16string_view text);
bool isUpperCaseUtf8(std::string_view text);
bool isLowerCaseUtf8(std::string_view text);

// Single code points through the maps (unchanged when the map lacks them).
char32_t toUpperCodePoint(char32_t c);
char32_t toLowerCodePoint(char32_t c);

// ---- ASCII ------------------------------------------------------------------------------
// Case changes touch only A-Z / a-z, whatever the locale; other bytes stay.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
std::string toUpperASCII(std::string_view text);
std::string toLowerASCII(std::string_view text);

// True when every byte lies in 0x20-0x7F (the empty text is).
bool isPrintableASCII(std::string_view text);
bool isLowerCaseASCII(std::string_view text);
bool isUpperCaseASCII(std::string_view text);

// ---- Trim and split ---------------------------------------------------------------------

inline constexpr std::string_view kBlankAndTab = " \t";
inline constexpr std::u16string_view kBlankAndTabW = u" \t";

// A copy without the leading and trailing characters that belong to `set`.
std::string trim(std::string_view text, std::string_view set = kBlankAndTab);
std::u16string trimW(std::u16string_view text, std::u16string_view set = kBlankAndTabW);

// Appends to `out` (which is not cleared) every piece of `text` between characters of
// `delimiters`, each trimmed by `trimSet`, empty pieces included. A text that is empty
// after trimming by `trimSet` appends nothing.
void split(std::string_view text, std::string_view delimiters, std::string_view trimSet,
           std::vector<std::string>& out);
void splitW(std::u16string_view text, std::u16string_view delimiters, std::u16string_view trimSet,
            std::vector<std::u16string>& out);

// ---- Other ------------------------------------------------------------------------------

// Two hex digits per byte, high nibble first, lower or upper case digits.
std::string toHex(const void* bytes, std::size_t length, bool upperCase = false);

// 64 bits from the kernel's random source (getrandom). Used to name scratch files, so it
// must not repeat across processes or threads.
std::uint64_t random64();

} // namespace Utils
