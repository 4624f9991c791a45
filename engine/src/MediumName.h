#pragma once

#include <cstddef>
#include <string>

namespace KV {

// The longest name, in bytes, that a found file or folder carries.
inline constexpr std::size_t kMaxMediumNameBytes = 255;

// A name read from a scanned medium, made safe to use as one file or folder name: "/",
// "\\", NUL and every other control character (below 0x20, and 0x7F) become "_"; an empty
// name, "." and ".." become "_"; a longer name is cut to at most maxBytes (255) bytes without
// splitting a UTF-8 sequence.
std::string sanitizeMediumName(const std::string& name, std::size_t maxBytes = kMaxMediumNameBytes);

} // namespace KV
