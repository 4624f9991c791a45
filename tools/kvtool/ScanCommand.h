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
// scan completed but some found files (or the log) could not be written, 4 when it
// completed but blocks of the source could not be read, or the source ends before the
// volumes or partitions it holds (kExitUnreadableBlocks; 3 comes first), 130 when
// interrupted (SIGINT, SIGTERM or SIGHUP).
//
// kvtool scan --fs IMAGE OUTDIR [--level 0|1|2] [--option 0|1|2] [--deleted-only]
//             [--block-size N] [--cache-size MIB] [--log FILE]
// Scans the FAT file systems found on the image or device (level 1 and option 0 unless
// given) and writes each file as OUTDIR/vol-<first sector>-<kind>/<path>/<name>, a name
// already taken getting " (2)", " (3)" before its extension, and a file that could not be
// recovered whole kept as <name>.partial; OUTDIR/manifest.tsv lists every file (volume,
// path, name, size, deleted, outcome, SHA-256, file). The last line reads
// "found N files (D deleted), P in doubt, B bytes, T s, R MB/s": every file written, whole
// or kept as <name>.partial, P of them kept so (R: bytes written per second). With
// --content too, the content scan follows into OUTDIR/content/, leaving out finds that
// start at the same device byte as a file saved by name and hold the same bytes.
int runScanCommand(const std::vector<std::string>& args);

} // namespace KvTool
