/*
 * Converts numbers to text and back and cuts paths into segments, without any shared state. The
 * number readers first take white space and the sign off themselves, because from_chars accepts
 * neither leading blanks nor "+", and pass it the rest. Results out of range become the nearest
 * limit for integers, and infinity or 0 for reals.
 */
#include "settings/src/ConfigurationText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Configuration {

namespace {

// The six characters isspace accepts in the C locale, listed so that the process locale has no
// say.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// digits is a view into the caller's text and is valid only as long as that text.
struct SignedText {
    bool negative = false;
    std::string_view digits;
};

// Skips leading white space and takes an optional sign.
SignedText takeSign(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    SignedText result;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        result.negative = text[i] == '-';
        ++i;
    }
    result.digits = text.substr(i);
    return result;
}

// Asks for a character after the "x", so a bare "0x" goes down the decimal path and reads as 0.
bool startsWithHexPrefix(std::string_view text)
{
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

template <class Real>
Real readReal(std::string_view text)
{
    const SignedText sign = takeSign(text);
    std::string_view body = sign.digits;
    std::chars_format format = std::chars_format::general;
    if (startsWithHexPrefix(body)) {
        // from_chars takes hexadecimal digits without a prefix; with it left in, reading would
        // stop at the "x" with 0.
        body.remove_prefix(2);
        format = std::chars_format::hex;
    }
    Real value = 0;
    const auto [next, error] = std::from_chars(body.data(), body.data() + body.size(), value, format);
    if (next == body.data()) {
        // "0x" without hexadecimal digits still reads as the 0 before the "x".
        return 0;
    }
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod answers infinity or 0 (underflow).
        // Tell them apart by the exponent's sign.
        const std::string_view used(body.data(), static_cast<std::size_t>(next - body.data()));
        // "e" is a digit in hexadecimal, where "p" marks the exponent instead. "1e-999" has "-"
        // right after its "e" and gives 0; "1e999" gives infinity.
        const auto exponent = used.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < used.size() && used[exponent + 1] == '-';
        value = tiny ? Real(0) : std::numeric_limits<Real>::infinity();
    }
    return sign.negative ? -value : value;
}

} // namespace

void splitPath(std::string_view path, std::string& head, std::string& rest)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) {
        head.assign(path);
        rest.clear();
        return;
    }
    // rest keeps further slashes: "/a//b" gives "a" and "/b", and the next call strips the "/".
    head.assign(path.substr(0, slash));
    rest.assign(path.substr(slash + 1));
}

std::string intToString(std::int32_t value)
{
    // The longest result, "-2147483648", has 11 characters.
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string floatToString(float value)
{
    // Digits can be lost: 16777216 becomes "1.67772e+07" here, but "16777216" in
    // floatToExactString.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

std::string floatToExactString(float value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::int32_t readInt(std::string_view text)
{
    const SignedText sign = takeSign(text);
    std::uint64_t magnitude = 0;
    const auto [next, error] =
        std::from_chars(sign.digits.data(), sign.digits.data() + sign.digits.size(), magnitude);
    if (next == sign.digits.data())
        return 0;
    // The negative range reaches one further than the positive one. "3000000000" is first cut to
    // 2147483648, then to 2147483647 below; "-3000000000" ends as -2147483648.
    constexpr std::uint64_t kMaxNegative = std::uint64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    if (error == std::errc::result_out_of_range || magnitude > kMaxNegative)
        magnitude = kMaxNegative;
    // Negated in 64 bits because 2147483648 does not fit a 32-bit integer.
    if (sign.negative)
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    if (magnitude > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(magnitude);
}

double readDouble(std::string_view text)
{
    return readReal<double>(text);
}

float readFloatExact(std::string_view text)
{
    return readReal<float>(text);
}

} // namespace Configuration
