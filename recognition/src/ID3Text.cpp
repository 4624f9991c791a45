/*
 * Turns the raw fields of ID3 tags into UTF-8 text, numbers, times and genre names. decodeID3Text
 * picks a decoder by the field's first byte, and each decoder stops at the first zero or at the
 * given length. The integer and timestamp readers work on text that is already decoded, and the
 * genre lookup takes a plain number. Input that cannot be used yields an empty string, 0 or a null
 * pointer, so a result of 0 does not tell a failure from a real zero.
 */
#include "recognition/src/ID3Text.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"

#include <array>
#include <charconv>
#include <climits>
#include <vector>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/MP3Parser";

// The ID3v1 genres with the common extension, as this system has always named them.
constexpr std::array<const char*, 126> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Brass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Poweer Ballad", "Rhytmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A Capela", "Euro-House", "Dance Hall",
};

// UTF-16 units from offset on, two bytes each, up to the first zero unit.
std::string utf16ToUtf8(const std::uint8_t* data, std::size_t length, std::size_t offset, bool bigEndian)
{
    // The units are gathered before conversion so that both halves of a surrogate pair reach the
    // converter together.
    std::u16string units;
    // An odd byte left at the end is ignored, and an offset past the length gives an empty text.
    for (; offset + 2 <= length; offset += 2) {
        const std::uint16_t unit =
            bigEndian ? Utils::readBigEndian16(data + offset) : Utils::readLittleEndian16(data + offset);
        if (unit == 0)
            break;
        units.push_back(static_cast<char16_t>(unit));
    }
    return Utils::wideToUtf8(units);
}

// The value of one digit in the base, or -1.
int digitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'z')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        value = c - 'A' + 10;
    // Digits too large for the base are refused here: '8' is -1 in base 8 and 'g' (16) is -1 in
    // base 16. The initial -1 of a non-digit passes through unchanged.
    return value < base ? value : -1;
}

bool isBlank(char c)
{
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed;
    // the answer does not depend on the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A piece that is all decimal digits, read whole.
bool readWholeDecimal(const std::string& piece, int& out)
{
    const char* end = piece.data() + piece.size();
    const auto result = std::from_chars(piece.data(), end, out);
    // from_chars succeeds on a mere numeric prefix, so the end pointer must be compared too;
    // without that "1a" would pass as 1.
    return result.ec == std::errc() && result.ptr == end;
}

} // namespace

std::string latin1ToUtf8(const std::uint8_t* data, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length && data[i] != 0; ++i) {
        const std::uint8_t c = data[i];
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            // Latin-1 codes equal the Unicode code points, and those from 0x80 to 0xFF fit in two
            // UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::string decodeID3Text(const std::uint8_t* data, std::size_t length)
{
    if (length == 0)
        return std::string();
    switch (data[0]) {
    case 0:
        return latin1ToUtf8(data + 1, length - 1);
    case 1: {
        // Bytes 1 and 2 hold the byte order mark, so the text starts at offset 3. FE FF selects
        // big-endian; otherwise the units are read as little-endian.
        const bool bigEndian = length >= 3 && data[1] == 0xFE && data[2] == 0xFF;
        return utf16ToUtf8(data, length, 3, bigEndian);
    }
    case 2:
        // This encoding carries no byte order mark: the text starts right after the encoding byte
        // and is big-endian.
        return utf16ToUtf8(data, length, 1, true);
    case 3: {
        // The bytes are already UTF-8 and are copied without validation. end counts from the start
        // of the field, hence the length end - 1.
        std::size_t end = 1;
        while (end < length && data[end] != 0)
            ++end;
        return std::string(reinterpret_cast<const char*>(data + 1), end - 1);
    }
    default:
        KV_LOG(kLogTag, Log::kError) << "Unsupported ID3 string encoding " << data[0];
        return std::string();
    }
}

// Reads an integer from the front of the text and ignores what follows it, so "12/20" gives 12.
// The prefix chooses the base: "0x1F" gives 31 and "010" gives 8. Text without a leading number
// gives 0.
long id3LeadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        // The zero is not skipped; the digit loop reads it as a digit, so a lone "0" still gives
        // 0.
        base = 8;
        // "0x" counts as a prefix only when a hexadecimal digit follows it.
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && digitValue(text[i + 2], 16) >= 0) {
            base = 16;
            i += 2;
        }
    }
    unsigned long long magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            break;
        if (!saturated) {
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            if (magnitude >= limit) {
                magnitude = limit;
                saturated = true;
            }
        }
    }
    // The magnitude of LONG_MIN does not fit in a long, so it cannot be produced by negating one
    // and is returned directly.
    if (negative)
        return magnitude == static_cast<unsigned long long>(LONG_MAX) + 1 ? LONG_MIN
                                                                            : -static_cast<long>(magnitude);
    return static_cast<long>(magnitude);
}

// Accepts a timestamp cut short after any field, the rest keeping their defaults: pieces "2004"
// and "05" give 1 May 2004, 00:00:00 local time. The year must have four characters.
Utils::Time parseID3Timestamp(std::string_view text)
{
    std::vector<std::string> pieces;
    Utils::split(text, "-T:", "", pieces);
    if (pieces.empty() || pieces[0].size() != 4)
        return 0;
    int year = 0;
    if (!readWholeDecimal(pieces[0], year))
        return 0;
    // Month from 1, day, hours, minutes, seconds: the defaults and the ranges.
    int fields[5] = {1, 1, 0, 0, 0};
    static constexpr int kMinimum[5] = {1, 1, 0, 0, 0};
    static constexpr int kMaximum[5] = {12, 31, 23, 59, 59};
    for (std::size_t k = 0; k < 5 && k + 1 < pieces.size(); ++k) {
        const std::string& piece = pieces[k + 1];
        // A piece of another length leaves its field at the default, while a two-character piece
        // that is no number or out of range rejects the whole timestamp.
        if (piece.size() != 2)
            continue;
        int value = 0;
        if (!readWholeDecimal(piece, value) || value < kMinimum[k] || value > kMaximum[k])
            return 0;
        fields[k] = value;
    }
    Utils::BrokenDownTime record;
    record.year = year;
    // The record counts months from 0, so "05" is stored as 4; the year and day go in unchanged.
    record.month = fields[0] - 1;
    record.day = fields[1];
    record.hour = fields[2];
    record.minute = fields[3];
    record.second = fields[4];
    Utils::Time time = 0;
    if (!Utils::fromLocalBrokenDownTime(record, time))
        return 0;
    return time;
}

const char* id3GenreName(std::uint32_t number)
{
    // The number is the position in kGenres, so reordering the table would rename genres: 17 is
    // "Rock". Numbers past the table give null, which callers must handle.
    return number < kGenres.size() ? kGenres[number] : nullptr;
}

} // namespace FileInf
