/*
 * Measures how many random reads per second the block cache serves on an image. The options are
 * checked first, then the image is opened and wrapped in a BlockReaderCache, whose memory limit is
 * set before the engine's load test runs on it for the chosen time. Bad arguments end with 2, an
 * image that cannot be opened or has no chunks with 1.
 */
#include "CacheTestCommand.h"

#include "CommandLine.h"
#include "core/src/BlockReaderCache.h"
#include "core/src/File.h"
#include "engine/src/CacheTest.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace KvTool {

namespace {

constexpr std::uint32_t kDefaultCacheMiB = 16;
constexpr std::uint32_t kMaximumSeconds = 86400;

void printCacheTestUsage()
{
    std::cerr << "usage: kvtool cache-test IMAGE [--seconds N] [--cache-size MIB]\n"
                 "  8 threads read random pieces of IMAGE through one read cache for N seconds\n"
                 "  (default 180) with a budget of MIB (default 16, at most 1024) and print the reads per second.\n";
}

} // namespace

int runCacheTestCommand(const std::vector<std::string>& args)
{
    // The engine's default is divided by 1000 to get whole seconds, the unit of --seconds.
    std::uint32_t seconds = static_cast<std::uint32_t>(KV::kDefaultCacheTestDuration.count() / 1000);
    std::uint32_t cacheMiB = kDefaultCacheMiB;
    const std::vector<CommandOption> known = {
        {"--seconds", true,
         [&seconds](const std::string& text) {
             // parseNumber may already have stored an out-of-range number in the variable; that
             // does no harm, because returning false ends the command before it is used.
             if (!parseNumber(text, seconds) || seconds == 0 || seconds > kMaximumSeconds) {
                 std::cerr << "kvtool cache-test: bad duration '" << text << "' (seconds, 1 to " << kMaximumSeconds
                           << ")\n";
                 return false;
             }
             return true;
         }},
        {"--cache-size", true,
         [&cacheMiB](const std::string& text) {
             if (!parseNumber(text, cacheMiB) || cacheMiB == 0 || cacheMiB > 1024) {
                 std::cerr << "kvtool cache-test: bad cache size '" << text << "' (MiB, 1 to 1024)\n";
                 return false;
             }
             return true;
         }},
    };
    std::vector<std::string> positional;
    if (!parseCommandLine("cache-test", args, known, &positional))
        return 2;
    if (positional.size() != 1 || positional[0].empty()) {
        printCacheTestUsage();
        return 2;
    }
    const std::string& image = positional[0];
    Files::File file(image);
    if (!file.open(false)) {
        std::cerr << "kvtool cache-test: cannot open '" << image << "': " << std::strerror(file.getLastError()) << "\n";
        return 1;
    }
    DeviceUtils::BlockReaderCache cache(file, DeviceUtils::BlockReaderCache::kDefaultChunkSize);
    // An empty image has no chunk to read from, so it is turned away before the test.
    if (cache.getInitResult() != Utils::resOK || cache.getChunkCount() == 0) {
        std::cerr << "kvtool cache-test: '" << image << "' has nothing to read\n";
        return 1;
    }
    // MiB to bytes by shifting: 16 << 20 is 16,777,216. The option's upper limit of 1024 gives
    // 2^30, which still fits 32 bits, while 4096 would wrap to 0.
    cache.setMemoryLimit(cacheMiB << 20);
    KV::CacheTestStatistics statistics;
    KV::runCacheTest(cache, std::chrono::seconds(seconds), &statistics);
    char line[160];
    // The rate is given as 0 when no time was measured, which avoids a division by zero.
    std::snprintf(line, sizeof line, "reads %llu in %.2f s, %.0f reads/s (%llu with no data)\n",
                  static_cast<unsigned long long>(statistics.reads), statistics.seconds,
                  statistics.seconds > 0 ? static_cast<double>(statistics.reads) / statistics.seconds : 0.0,
                  static_cast<unsigned long long>(statistics.nullAnswers));
    std::cout << line;
    return 0;
}

} // namespace KvTool
