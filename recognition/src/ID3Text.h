#pragma once

#include "core/src/Time.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace FileInf {

// Texts and numbers as ID3 tags store them. Every function takes bytes read from a file
// and copes with any content.

// The text of an ID3v2 text frame: its first byte names the encoding (0 ISO-8859-1,
// 1 UTF-16 with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8), the text runs to the
// first zero character. The answer is UTF-8; an unknown encoding is logged and gives "".
std::string decodeID3Text(const std::uint8_t* data, std::size_t length);

// ISO-8859-1 bytes as UTF-8, up to the first zero byte.
std::string latin1ToUtf8(const std::uint8_t* data, std::size_t length);

// The number a text begins with, read like the C library's strtol with base 0 (leading
// blanks, a sign, "0x" for hexadecimal, a leading 0 for octal), independently of the
// locale and saturated at the limits of a 64-bit long; 0 when it begins with no number.
long id3LeadingInteger(std::string_view text);

// An ID3v2.4 time ("yyyy", "yyyy-MM", ... "yyyy-MM-ddTHH:mm:ss") as local time; 0 when
// the text does not follow that form or the time cannot be represented.
Utils::Time parseID3Timestamp(std::string_view text);

// The name of an ID3v1 genre number; null for numbers without one (126 and above).
const char* id3GenreName(std::uint32_t number);

} // namespace FileInf
