// The allocation tracker the memory manager's tests load as libvorsamet.so: it counts what
// it is told and, at dumpReport, writes "<prefix>.vorsamet.txt". With KV_TRACKER_ALLOCATES
// set it allocates and releases a block through operator new inside every report, as a
// tracker written with the standard containers would: the manager must neither report
// those to it nor recurse. Built a second time without dumpReport, as an incomplete
// tracker that the manager must refuse.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_releases{0};
std::atomic<std::uint64_t> g_bytes{0};
std::atomic<int> g_lastReleasedFirstByte{-1};
char g_prefix[4096];
bool g_allocates = false;

void allocateInside()
{
    if (g_allocates) {
        auto* block = new std::uint64_t[4];
        asm volatile("" : : "r"(block) : "memory");
        delete[] block;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void reportAlloc(void* pointer, std::size_t size)
{
    (void)pointer;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    allocateInside();
}

__attribute__((visibility("default"))) void reportDealloc(void* pointer)
{
    g_releases.fetch_add(1, std::memory_order_relaxed);
    // The manager fills a released block before it reports the release; the test reads the
    // first byte of a block it knows is not empty.
    g_lastReleasedFirstByte.store(*static_cast<const unsigned char*>(pointer), std::memory_order_relaxed);
    allocateInside();
}

__attribute__((visibility("default"))) void setDumpFilePrefix(const char* prefix)
{
    std::strncpy(g_prefix, prefix, sizeof g_prefix - 1);
    g_allocates = std::getenv("KV_TRACKER_ALLOCATES") != nullptr;
}

#ifndef KV_TRACKER_WITHOUT_DUMP_REPORT
__attribute__((visibility("default"))) void dumpReport()
{
    char path[sizeof g_prefix + 32];
    std::snprintf(path, sizeof path, "%s.vorsamet.txt", g_prefix);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char text[sizeof g_prefix + 200];
    const int length = std::snprintf(text, sizeof text, "prefix %s\nallocations %llu\nreleases %llu\nbytes %llu\n", g_prefix,
                                     static_cast<unsigned long long>(g_allocations.load()),
                                     static_cast<unsigned long long>(g_releases.load()),
                                     static_cast<unsigned long long>(g_bytes.load()));
    if (length > 0 && ::write(fd, text, static_cast<std::size_t>(length)) < 0) {
        // nothing to do: the test finds the report missing or short
    }
    ::close(fd);
}
#endif

// For the probe program, which looks these up in the loaded library.
__attribute__((visibility("default"))) void vorsametCounts(std::uint64_t* allocations, std::uint64_t* releases)
{
    *allocations = g_allocations.load();
    *releases = g_releases.load();
}

__attribute__((visibility("default"))) int vorsametLastReleasedFirstByte()
{
    return g_lastReleasedFirstByte.load();
}

} // extern "C"
