#pragma once

#include <string>
#include <vector>

namespace KvTool {

// kvtool scan --content IMAGE OUTDIR [--overlapping|--non-overlapping] [--types all|LIST]
//             [--block-size N] [--sector-range B:E] [--cache-size MIB] [--log FILE]
// Scans an image file (or a device given by its identifier, "PD:..." or "LD:...") by
// content, writes every found file into OUTDIR as NNNNNN.<extension>, prints progress on
// standard error and ends with "found N files, B bytes, T s, R MB/s" on standard output.
// Files are written under a temporary name and take their final name only when complete;
// a file with unreadable blocks (zeros) is saved as NNNNNN.<extension>.partial.
// Exit status 0 after a complete scan, 1 when it failed, 2 for bad arguments, 3 when the
// scan completed but some found files (or the log) could not be written, 130 when
// interrupted (SIGINT, SIGTERM or SIGHUP).
int runScanCommand(const std::vector<std::string>& args);

} // namespace KvTool
