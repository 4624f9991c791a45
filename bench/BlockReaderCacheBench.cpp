// Sequential read throughput of a large image file: a plain pread loop against the same
// file read through a block-read cache view (the road every scanned byte travels).
//
//   BlockReaderCacheBench [--size MIB] [--image PATH] [--chunks KIB,...]   (--help for more)
//
// Without a path, a file of pseudo-random bytes is created in /tmp and removed at the
// end. Every pass runs over the page cache (the file is read once first), so the figures
// show the cost of the cache itself, not of the disk. Each figure is the best of three.

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/HandleBlockReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Touches every byte as a scanner would: a sum of 64-bit words.
std::uint64_t consume(const std::uint8_t* data, std::size_t size)
{
    // The words are read from the start of each request, so the sum stays the same for any request
    // size that is a multiple of 8. The chunk sizes are whole KiB and the image size is a multiple
    // of 512, so pread and cache passes with a checksum must print the same value, whatever the
    // chunk size.
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        // memcpy because data + i need not be aligned for a 64-bit load.
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    // The last size % 8 bytes are added one by one: for 20 bytes the loop above takes 16 and this
    // one 4.
    for (; i < size; ++i)
        sum += data[i];
    return sum;
}

// Writes size bytes of pseudo-random data to a new file and returns false on the first failure.
bool createImage(const std::string& path, std::uint64_t size)
{
    // O_EXCL makes the open fail when the path exists, so main() neither overwrites nor later
    // removes a file that it did not make.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<std::uint64_t> buffer((1 << 20) / 8);
    // The start value must not be zero, since xorshift maps zero to zero and the file would be all
    // zeros. As it is fixed, images of the same size hold the same bytes in every run and their
    // checksums can be compared between runs.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size; done += 1 << 20) {
        for (auto& word : buffer) { // xorshift64
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, size - done));
        // A short write counts as a failure and ends the loop through ok.
        ok = ::pwrite(fd, buffer.data(), n, static_cast<off_t>(done)) == static_cast<ssize_t>(n);
    }
    // close() comes first in the expression so that the descriptor is released even when a write
    // has failed.
    return ::close(fd) == 0 && ok;
}

