#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text forms of settings values and the path parser. Numbers are written and read with
// std::to_chars and std::from_chars, so the process locale never changes them.
namespace Configuration {

// Splits a "/"-separated path at its first "/" after any leading "/": head is the text
// before it, rest the text after it (empty when there is no further "/").
void splitPath(std::string_view path, std::string& head, std::string& rest);

// Decimal digits, "-" for negatives, no grouping.
std::string intToString(std::int32_t value);
// Six significant digits in the shorter of fixed and scientific notation, trailing zeros
// dropped (printf's "%g").
std::string floatToString(float value);
// The shortest text that reads back (readFloatExact) as the same 32-bit float.
std::string floatToExactString(float value);

// Reads text as the C library's atoi does (leading white space, an optional sign, the
// digits up to the first other character, 0 without digits), but a number beyond 32 bits
// is clamped to the nearest 32-bit value instead of being undefined.
std::int32_t readInt(std::string_view text);
// Reads text as the C library's atof does in the C locale (leading white space, the
// longest prefix that is a decimal or hexadecimal floating number, "inf", "nan"; 0 when
// there is none).
double readDouble(std::string_view text);
// As readDouble, but rounds the decimal text straight to a 32-bit float.
float readFloatExact(std::string_view text);

} // namespace Configuration
