#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool recover": the program's scan run without windows. Opens IMAGE as an image-file
// device, selects it, sets the scan mode (--content: overlapping content scan; --fs: the
// file-system scan, undelete, normal or extended), and runs a scan controller with a
// console page and a strip that shows every item, on the controller's 50 ms tick:
//   recover --content|--fs[=undelete|normal|extended] IMAGE OUTDIR [--brand NAME]
//           [--categories LIST] [--scan-only] [--list] [--pause-after N] [--stop-after N]
//           [--branding FILE] [--lng DIR]
// Scratch files go to OUTDIR/.kvc.scratch; an OUTDIR on the scanned device is refused.
// --list prints each item (name, type, size, status, SHA-256 of its scratch file); the
// last line: "found N files, C completed, X cancelled, T s, F files/s".
// Exit code 0 after a scan that ended normally or was stopped by --stop-after; 1 after a
// failure; 2 usage.
int runRecoverCommand(const std::vector<std::string>& args);

} // namespace KvTool
