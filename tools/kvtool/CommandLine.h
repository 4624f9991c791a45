#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace KvTool {

// The whole text as one unsigned decimal number of type T; false for an empty text, a
// sign, other characters, or a value T cannot hold.
template <class T>
bool parseNumber(const std::string& text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "FIRST:SECOND", both numbers as parseNumber reads them. The caller checks their order.
template <class T>
bool parseNumberPair(const std::string& text, T& first, T& second)
{
    const std::size_t colon = text.find(':');
    return colon != std::string::npos && parseNumber(text.substr(0, colon), first) &&
           parseNumber(text.substr(colon + 1), second);
}

// A block size: a power of two of at least 512 bytes.
bool parseBlockSize(const std::string& text, std::uint32_t& blockSize);

} // namespace KvTool
