// A small program the memory manager's tests run in child processes, one case per run,
// because the manager reads its settings once per process. It prints what it finds on
// standard output; the guard cases end in abort() when the manager catches the write.
//
//   memory_probe settings      guard, fill and tracker flags in force
//   memory_probe back          one byte written past a 10-byte block, then released
//   memory_probe front         the 4 bytes in front of a block's size word overwritten
//   memory_probe front-size    the last byte of a block's size word overwritten
//   memory_probe fill          the bytes of a new 16-byte block; the first byte the
//                              tracker saw at its release
//   memory_probe border N...   for each size: "N:heap" or "N:mapping" (a mapping of
//                              its own)
//   memory_probe count         allocations and releases the tracker saw for 1,000 of each
#include "core/src/MemoryManager.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Keeps the compiler from dropping or reordering what is done to the block.
void escape(void* pointer)
{
    asm volatile("" : : "r"(pointer) : "memory");
}

void* trackerSymbol(const char* name)
{
    char executable[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0)
        return nullptr;
    executable[length] = '\0';
    std::string library(executable);
    library = library.substr(0, library.rfind('/') + 1) + "libvorsamet.so";
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return handle ? ::dlsym(handle, name) : nullptr;
}

// True when the address lies in a mapping (mincore allocates nothing, which matters:
// anything that allocates 8 KiB could be given the very address just released).
bool isMapped(const void* address)
{
    const auto page = static_cast<std::uintptr_t>(::getpagesize());
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
    unsigned char resident = 0;
    return ::mincore(start, page, &resident) == 0;
}

int corrupt(const char* what)
{
    auto* block = static_cast<std::uint8_t*>(::operator new(10));
    asm volatile("" : "+r"(block)); // the compiler must not know the block's bounds
    if (std::strcmp(what, "back") == 0)
        block[10] = 0x55;
    else if (std::strcmp(what, "front") == 0)
        std::memset(block - 12, 0x55, 4);
    else
        block[-1] ^= 0xFF;
    escape(block);
    ::operator delete(block);
    std::printf("survived\n");
    return 0;
}

int fill()
{
    // Looked up first: the look-up allocates and releases blocks of its own.
    auto last = reinterpret_cast<int (*)()>(trackerSymbol("vorsametLastReleasedFirstByte"));
    auto* block = static_cast<std::uint8_t*>(::operator new(16));
    escape(block);
    int filled = 0;
    for (int i = 0; i < 16; ++i)
        filled += block[i] == Memory::kAllocatedFill ? 1 : 0;
    std::printf("cc=%d\n", filled);
    block[0] = 0x11; // so that a release without fill shows 0x11
    escape(block);
    ::operator delete(block);
    if (last)
        std::printf("released=0x%02x\n", last());
    return 0;
}

int border(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i) {
        const std::size_t size = std::strtoull(argv[i], nullptr, 10);
        // A block with a mapping of its own starts on a page border and leaves nothing mapped
        // behind when it is released (the kernel may merge neighbouring mappings, so the
        // start of a line of /proc/self/maps says nothing); a heap block stays mapped.
        auto* block = static_cast<std::uint8_t*>(::operator new(size));
        escape(block);
        const std::uintptr_t rawAddress = reinterpret_cast<std::uintptr_t>(block) - Memory::kHeaderSize;
        const auto* raw = reinterpret_cast<const std::uint8_t*>(rawAddress);
        const bool pageStart = reinterpret_cast<std::uintptr_t>(raw) % static_cast<std::uintptr_t>(::getpagesize()) == 0;
        const bool mappedBefore = isMapped(raw);
        ::operator delete(block);
        const bool own = pageStart && mappedBefore && !isMapped(raw);
        std::printf("%zu:%s\n", size, own ? "mapping" : "heap");
    }
    return 0;
}

struct alignas(64) Aligned {
    std::uint8_t bytes[64];
};

int count()
{
    auto counts = reinterpret_cast<void (*)(std::uint64_t*, std::uint64_t*)>(trackerSymbol("vorsametCounts"));
    if (!counts) {
        std::printf("no tracker\n");
        return 1;
    }
    std::uint64_t allocationsBefore = 0;
    std::uint64_t releasesBefore = 0;
    counts(&allocationsBefore, &releasesBefore);
    for (int i = 0; i < 250; ++i) {
        void* plain = ::operator new(static_cast<std::size_t>(i) * 97);
        auto* array = new std::uint8_t[static_cast<std::size_t>(i) * 131];
        auto* aligned = new Aligned;
        void* nothrow = ::operator new(static_cast<std::size_t>(i), std::nothrow);
        escape(plain);
        escape(array);
        escape(aligned);
        escape(nothrow);
        ::operator delete(plain);
        delete[] array;
        delete aligned;
        ::operator delete(nothrow, std::nothrow);
    }
    std::uint64_t allocationsAfter = 0;
    std::uint64_t releasesAfter = 0;
    counts(&allocationsAfter, &releasesAfter);
    std::printf("allocations=%llu releases=%llu\n", static_cast<unsigned long long>(allocationsAfter - allocationsBefore),
                static_cast<unsigned long long>(releasesAfter - releasesBefore));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // The guard cases abort on purpose: no core files from them.
    const struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const std::string command = argv[1];
    if (command == "settings") {
        const Memory::Settings settings = Memory::getSettings();
        std::printf("guard=%d fill=%d tracker=%d\n", settings.guardWords, settings.fill, settings.tracker);
        return 0;
    }
    if (command == "back" || command == "front" || command == "front-size")
        return corrupt(command.c_str());
    if (command == "fill")
        return fill();
    if (command == "border")
        return border(argc, argv);
    if (command == "count")
        return count();
    return 2;
}
