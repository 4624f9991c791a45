#pragma once

#include <string>
#include <vector>

namespace KvTool {

// "kvtool oem": the branding file's tools.
//   pack MANIFEST -o FILE          build a branding file from a manifest (see OemManifest)
//   dump FILE [--out DIR]          print the tree (blobs as size and SHA-256); with --out
//                                  write DIR/branding.txt and the blobs, which pack back
//                                  to the same bytes
//   lint FILE [--required TABLE]   check a branding file (see OemLint); the table defaults
//                                  to the one of the source tree
// Returns the process exit code: 0 done, 1 failed or problems found, 2 usage.
int runOemCommand(const std::vector<std::string>& args);

} // namespace KvTool
