#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool recover": the program's scan and save run without windows. Opens IMAGE as an image-file
// device, selects it, sets the scan mode (--content: overlapping content scan; --fs: the
// file-system scan, undelete, normal or extended), and runs a scan controller with a
// console page and a strip that shows every item, on the controller's 50 ms tick:
//   recover --content|--fs[=undelete|normal|extended] IMAGE OUTDIR [--brand NAME]
//           [--categories LIST] [--scan-only] [--list] [--pause-after N] [--stop-after N]
//           [--select LIST] [--retries N] [--scratch DIR] [--branding FILE] [--lng DIR]
// Scratch files go to OUTDIR/.kvc.scratch (DIR/.kvc.scratch with --scratch); an OUTDIR or
// DIR on the scanned device is refused. Unless --scan-only, a save controller with a
// console page then saves the completed items (all, or those named in the comma-separated
// LIST) into OUTDIR/"YYYY-MM-DD HH.MM" (" (2)" and on when taken), answering a full or
// refused destination with a retry up to N times in all, then no; it prints
// "saved S, failed F, folder PATH, T s, R files/s". Scratch files of unsaved files stay.
// --list prints each item (name, type, size, status, SHA-256 of its scratch file); the
// last line: "found N files, C completed, X cancelled, T s, F files/s".
// Exit code 0 after a scan that ended normally or was stopped by --stop-after and, unless
// --scan-only, a save of every selected file; 1 after a failure; 2 usage.
int runRecoverCommand(const std::vector<std::string>& args);

} // namespace KvTool
