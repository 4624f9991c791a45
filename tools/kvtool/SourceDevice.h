#pragma once

#include "core/src/Result.h"

#include <cstdint>
#include <string>

namespace KV {
class DeviceReference;
class Kelvane;
} // namespace KV

namespace KvTool {

// The device a command reads: a disk or volume by identifier ("PD:..." or "LD:..."), else
// the image file at the path, opened as a virtual device of blockSize-byte blocks. Null
// after a line on stderr, led by "kvtool <command>: ", that says why (the system's reason
// for a path it cannot open, describe's text for an engine result).
KV::DeviceReference* findSourceDevice(KV::Kelvane& engine, const std::string& source, std::uint32_t blockSize,
                                      const char* command, std::string (*describe)(Utils::Result));

// The value with the given number of decimals, for the commands' summary lines.
std::string fixedDecimals(double value, int decimals);

} // namespace KvTool
