// Sequential read throughput of a large image file: a plain pread loop against the same
// file read through a block-read cache view (the road every scanned byte travels).
//
//   BlockReaderCacheBench [size in MiB, default 1024] [image path]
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
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    for (; i < size; ++i)
        sum += data[i];
    return sum;
}

bool createImage(const std::string& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<std::uint64_t> buffer((1 << 20) / 8);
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
        ok = ::pwrite(fd, buffer.data(), n, static_cast<off_t>(done)) == static_cast<ssize_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

double bestSeconds(const std::function<std::uint64_t()>& pass, std::uint64_t& checksum)
{
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        checksum = pass();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::uint64_t preadPass(int fd, std::uint64_t size, std::size_t request, bool touch)
{
    std::vector<std::uint8_t> buffer(request);
    std::uint64_t sum = 0;
    for (std::uint64_t offset = 0; offset < size; offset += request) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(request, size - offset));
        if (::pread(fd, buffer.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
            std::fprintf(stderr, "pread failed at %llu\n", static_cast<unsigned long long>(offset));
            std::exit(1);
        }
        sum += touch ? consume(buffer.data(), n) : buffer[0];
    }
    return sum;
}

std::uint64_t cachePass(const std::string& path, std::uint64_t size, std::uint32_t request, bool touch)
{
    Utils::HandleBlockReader reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 512, size / 512, 0);
    DeviceUtils::BlockReaderCache cache(reader);
    cache.useMaximumReadAhead();
    DeviceUtils::BlockReaderCacheView view(cache);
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

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t size = mib << 20;
    std::string path = argc > 2 ? argv[2] : "/tmp/kv-bench-" + std::to_string(::getpid()) + ".img";
    const bool own = argc <= 2;
    if (own && !createImage(path, size)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    preadPass(fd, size, 1 << 20, false); // into the page cache

    struct Row {
        const char* name;
        std::function<std::uint64_t()> pass;
    };
    const Row rows[] = {
        {"pread 32 KiB, read only      ", [&] { return preadPass(fd, size, 32768, false); }},
        {"cache view 32 KiB, read only ", [&] { return cachePass(path, size, 32768, false); }},
        {"pread 1 MiB, read only       ", [&] { return preadPass(fd, size, 1 << 20, false); }},
        {"pread 32 KiB + checksum      ", [&] { return preadPass(fd, size, 32768, true); }},
        {"cache view 32 KiB + checksum ", [&] { return cachePass(path, size, 32768, true); }},
        {"cache view 4 KiB + checksum  ", [&] { return cachePass(path, size, 4096, true); }},
        {"cache view 3000 B + checksum ", [&] { return cachePass(path, size, 3000, true); }},
    };
    std::printf("sequential read of %llu MiB (page-cached), best of 3\n", static_cast<unsigned long long>(mib));
    std::vector<double> rates;
    for (const Row& row : rows) {
        std::uint64_t checksum = 0;
        const double seconds = bestSeconds(row.pass, checksum);
        rates.push_back(static_cast<double>(size) / seconds / 1e6);
        std::printf("%s %9.0f MB/s  (%.3f s, checksum %016llx)\n", row.name, rates.back(), seconds,
                    static_cast<unsigned long long>(checksum));
    }
    // The figure that matters: a scanner that touches every byte, cache against pread.
    std::printf("cache view / pread, 32 KiB + checksum: %.0f%%\n", 100.0 * rates[4] / rates[3]);
    ::close(fd);
    if (own)
        std::remove(path.c_str());
    return 0;
}
