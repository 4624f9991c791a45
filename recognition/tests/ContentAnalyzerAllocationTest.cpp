// Examining a position allocates nothing: the run view slides, recognizers come from a
// per-thread pool, and the analyzer's scratch lists keep their room. Counted by the
// program's own memory manager (per thread: the analyzer runs on its caller's thread), or,
// in builds without it, by a replacement of the global operator new for this test program.
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#if KV_OWN_ALLOCATOR

#include "core/src/MemoryManager.h"

namespace {

std::uint64_t g_countedFrom = 0;

void startCounting()
{
    g_countedFrom = Memory::getThreadAllocationCount();
}

long stopCounting()
{
    return static_cast<long>(Memory::getThreadAllocationCount() - g_countedFrom);
}

} // namespace

#else

// The replacement pairs malloc with free; the compiler cannot see that through gtest.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void startCounting()
{
    g_allocations = 0;
    g_counting = true;
}

long stopCounting()
{
    g_counting = false;
    return g_allocations.load();
}

} // namespace

void* operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* pointer = std::malloc(size ? size : 1))
        return pointer;
    throw std::bad_alloc();
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    std::free(pointer);
}

#endif

TEST(ContentAnalyzerAllocation, ScanningRandomBytesAllocatesNothingPerPosition)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the recognizer pool is off under AddressSanitizer";
#endif
    std::vector<std::uint8_t> bytes(1 << 20);
    std::mt19937_64 random(12345);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    KvTest::MemoryDataView view(bytes);
    ContentRecognition::ContentAnalyzer analyzer;
    ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, 512), Utils::resOK);
    for (int i = 0; i < 64; ++i) // the index, the scratch lists and the pool fill up
        ASSERT_EQ(analyzer.step(), Utils::resOK);
    const auto before = analyzer.getStatistics();
    startCounting();
    while (!analyzer.isFinished())
        if (analyzer.step() != Utils::resOK)
            break;
    const long allocations = stopCounting();
    const auto after = analyzer.getStatistics();
    ASSERT_EQ(after.finds, 0u) << "the fixture should hold no file";
    EXPECT_GT(after.recognizersCreated - before.recognizersCreated, 500u); // recognizers did run
    EXPECT_EQ(allocations, 0);
}
