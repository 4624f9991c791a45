#include "core/src/MemoryManager.h"

#include <dlfcn.h>
#include <sched.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Nothing here may allocate through operator new: this file is what operator new is. The
// C heap, mmap, dlopen, getenv and write are used directly.

namespace Memory {

namespace {

using ReportAllocFunction = void (*)(void*, std::size_t);
using ReportDeallocFunction = void (*)(void*);
using SetDumpFilePrefixFunction = void (*)(const char*);
using DumpReportFunction = void (*)();

constexpr const char kTrackerFileName[] = "libvorsamet.so";
constexpr std::size_t kPathCapacity = 4096;

enum State : int { kUninitialised = 0, kInitialising = 1, kReady = 2 };

// Process-wide state: written once by the initialising thread before kReady is published,
// read-only afterwards.
std::atomic<int> g_state{kUninitialised};
bool g_guardWords = true;
bool g_fill = false;
ReportAllocFunction g_reportAlloc = nullptr;
ReportDeallocFunction g_reportDealloc = nullptr;
SetDumpFilePrefixFunction g_setDumpFilePrefix = nullptr;
DumpReportFunction g_dumpReport = nullptr;

// The thread that initialises may allocate again while it loads the tracker (the
// library's own start-up code); it must not wait for itself.
thread_local bool t_initialising = false;
// Set while this thread is inside a tracker call: what the tracker allocates for itself is
// not reported to it.
thread_local bool t_inTracker = false;
thread_local std::uint64_t t_allocations = 0;
thread_local std::uint64_t t_mappings = 0;

// Unset keeps the default; "YES", "TRUE" or "1" in any case switch on, anything else off.
bool readSwitch(const char* name, bool fallback)
{
    const char* value = std::getenv(name);
    if (!value)
        return fallback;
    return strcasecmp(value, "YES") == 0 || strcasecmp(value, "TRUE") == 0 || std::strcmp(value, "1") == 0;
}

class TrackerCall {
public:
    TrackerCall() : m_outer(!t_inTracker) { t_inTracker = true; }
    ~TrackerCall()
    {
        if (m_outer)
            t_inTracker = false;
    }
    TrackerCall(const TrackerCall&) = delete;
    TrackerCall& operator=(const TrackerCall&) = delete;
    bool isOuter() const { return m_outer; }

private:
    bool m_outer;
};

void exitReport()
{
    if (g_dumpReport) {
        TrackerCall call;
        g_dumpReport();
    }
}

// The tracker is looked for only beside the executable (/proc/self/exe), never through the
// library search path: a process that reads raw disks as root must not load a library
// planted in some folder of LD_LIBRARY_PATH or the working directory.
void loadTracker()
{
    char executable[kPathCapacity];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof executable - 1)
        return;
    executable[length] = '\0';
    const char* slash = std::strrchr(executable, '/');
    if (!slash)
        return;
    const std::size_t folderLength = static_cast<std::size_t>(slash - executable) + 1;
    char library[kPathCapacity];
    if (folderLength + sizeof kTrackerFileName > sizeof library)
        return;
    std::memcpy(library, executable, folderLength);
    std::memcpy(library + folderLength, kTrackerFileName, sizeof kTrackerFileName);

    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return;
    auto reportAlloc = reinterpret_cast<ReportAllocFunction>(::dlsym(handle, "reportAlloc"));
    auto reportDealloc = reinterpret_cast<ReportDeallocFunction>(::dlsym(handle, "reportDealloc"));
    auto setPrefix = reinterpret_cast<SetDumpFilePrefixFunction>(::dlsym(handle, "setDumpFilePrefix"));
    auto dumpReport = reinterpret_cast<DumpReportFunction>(::dlsym(handle, "dumpReport"));
    if (!reportAlloc || !reportDealloc || !setPrefix || !dumpReport) {
        ::dlclose(handle);
        return;
    }
    char prefix[kPathCapacity];
    if (dumpFilePrefixOf(executable, prefix, sizeof prefix) == 0) {
        ::dlclose(handle);
        return;
    }
    g_reportAlloc = reportAlloc;
    g_reportDealloc = reportDealloc;
    g_setDumpFilePrefix = setPrefix;
    g_dumpReport = dumpReport;
    TrackerCall call;
    setPrefix(prefix);
}

void initialise()
{
    t_initialising = true;
    g_fill = readSwitch("ALLOCFILL", false);
    g_guardWords = readSwitch("ALLOCSIGNATURE", true);
    std::atexit(exitReport);
    if (readSwitch("VORSAMET", false))
        loadTracker();
    t_initialising = false;
    g_state.store(kReady, std::memory_order_release);
}

inline void ensureInitialised()
{
    if (g_state.load(std::memory_order_acquire) == kReady) [[likely]]
        return;
    initMemoryManager();
}

inline std::uint32_t sizeCheckOf(std::size_t n)
{
    const auto wide = static_cast<std::uint64_t>(n);
    return static_cast<std::uint32_t>(wide ^ (wide >> 32)) ^ kSizeCheckMask;
}

inline std::size_t tailSize()
{
    return g_guardWords ? kBackGuardSize : 0;
}

// Room in front of the header for realigning a block of more than 16-byte alignment and
// for the pointer to its raw block (kept just in front of the header).
inline std::size_t leadFor(std::size_t alignment)
{
    return alignment > kHeaderSize ? alignment + kHeaderSize : 0;
}

// The whole size of a block of n user bytes, or 0 when it cannot be held.
inline std::size_t wholeSizeOf(std::size_t n, std::size_t alignment)
{
    const std::size_t overhead = leadFor(alignment) + kHeaderSize + tailSize();
    if (n > SIZE_MAX - overhead)
        return 0;
    return n + overhead;
}

void writeText(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

[[noreturn]] void failGuard(const char* what, const void* user)
{
    char line[96] = "Buffer overflow(";
    std::strcat(line, what);
    std::strcat(line, ") at 0x");
    char digits[2 * sizeof(std::uintptr_t) + 1];
    auto address = reinterpret_cast<std::uintptr_t>(user);
    for (std::size_t i = 0; i < 2 * sizeof address; ++i) {
        digits[2 * sizeof address - 1 - i] = "0123456789abcdef"[address & 0xF];
        address >>= 4;
    }
    digits[2 * sizeof address] = '\0';
    std::strcat(line, digits);
    std::strcat(line, "\n");
    writeText(line);
    std::abort();
}

// A block for n bytes at the given alignment (0 or up to 16: the natural 16), or null when
// the memory is exhausted or the size cannot be held (*holdable tells which).
void* tryAllocate(std::size_t n, std::size_t alignment, bool* holdable)
{
    ensureInitialised();
    const std::size_t whole = wholeSizeOf(n, alignment);
    *holdable = whole != 0;
    if (whole == 0)
        return nullptr;
    auto* raw = static_cast<std::uint8_t*>(allocateRaw(whole));
    if (!raw)
        return nullptr;
    std::uint8_t* user;
    if (alignment > kHeaderSize) {
        const auto first = reinterpret_cast<std::uintptr_t>(raw) + 2 * kHeaderSize;
        user = raw + (((first + alignment - 1) & ~(std::uintptr_t{alignment} - 1)) - reinterpret_cast<std::uintptr_t>(raw));
        std::memcpy(user - kHeaderSize - sizeof raw, &raw, sizeof raw);
    } else {
        user = raw + kHeaderSize;
    }
    std::uint8_t* header = user - kHeaderSize;
    const std::uint64_t size = n;
    std::memcpy(header + 8, &size, sizeof size);
    if (g_guardWords) {
        const std::uint32_t check = sizeCheckOf(n);
        std::memcpy(header, &check, sizeof check);
        std::memcpy(header + 4, &kFrontGuard, sizeof kFrontGuard);
    }
    if (g_fill)
        std::memset(user, kAllocatedFill, n);
    if (g_guardWords)
        std::memcpy(user + n, &kBackGuard, sizeof kBackGuard);
    if (!t_inTracker)
        ++t_allocations;
    if (g_reportAlloc && !t_inTracker) {
        TrackerCall call;
        g_reportAlloc(user, n);
    }
    return user;
}

void* allocateOrThrow(std::size_t n, std::size_t alignment)
{
    for (;;) {
        bool holdable = true;
        if (void* user = tryAllocate(n, alignment, &holdable))
            return user;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
        // No handler can make room for a size that does not fit the size field.
        if (!holdable)
            throw std::bad_alloc();
    }
}

void* allocateOrNull(std::size_t n, std::size_t alignment) noexcept
{
    try {
        return allocateOrThrow(n, alignment);
    } catch (...) {
        return nullptr;
    }
}

void release(void* pointer, std::size_t alignment) noexcept
{
    if (!pointer)
        return;
    ensureInitialised();
    auto* user = static_cast<std::uint8_t*>(pointer);
    const std::uint8_t* header = user - kHeaderSize;
    std::uint64_t size;
    std::memcpy(&size, header + 8, sizeof size);
    const auto n = static_cast<std::size_t>(size);
    if (g_guardWords) {
        std::uint32_t front;
        std::uint32_t check;
        std::memcpy(&front, header + 4, sizeof front);
        std::memcpy(&check, header, sizeof check);
        // A write in front of the block changes the guard, or the size (then its check word
        // no longer matches, and the back guard must not be looked for at a wrong place).
        if (front != kFrontGuard || check != sizeCheckOf(n))
            failGuard("front", user);
        std::uint32_t back;
        std::memcpy(&back, user + n, sizeof back);
        if (back != kBackGuard)
            failGuard("back", user);
    }
    if (g_fill && n > 0)
        std::memset(user, kReleasedFill, n);
    if (g_reportDealloc && !t_inTracker) {
        TrackerCall call;
        g_reportDealloc(user);
    }
    std::uint8_t* raw;
    if (alignment > kHeaderSize)
        std::memcpy(&raw, user - kHeaderSize - sizeof raw, sizeof raw);
    else
        raw = user - kHeaderSize;
    releaseRaw(raw, n + leadFor(alignment) + kHeaderSize + tailSize());
}

} // namespace

void initMemoryManager()
{
    int expected = kUninitialised;
    if (g_state.compare_exchange_strong(expected, kInitialising, std::memory_order_acq_rel)) {
        initialise();
        return;
    }
    if (t_initialising)
        return; // the settings are read before anything else is done
    while (g_state.load(std::memory_order_acquire) != kReady)
        ::sched_yield();
}

Settings getSettings()
{
    ensureInitialised();
    Settings settings;
    settings.guardWords = g_guardWords;
    settings.fill = g_fill;
    settings.tracker = g_reportAlloc != nullptr;
    return settings;
}

std::uint64_t getThreadAllocationCount()
{
    return t_allocations;
}

std::uint64_t getThreadMappingCount()
{
    return t_mappings;
}

void setDumpFilePrefix(const char* prefix)
{
    ensureInitialised();
    if (g_setDumpFilePrefix && prefix) {
        TrackerCall call;
        g_setDumpFilePrefix(prefix);
    }
}

void* allocateRaw(std::size_t size)
{
    if (size < kMappingBorder)
        return std::malloc(size);
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    ++t_mappings;
    return mapping;
}

void releaseRaw(void* block, std::size_t size)
{
    if (!block)
        return;
    if (size < kMappingBorder)
        std::free(block);
    else
        ::munmap(block, size);
}

std::size_t dumpFilePrefixOf(const char* executablePath, char* prefix, std::size_t capacity)
{
    std::size_t length = std::strlen(executablePath);
    const char* slash = std::strrchr(executablePath, '/');
    const char* name = slash ? slash + 1 : executablePath;
    if (const char* dot = std::strrchr(name, '.'))
        length = static_cast<std::size_t>(dot - executablePath);
    if (length + 1 > capacity)
        return 0;
    std::memcpy(prefix, executablePath, length);
    prefix[length] = '\0';
    return length;
}

} // namespace Memory

