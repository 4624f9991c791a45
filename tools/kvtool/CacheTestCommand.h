#pragma once

#include <string>
#include <vector>

namespace KvTool {

// kvtool cache-test IMAGE [--seconds N] [--cache-size MIB]
// Runs the read cache's load test on an image file or a device node: 8 threads with a
// view each read random 1 KiB pieces of the first 1,024 chunks (32 KiB each) for N seconds
// (default 180) through one cache with a budget of MIB (default 16), then prints
// "reads R in S s, P reads/s (Q with no data)". Exit status 0, 1 when the image cannot be
// read, 2 for bad arguments.
int runCacheTestCommand(const std::vector<std::string>& args);

} // namespace KvTool
