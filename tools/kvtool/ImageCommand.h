#pragma once

#include <string>
#include <vector>

namespace KvTool {

// kvtool image SRC DEST [--resume] [--force] [--retries N] [--block-size N] [--log FILE]
//                       [--max-rate KIB] [--map-interval MS]
// Copies a device (an image file, or a disk or volume by identifier, "PD:..." or "LD:...")
// into the image file DEST, going on past unreadable blocks (left zero), with the partial
// image "DEST.partial" and the map "DEST.map" kept until every block was tried. --resume
// goes on from them; --force replaces an existing DEST (and starts afresh over a partial
// copy); --retries sets how often still unreadable blocks are tried again (default 1);
// --block-size is an image file's block size (default 512); --max-rate limits the reading
// to KIB kibibytes a second; --map-interval sets how often the map is saved (default
// 5000 ms). Progress goes to standard error at most twice a second, ending with
// "copied N blocks, U unreadable in R ranges, T s, R MB/s".
// Exit status 0 when every block was read, 3 when the copy ended with unreadable blocks,
// 1 on failure, 2 for bad arguments, 130 when interrupted (SIGINT, SIGTERM or SIGHUP;
// the partial image and map are kept).
int runImageCommand(const std::vector<std::string>& args);

} // namespace KvTool