// Runs the pass three times and keeps the shortest time, which is the one least disturbed by other
// work on the machine. The checksum handed back is that of the last round.
double bestSeconds(const std::function<std::uint64_t()>& pass, std::uint64_t& checksum)
{
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        // The result goes out to the caller, which prints it, so the compiler cannot drop the
        // reads as unused work.
        checksum = pass();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Reads into one buffer, or into `rotating` bytes of buffers taken in turn (as a cache
// that keeps what it read does: the copy then lands in memory that is not in the CPU
// cache).
std::uint64_t preadPass(int fd, std::uint64_t size, std::size_t request, bool touch, std::size_t rotating = 0)
{
    // With rotating at 0 this gives one buffer. With 32 MiB and requests of 64 KiB it gives 512
    // buffers, and a buffer is written again only after the 511 others.
    const std::size_t count = std::max<std::size_t>(rotating / request, 1);
    std::vector<std::uint8_t> buffers(request * count);
    std::uint64_t sum = 0;
    std::size_t turn = 0;
    for (std::uint64_t offset = 0; offset < size; offset += request) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(request, size - offset));
        std::uint8_t* buffer = buffers.data() + request * turn;
        turn = (turn + 1) % count;
        // A short read is an error too: main() has cut size to what the file holds, so n bytes
        // must be there.
        if (::pread(fd, buffer, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
            std::fprintf(stderr, "pread failed at %llu\n", static_cast<unsigned long long>(offset));
            std::exit(1);
        }
        // Without touch only the first byte of each request is used, which leaves the cost of the
        // copy alone. That sum depends on the request size, so compare it only between passes with
        // equal requests.
        sum += touch ? consume(buffer, n) : buffer[0];
    }
    return sum;
}

// The cache's memory budget and the view's read-ahead in bytes; 0: the cache's own.
std::uint32_t g_budget = 0;
std::uint64_t g_readAhead = 0;
// The cache's working set in bytes; by default what a content scan sets: the read-ahead
// and 2 MiB.
bool g_workingSetGiven = false;
// Zero is a valid choice here (no working set), so a flag of its own tells whether the option was
// given.
std::uint32_t g_workingSet = 0;

// Reads the image through a cache view in steps of request bytes, while the cache itself works in
// chunks of chunkSize. Reader, cache and view are built anew on each call, so a round never finds
// chunks left by the one before.
std::uint64_t cachePass(const std::string& path, std::uint64_t size, std::uint32_t chunkSize, std::uint32_t request,
                        bool touch)
{
    // The reader takes over its descriptor, so each pass opens one of its own instead of handing
    // over the one main() goes on using. The block count loses no tail, because size is a multiple
    // of 512.
    Utils::HandleBlockReader reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 512, size / 512, 0);
    DeviceUtils::BlockReaderCache cache(reader, chunkSize);
    cache.useMaximumReadAhead();
    if (g_budget != 0)
        cache.setMemoryLimit(g_budget);
    // getReadAhead() counts chunks, hence the multiplication: 4 chunks of 256 KiB and the 2 MiB
    // would make 3 MiB. It is asked after useMaximumReadAhead() so that the raised value is the
    // one that counts.
    cache.setWorkingSet(g_workingSetGiven ? g_workingSet : cache.getReadAhead() * cache.getChunkSize() + (2u << 20));
    DeviceUtils::BlockReaderCacheView view(cache);
    // This changes the view alone. The default working set above still follows the cache's
    // read-ahead, so give --working-set as well when the two should match.
    if (g_readAhead != 0)
        view.setReadAhead(g_readAhead);
    std::uint64_t sum = 0;
    for (std::uint64_t offset = 0; offset < size; offset += request) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(request, size - offset));
        const std::uint8_t* data = view.getData(offset, n);
        if (!data) {
            std::fprintf(stderr, "getData failed at %llu\n", static_cast<unsigned long long>(offset));
            std::exit(1);
        }
        sum += touch ? consume(data, n) : data[0];
    }
    return sum;
}

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: BlockReaderCacheBench [--size MIB] [--image PATH] [--chunks KIB,KIB,...]\n"
                 "                             [--budget MIB] [--read-ahead KIB] [--working-set KIB]\n"
                 "                             [--only pread|cache]\n"
                 "       BlockReaderCacheBench [MIB [PATH]]\n"
                 "Sequential read of a page-cached image: plain pread against a block-read cache view,\n"
                 "for each chunk size (default 64,128,256,512 KiB), read only and with a checksum over\n"
                 "every byte. Without --image a file of MIB (default 1024) pseudo-random MiB is made\n"
                 "in /tmp and removed at the end. --budget sets the cache's memory limit (default its\n"
                 "own, 32 MiB), --read-ahead the view's (default the cache's maximum read-ahead),\n"
                 "--working-set KIB, past which a new chunk reuses the oldest idle chunk's buffer\n"
                 "(default as a content scan sets it: the read-ahead and 2 MiB; 0: none, the whole\n"
                 "budget is used).\n"
                 "Each figure is the best of three passes. --only runs just one side's pass with a\n"
                 "checksum, once per chunk size, so that two processes (one for each side) can be\n"
                 "timed against each other in alternating runs by an outside timer.\n");
}

