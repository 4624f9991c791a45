#pragma once

#include "core/src/Result.h"

#include <cstdint>
#include <iosfwd>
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

// The exit status of a scan or recovery that ran to its end but could not read every block
// of its source (files that touch the unreadable blocks are kept, never as whole files).
inline constexpr int kExitUnreadableBlocks = 4;

// From this many unreadable blocks on, a medium is told to be failing.
inline constexpr std::uint64_t kFailingMediumBlocks = 64;

// Tells, after "<lead>", how many blocks of the source could not be read and what became of
// the files that touch them (kept as keptAs); where they are many on a medium itself, that
// it is failing and how to copy it past them first (not where they lie past the end of an
// image cut short: cutShort). For an image whose copy map lists them, that the map does.
// Nothing for none.
void tellUnreadableBlocks(std::ostream& out, const std::string& lead, std::uint64_t blocks,
                          const KV::DeviceReference& source, const std::string& sourceName, const std::string& keptAs,
                          bool cutShort = false);

// Tells, after "<lead>", that the source (an image, or a device) ends before the volumes or
// partitions it holds, and by how many bytes; then what became of the files that lay past
// its end (fate: the end of the sentence). Nothing for 0 bytes.
void tellEndsBeforeVolume(std::ostream& out, const std::string& lead, std::uint64_t bytesPastEnd,
                          const KV::DeviceReference& source, const std::string& fate);

// The value with the given number of decimals, for the commands' summary lines.
std::string fixedDecimals(double value, int decimals);

} // namespace KvTool
