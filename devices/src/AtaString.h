#pragma once

#include <cstdint>
#include <string>

namespace Devices {

// An ATA identification string: each 16-bit little-endian word holds two characters, the
// first in its high byte. wordCount words from data are turned into text, then leading and
// trailing blanks and tabs are removed.
std::string decodeAtaString(const std::uint8_t* data, std::uint32_t wordCount);

} // namespace Devices