// Accepts a decimal number only when it fills the whole text: "64" passes, while "64k" and an
// empty string fail. The value is overwritten on failure too, so callers look at it only after a
// true result.
bool parseNumber(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t mib = 1024;
    std::string path;
    std::vector<std::uint32_t> chunks = {64u << 10, 128u << 10, 256u << 10, 512u << 10};
    int positional = 0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, matches no branch that needs one and ends in
        // the usage text with exit code 2.
        const bool hasValue = i + 1 < argc;
        std::uint64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--size" && hasValue && parseNumber(argv[i + 1], number) && number > 0) {
            mib = number;
            ++i;
        } else if (arg == "--budget" && hasValue && parseNumber(argv[i + 1], number) && number > 0 &&
                   number <= 1024) {
            // The limit of 1024 MiB keeps the shifted value at 2^30 at most, which fits the 32-bit
            // budget.
            g_budget = static_cast<std::uint32_t>(number << 20);
            ++i;
        } else if (arg == "--read-ahead" && hasValue && parseNumber(argv[i + 1], number) && number > 0) {
            g_readAhead = number << 10;
            ++i;
        } else if (arg == "--working-set" && hasValue && parseNumber(argv[i + 1], number) && number <= (1u << 20)) {
            g_workingSetGiven = true;
            g_workingSet = static_cast<std::uint32_t>(number << 10);
            ++i;
        } else if (arg == "--only" && hasValue && (std::string(argv[i + 1]) == "pread" ||
                                                   std::string(argv[i + 1]) == "cache")) {
            only = argv[++i];
        } else if (arg == "--image" && hasValue) {
            path = argv[++i];
        } else if (arg == "--chunks" && hasValue) {
            chunks.clear();
            std::string list = argv[++i];
            // For "64,128" the first turn takes "64" and moves to 3, the second takes "128" up to
            // the end and moves to 7, past the size of 6. The <= lets an empty item after a
            // trailing comma be seen and rejected.
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                if (!parseNumber(list.substr(at, comma - at).c_str(), number) || number == 0 || number > (1u << 20)) {
                    usage(stderr);
                    return 2;
                }
                chunks.push_back(static_cast<std::uint32_t>(number << 10));
                at = comma + 1;
            }
        } else if (positional == 0 && arg[0] != '-' && parseNumber(argv[i], number) && number > 0) {
            // The positional form needs the size before the path; a path alone is refused unless
            // given with --image.
            mib = number;
            ++positional;
        } else if (positional == 1 && arg[0] != '-') {
            path = arg;
            ++positional;
        } else {
            usage(stderr);
            return 2;
        }
    }
    std::uint64_t size = mib << 20;
    // Only a file made here is removed at the end; one named by the user is kept.
    const bool own = path.empty();
    if (own) {
        path = "/tmp/kv-bench-" + std::to_string(::getpid()) + ".img";
        if (!createImage(path, size)) {
            std::fprintf(stderr, "cannot create %s\n", path.c_str());
            return 1;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    if (!own) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) < 512) {
            std::fprintf(stderr, "cannot use %s\n", path.c_str());
            return 1;
        }
        // For a given image the size asked for is only an upper limit, then cut to whole blocks: a
        // file of 1,000,000 bytes is read up to 999,936, which is 1953 blocks.
        size = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(status.st_size)) / 512 * 512;
    }
    preadPass(fd, size, 1 << 20, false); // into the page cache
    if (!only.empty()) {
        // One side only, one pass per chunk size: the whole process is what gets timed.
        for (const std::uint32_t chunk : chunks) {
            // The chunk size is also the request size on both sides, so the two processes ask for
            // the same pieces and should print the same checksum.
            const std::uint64_t checksum =
                only == "pread" ? preadPass(fd, size, chunk, true) : cachePass(path, size, chunk, chunk, true);
            std::printf("%s %u KiB + checksum: %016llx\n", only.c_str(), chunk >> 10,
                        static_cast<unsigned long long>(checksum));
        }
        ::close(fd);
        if (own)
            std::remove(path.c_str());
        return 0;
    }

    std::printf("sequential read of %llu MiB (page-cached), best of 3\n", static_cast<unsigned long long>(size >> 20));
    // Times one kind of pass, prints its line and returns the rate in units of 10^6 bytes per
    // second, so 1024 MiB in 0.5 s shows as about 2147 MB/s.
    auto run = [&](const std::string& name, const std::function<std::uint64_t()>& pass) {
        std::uint64_t checksum = 0;
        const double seconds = bestSeconds(pass, checksum);
        const double rate = static_cast<double>(size) / seconds / 1e6;
        std::printf("%-40s %9.0f MB/s  (%.3f s, checksum %016llx)\n", name.c_str(), rate, seconds,
                    static_cast<unsigned long long>(checksum));
        return rate;
    };
    for (const std::uint32_t chunk : chunks) {
        const std::string kib = std::to_string(chunk >> 10) + " KiB";
        run("pread " + kib + ", read only", [&] { return preadPass(fd, size, chunk, false); });
        run("cache " + kib + " chunks, read only", [&] { return cachePass(path, size, chunk, chunk, false); });
        const double plain = run("pread " + kib + " + checksum", [&] { return preadPass(fd, size, chunk, true); });
        // 32 MiB is also the cache's default memory limit, so this pass shows how much of the
        // cache's cost comes just from copying into that much memory.
        run("pread " + kib + " into 32 MiB of buffers + checksum",
            [&] { return preadPass(fd, size, chunk, true, std::size_t{32} << 20); });
        // The ratio printed below divides rates, not times: 8000 MB/s against a plain 10000 gives
        // 80%, and more than 100% means that the cache was faster.
        const double cached =
            run("cache " + kib + " chunks + checksum", [&] { return cachePass(path, size, chunk, chunk, true); });
        // Small requests show the cost of the getData() call itself: a 64 KiB chunk is now asked
        // for in 16 steps instead of one.
        run("cache " + kib + " chunks, 4 KiB requests + checksum",
            [&] { return cachePass(path, size, chunk, 4096, true); });
        // The figure that matters: a scanner that touches every byte, cache against pread.
        std::printf("cache / pread with checksum, %s: %.0f%%\n", kib.c_str(), 100.0 * cached / plain);
    }
    ::close(fd);
    if (own)
        std::remove(path.c_str());
    return 0;
}
