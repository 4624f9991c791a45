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
// for a path it cannot open, the map that does not fit an image, describe's text for any
// other engine result).
KV::DeviceReference* findSourceDevice(KV::Kelvane& engine, const std::string& source, std::uint32_t blockSize,
                                      const char* command, std::string (*describe)(Utils::Result));

// Why an image file was refused as a device for the map beside it (its engine result
// resInvalidConfiguration), as the end of a sentence: which map, what is wrong with it, and
// how to read the image without it. Empty when the map is not the reason.
std::string imageMapRefusal(const std::string& image);

// The value with the given number of decimals, for the commands' summary lines.
std::string fixedDecimals(double value, int decimals);

} // namespace KvTool
