#pragma once

#include <string>
#include <vector>

namespace KvTool {

// kvtool thumbs [--preview] [--box WxH] [--budget MIB] [--threads N] FILE... OUTDIR
// Identifies each file, registers and requests it through an image cache (thumbnail mode,
// or preview mode with --preview; box 160x120 by default, 640x480 for previews; budget in
// MiB, default 128; N producers, default processors - 1) and writes every image it gets
// as OUTDIR/NNNNNN-<name>.png. Prints the results by kind, images per second and the
// cache's peak used MiB (measured after every drain). The converter is the pelwick beside
// kvtool. Exit status 0 when every file got an answer, 1 on failure, 2 for bad arguments,
// 130 when interrupted.
int runThumbsCommand(const std::vector<std::string>& args);

} // namespace KvTool
