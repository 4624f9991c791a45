#pragma once

#include <cstddef>
#include <cstdint>

// The process's own memory manager. The global operators new and delete (plain, array,
// sized, nothrow and aligned forms) are replaced in MemoryManager.cpp, which every
// executable links whole (see core/CMakeLists.txt), so that every allocation of the
// program, of the standard containers and of the libraries written in C++ passes through
// it. Builds with a sanitizer leave it out (KV_OWN_ALLOCATOR is 0 there): the sanitizers
// replace these operators themselves.
//
// Block layout for a request of n bytes, p being the pointer handed out (16-aligned):
//
//   p - 16   check word   (guard words on) the size folded to 32 bits, xor kSizeCheckMask
//   p - 12   front guard  (guard words on) 0x01020304
//   p - 8    size         n, 64 bits
//   p        n user bytes 0xCC each when fill is on, 0xDD after the release
//   p + n    back guard   (guard words on) 0x0F0E0D0C, unaligned when n is not a multiple of 4
//
// Blocks of kMappingBorder bytes or more in all come from a mapping of their own (mmap),
// smaller ones from the C heap. Three environment variables, read once at the first
// allocation, switch the features: ALLOCSIGNATURE (guard words, default on), ALLOCFILL
// (fill patterns, default off) and VORSAMET (the allocation tracker libvorsamet.so from the
// executable's own folder, default off). "YES", "TRUE" or "1" in any case switch a feature
// on, any other value off; an unset variable keeps the default.
//
// A guard word found changed at a release writes "Buffer overflow(front)" or "Buffer
// overflow(back)" with the block's address to standard error and aborts: the heap is
// corrupt, and operator delete cannot throw.
namespace Memory {

inline constexpr std::uint32_t kFrontGuard = 0x01020304u;
inline constexpr std::uint32_t kBackGuard = 0x0F0E0D0Cu;
inline constexpr std::uint32_t kSizeCheckMask = 0xA5C3E187u;
inline constexpr std::uint8_t kAllocatedFill = 0xCC;
inline constexpr std::uint8_t kReleasedFill = 0xDD;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kBackGuardSize = 4;
// Blocks this large in all (header and back guard included) get a mapping of their own.
inline constexpr std::size_t kMappingBorder = 8192;

struct Settings {
    bool guardWords = true;
    bool fill = false;
    bool tracker = false; // the tracker library was loaded with all four entry points
};

// Reads the settings and loads the tracker when asked for; done once per process, by the
// first allocation. Safe to call from any thread at any time.
void initMemoryManager();
// The settings in force (initialising first if needed).
Settings getSettings();
// Forwards the prefix of the tracker's dump files to the tracker when it is loaded.
void setDumpFilePrefix(const char* prefix);

// Blocks allocated so far by the calling thread (the tracker's own not counted); lets a test
// prove that a piece of code allocates nothing.
std::uint64_t getThreadAllocationCount();
// Mappings made so far for the calling thread's blocks (every block of kMappingBorder bytes
// or more gets one, and its release unmaps it); lets a test prove that a steady loop maps
// nothing new.
std::uint64_t getThreadMappingCount();

// The two memory sources without any header: blocks below kMappingBorder bytes from the C
// heap, larger ones from a mapping of their own. allocateRaw answers null when the memory
// is exhausted; releaseRaw must be given the size the block was allocated with.
void* allocateRaw(std::size_t size);
void releaseRaw(void* block, std::size_t size);

// What the tracker's dump files are named after: the executable's path cut at the last "."
// of its file name (the whole path when the name has none).
std::size_t dumpFilePrefixOf(const char* executablePath, char* prefix, std::size_t capacity);

} // namespace Memory