// ---- The replaced global operators ------------------------------------------------------

void* operator new(std::size_t size)
{
    return Memory::allocateOrThrow(size, 0);
}

void* operator new[](std::size_t size)
{
    return Memory::allocateOrThrow(size, 0);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Memory::allocateOrNull(size, 0);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Memory::allocateOrNull(size, 0);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return Memory::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return Memory::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Memory::allocateOrNull(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Memory::allocateOrNull(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer) noexcept
{
    Memory::release(pointer, 0);
}

void operator delete[](void* pointer) noexcept
{
    Memory::release(pointer, 0);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    Memory::release(pointer, 0);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    Memory::release(pointer, 0);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    Memory::release(pointer, 0);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    Memory::release(pointer, 0);
}

void operator delete(void* pointer, std::align_val_t alignment) noexcept
{
    Memory::release(pointer, static_cast<std::size_t>(alignment));
}

void operator delete[](void* pointer, std::align_val_t alignment) noexcept
{
    Memory::release(pointer, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer, std::size_t, std::align_val_t alignment) noexcept
{
    Memory::release(pointer, static_cast<std::size_t>(alignment));
}

void operator delete[](void* pointer, std::size_t, std::align_val_t alignment) noexcept
{
    Memory::release(pointer, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    Memory::release(pointer, static_cast<std::size_t>(alignment));
}

void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    Memory::release(pointer, static_cast<std::size_t>(alignment));
}
