#include "BlockTestSupport.h"
#include "testsupport/Prerequisites.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "core/src/DefectHandler.h"
#include "core/src/HandleBlockReader.h"
#include "core/src/ReadCompletionHandler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

using DeviceUtils::BlockReaderCache;
using DeviceUtils::BlockReaderCacheView;
using KvTest::PatternBlockReader;
using KvTest::patternBytes;

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kChunk = 32768;
using BlockRun = std::pair<std::uint64_t, std::uint32_t>;

// Records what the cache reports, as the recovery engine would receive it.
class Recorder : public DeviceUtils::ReadCompletionHandler, public DeviceUtils::DefectHandler {
public:
    bool onReadCompleted(std::uint64_t first, std::uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_completed.emplace_back(first, count);
        return true;
    }
    bool onDefect(std::uint64_t first, std::uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_defects.emplace_back(first, count);
        return false; // the cache ignores the answer
    }
    std::vector<BlockRun> completed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto runs = m_completed;
        std::sort(runs.begin(), runs.end());
        return runs;
    }
    std::vector<BlockRun> defects()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto runs = m_defects;
        std::sort(runs.begin(), runs.end());
        return runs;
    }

private:
    std::mutex m_mutex;
    std::vector<BlockRun> m_completed;
    std::vector<BlockRun> m_defects;
};

std::vector<std::uint8_t> bytesAt(const std::uint8_t* data, std::size_t count)
{
    return data ? std::vector<std::uint8_t>(data, data + count) : std::vector<std::uint8_t>{};
}

// Compares size bytes of the view at offset with the pattern; false when absent or wrong.
bool matchesPattern(BlockReaderCacheView& view, std::uint64_t offset, std::uint32_t size, std::vector<std::uint8_t>& scratch)
{
    const std::uint8_t* data = view.getData(offset, size);
    if (!data)
        return false;
    scratch.resize(size);
    KvTest::fillPattern(scratch.data(), offset, size);
    return std::memcmp(data, scratch.data(), size) == 0;
}

TEST(BlockReaderCache, ChunkSizeBlockSizeAndMemoryLimitRules)
{
    KvTest::MemoryStream stream(patternBytes(0, 1 << 20));
    const std::pair<std::uint32_t, std::uint32_t> chunkSizes[] = {
        {10000, 16384}, {1000000, 524288}, {20000, 16384}, {32768, 32768}, {0, 16384}};
    for (const auto& [requested, expected] : chunkSizes) {
        BlockReaderCache cache(stream, requested);
        EXPECT_EQ(cache.getChunkSize(), expected) << requested;
        EXPECT_EQ(cache.getBlockSize(), 4096u);
    }

    struct BlockCase {
        std::uint32_t blockSize;
        std::uint64_t blockCount;
        Utils::Result result;
        std::uint32_t chunkSize;
    };
    const BlockCase blockCases[] = {
        {512, 1000, Utils::resOK, 32768},
        {3000, 1000, Utils::resOK, 30000}, // rounded down to whole blocks
        {32768, 100, Utils::resOK, 32768},
        {0, 1000, Utils::resInvalidParameter, 0},
        {65536, 100, Utils::resInvalidParameter, 0},
        {512, kMax64, Utils::resOutOfBounds, 32768}, // extent would not fit 64 bits
    };
    for (const BlockCase& c : blockCases) {
        PatternBlockReader reader(c.blockSize, c.blockCount);
        BlockReaderCache cache(reader);
        EXPECT_EQ(cache.getInitResult(), c.result) << c.blockSize;
        if (c.result == Utils::resOK) {
            EXPECT_EQ(cache.getChunkSize(), c.chunkSize) << c.blockSize;
        }
        BlockReaderCacheView view(cache);
        std::vector<std::uint8_t> scratch;
        if (c.result == Utils::resOK) {
            EXPECT_TRUE(matchesPattern(view, 5000, 100, scratch)) << c.blockSize;
        } else {
            EXPECT_EQ(view.getUnitCount(), 0u);
            EXPECT_EQ(view.getData(0, 1), nullptr);
        }
    }

    PatternBlockReader reader(512, 1000);
    BlockReaderCache cache(reader);
    EXPECT_EQ(cache.getMemoryLimit(), 32u << 20);
    EXPECT_EQ(cache.getReadAhead(), 16u);
    cache.useMaximumReadAhead();
    EXPECT_EQ(cache.getReadAhead(), 128u);
    const std::pair<std::uint32_t, std::uint32_t> limits[] = {
        {100, 1u << 20}, {0x80000000u, 1u << 30}, {(3u << 20) + 1000, 3u << 20}, {0xFFFFFFFFu, 1u << 30}, {0, 1u << 20}};
    for (const auto& [requested, expected] : limits) {
        cache.setMemoryLimit(requested);
        EXPECT_EQ(cache.getMemoryLimit(), expected) << requested;
    }
}

TEST(BlockReaderCache, ViewOfA100000BlockDevice)
{
    PatternBlockReader reader(512, 100000);
    Recorder recorder; // outlives the cache, whose thread calls it
    BlockReaderCache cache(reader);
    cache.setReadCompletionHandler(&recorder);
    cache.setDefectHandler(&recorder);
    EXPECT_EQ(cache.getChunkCount(), 1563u);
    BlockReaderCacheView view(cache);
    EXPECT_EQ(view.getUnitSize(), 512u);
    EXPECT_EQ(view.getChunkSize(), kChunk);
    EXPECT_EQ(view.getUnitCount(), 1563u * 64u);
    EXPECT_EQ(view.getExtent(), 51216384u);
    EXPECT_EQ(view.alignToChunk(40000), 32768u);

    // The device ends at 51,200,000; the rest of the last chunk reads as zeros.
    std::vector<std::uint8_t> tail = patternBytes(51200000 - 100, 100);
    tail.resize(200, 0);
    EXPECT_EQ(bytesAt(view.getData(51200000 - 100, 200), 200), tail);
    EXPECT_EQ(bytesAt(view.getData(51216384 - 16, 16), 16), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(view.getData(51216384 - 16, 17), nullptr);
    EXPECT_EQ(view.getData(51216384, 1), nullptr);
    // The last chunk is reported as a whole chunk, also past the device's end.
    EXPECT_TRUE(KvTest::eventually([&] {
        const auto runs = recorder.completed();
        return std::find(runs.begin(), runs.end(), BlockRun{1562u * 64u, 64u}) != runs.end();
    }));

    // A request straddling chunks 0 and 1 is copied into the window; a following request
    // inside the same units is answered from the window.
    const std::uint8_t* straddling = view.getData(32700, 100);
    EXPECT_EQ(bytesAt(straddling, 100), patternBytes(32700, 100));
    const std::uint8_t* again = view.getData(32760, 10);
    EXPECT_EQ(again, straddling + 60);
    EXPECT_EQ(bytesAt(again, 10), patternBytes(32760, 10));

    // Size limits: one chunk's worth of units at most, never 0 bytes.
    EXPECT_EQ(view.getData(0, 32769), nullptr);
    EXPECT_EQ(bytesAt(view.getData(100, 32768), 32768), patternBytes(100, 32768)); // 65 units
    EXPECT_EQ(bytesAt(view.getData(32768 * 3 + 512, 32768), 32768), patternBytes(32768 * 3 + 512, 32768));
    EXPECT_EQ(bytesAt(view.getData(32768 * 5, 32768), 32768), patternBytes(32768 * 5, 32768));
    EXPECT_EQ(view.getData(1000, 0), nullptr);
    // Offsets near 2^64 never wrap into the extent.
    EXPECT_EQ(view.getData(kMax64, 1), nullptr);
    EXPECT_EQ(view.getData(kMax64 - 5, 10), nullptr);
    EXPECT_EQ(view.getData(kMax64 - 32767, 32768), nullptr);
    EXPECT_EQ(view.getData(100, 0xFFFFFFFFu), nullptr);
    EXPECT_TRUE(recorder.defects().empty());
}

TEST(BlockReaderCache, OffsetsNearTheTopOfA64BitDevice)
{
    // The largest device whose chunk-rounded extent still fits 64 bits.
    const std::uint64_t blocks = (kMax64 / kChunk) * 64;
    PatternBlockReader reader(512, blocks);
    BlockReaderCache cache(reader);
    ASSERT_EQ(cache.getInitResult(), Utils::resOK);
    BlockReaderCacheView view(cache);
    const std::uint64_t extent = view.getExtent();
    EXPECT_EQ(extent, blocks * 512);
    std::vector<std::uint8_t> scratch;
    EXPECT_TRUE(matchesPattern(view, extent - 100, 100, scratch));
    EXPECT_TRUE(matchesPattern(view, extent - kChunk - 50, 100, scratch)); // straddles the last border
    EXPECT_TRUE(matchesPattern(view, extent - kChunk, kChunk, scratch));
    EXPECT_EQ(view.getData(extent - 100, 101), nullptr);
    EXPECT_EQ(view.getData(extent, 1), nullptr);
    EXPECT_EQ(view.getData(kMax64 - 10, 20), nullptr);
}

TEST(BlockReaderCache, OnlyTheFailingBlocksOfAChunkAreZeroedAndReported)
{
    PatternBlockReader reader(512, 512); // 8 chunks of 64 blocks
    reader.badBlocks = {70, 100, 101, 127};
    for (std::uint64_t b = 192; b < 256; ++b) // chunk 3 is wholly unreadable
        reader.badBlocks.insert(b);
    Recorder recorder; // outlives the cache, whose thread calls it
    BlockReaderCache cache(reader);
    cache.setReadCompletionHandler(&recorder);
    cache.setDefectHandler(&recorder);
    {
        BlockReaderCacheView view(cache);
        for (std::uint64_t offset = 0; offset < 512 * 512; offset += 4096) {
            const std::uint8_t* data = view.getData(offset, 4096);
            ASSERT_NE(data, nullptr);
            for (std::uint32_t i = 0; i < 4096; i += 512) {
                const std::uint64_t block = (offset + i) / 512;
                const std::vector<std::uint8_t> expected = reader.badBlocks.count(block)
                    ? std::vector<std::uint8_t>(512, 0)
                    : patternBytes(offset + i, 512);
                ASSERT_EQ(bytesAt(data + i, 512), expected) << "block " << block;
            }
        }
    }
    EXPECT_EQ(recorder.defects(), (std::vector<BlockRun>{{70, 1}, {100, 2}, {127, 1}, {192, 64}}));
    EXPECT_EQ(recorder.completed(), (std::vector<BlockRun>{{0, 64}, {64, 6}, {71, 29}, {102, 25}, {128, 64},
                                                      {256, 64}, {320, 64}, {384, 64}, {448, 64}}));
    // Halving costs at most 2 × 64 − 1 reads for a wholly bad chunk.
    EXPECT_LE(reader.failedReads(), 127 + 20);
}

TEST(BlockReaderCache, TwoViewsWaitingForOneChunkBothWake)
{
    PatternBlockReader reader(512, 4096);
    BlockReaderCache cache(reader);
    reader.closeGate();
    std::atomic<int> finished{0};
    std::vector<std::uint8_t> results[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            BlockReaderCacheView view(cache);
            results[i] = bytesAt(view.getData(40000, 16), 16);
            ++finished;
        });
    // Both views asleep on the one chunk, whose one read is held at the gate.
    ASSERT_TRUE(KvTest::eventually([&] { return cache.getStatistics().waiting == 2 && reader.waitingReads() == 1; }));
    EXPECT_EQ(finished.load(), 0);
    reader.openGate();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(results[0], patternBytes(40000, 16));
    EXPECT_EQ(results[1], patternBytes(40000, 16));
}

// Views blocked on chunks while the device is held: the queue's order and size can be
// seen from the reads that follow.
class HeldDeviceTest : public ::testing::Test {
protected:
    void startReader(std::uint64_t chunk)
    {
        m_threads.emplace_back([this, chunk] {
            BlockReaderCacheView view(m_cache);
            std::vector<std::uint8_t> scratch;
            if (!matchesPattern(view, chunk * kChunk + 10, 16, scratch))
                ++m_wrong;
        });
    }
    void finish()
    {
        m_reader.openGate();
        for (auto& t : m_threads)
            t.join();
        EXPECT_EQ(m_wrong.load(), 0);
    }

    PatternBlockReader m_reader{512, 64 * 1000};
    BlockReaderCache m_cache{m_reader};
    std::vector<std::thread> m_threads;
    std::atomic<int> m_wrong{0};
};

TEST_F(HeldDeviceTest, UrgentChunksOvertakeReadAhead)
{
    m_reader.closeGate();
    startReader(0); // queues 1..15 for read-ahead
    ASSERT_TRUE(KvTest::eventually([&] { return m_reader.waitingReads() == 1 && m_cache.getStatistics().waiting == 1; }));
    startReader(10); // a queued read-ahead chunk: promoted
    ASSERT_TRUE(KvTest::eventually([&] { return m_cache.getStatistics().waiting == 2; }));
    startReader(100); // a new urgent chunk
    ASSERT_TRUE(KvTest::eventually([&] { return m_cache.getStatistics().waiting == 3; }));
    finish();
    ASSERT_TRUE(KvTest::eventually([&] { return m_reader.readLog().size() == 3u + 14 + 15; }));
    const auto log = m_reader.readLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], 0u);
    EXPECT_EQ(log[1], 10u * 64);
    EXPECT_EQ(log[2], 100u * 64);
    EXPECT_TRUE(std::is_sorted(log.begin() + 3, log.end()));
    EXPECT_EQ(log.size(), 3u + 14 + 15);
}

TEST_F(HeldDeviceTest, SpeculativeQueueIsTrimmedFarthestFirst)
{
    m_reader.closeGate();
    startReader(0);
    ASSERT_TRUE(KvTest::eventually([&] { return m_reader.waitingReads() == 1; }));
    startReader(100);
    startReader(200);
    // 45 read-ahead chunks were queued; the limit is 2 × 16. Once all three views wait,
    // every request (and the trimming it caused) is done.
    ASSERT_TRUE(KvTest::eventually([&] { return m_cache.getStatistics().waiting == 3; }));
    const auto statistics = m_cache.getStatistics();
    EXPECT_EQ(statistics.dropped, 13u);
    EXPECT_EQ(statistics.chunks, 3u + 32u);
    finish();

    // The 13 dropped are the farthest from the latest request: 1..13 when it was chunk
    // 200, 203..215 when it was chunk 100. Every other queued chunk is read.
    ASSERT_TRUE(KvTest::eventually([&] { return m_reader.readLog().size() == 3u + 32u; }));
    // Every chunk idle: nothing is queued or being read any more.
    ASSERT_TRUE(KvTest::eventually([&] {
        const auto now = m_cache.getStatistics();
        return now.idleChunks == now.chunks;
    }));
    std::set<std::uint64_t> read;
    std::string order;
    for (std::uint64_t first : m_reader.readLog()) {
        read.insert(first / 64);
        order += std::to_string(first / 64) + " ";
    }
    SCOPED_TRACE("chunks read: " + order);
    EXPECT_EQ(read.size(), 35u);
    std::set<std::uint64_t> expected = {0, 100, 200, 14, 15};
    for (std::uint64_t c = 101; c <= 115; ++c)
        expected.insert(c);
    std::set<std::uint64_t> centre200 = expected, centre100 = expected;
    for (std::uint64_t c = 201; c <= 215; ++c)
        centre200.insert(c);
    for (std::uint64_t c = 1; c <= 13; ++c)
        centre100.insert(c);
    centre100.insert(201);
    centre100.insert(202);
    EXPECT_TRUE(read == centre200 || read == centre100);
}

TEST(BlockReaderCache, IdleChunksAreEvictedLeastRecentlyReleasedFirst)
{
    PatternBlockReader reader(512, 64 * 100);
    BlockReaderCache cache(reader);
    cache.setMemoryLimit(1 << 20); // 32 chunks
    BlockReaderCacheView holder(cache);
    BlockReaderCacheView walker(cache);
    holder.setReadAheadChunks(0);
    walker.setReadAheadChunks(0);
    std::vector<std::uint8_t> scratch;
    ASSERT_TRUE(matchesPattern(holder, 0, 16, scratch)); // held for the whole test
    for (std::uint64_t chunk = 1; chunk <= 40; ++chunk)
        ASSERT_TRUE(matchesPattern(walker, chunk * kChunk, 16, scratch));
    EXPECT_EQ(reader.reads(), 41);
    auto statistics = cache.getStatistics();
    EXPECT_EQ(statistics.chunks, 32u); // 0 and 40 held, 10..39 idle
    EXPECT_EQ(statistics.idleChunks, 30u);
    EXPECT_EQ(statistics.evicted, 9u); // 1..9, oldest release first

    // Idle, oldest release first: 10..39; each step releases the walker's previous chunk.
    const std::pair<std::uint64_t, int> steps[] = {
        {0, 41},  // held by the other view
        {11, 41}, // idle, kept
        {5, 42},  // evicted: read again, which evicts 10, the oldest idle chunk
        {10, 43}, // so 10 is read again, evicting 12
        {11, 43}, // released recently, kept
        {12, 44}, // evicted by the read of 10
        {40, 44}, // released early in the steps, still kept
    };
    for (const auto& [chunk, reads] : steps) {
        ASSERT_TRUE(matchesPattern(walker, chunk * kChunk + 8, 16, scratch));
        EXPECT_EQ(reader.reads(), reads) << "chunk " << chunk;
    }
}

TEST(BlockReaderCache, MemoryLimitHoldsDuringASequentialScan)
{
    PatternBlockReader reader(512, (64u << 20) / 512);
    BlockReaderCache cache(reader);
    cache.setMemoryLimit(1 << 20);
    {
        BlockReaderCacheView view(cache);
        std::vector<std::uint8_t> scratch;
        std::uint64_t peak = 0;
        for (std::uint64_t offset = 0; offset + 6000 <= (64u << 20); offset += 6000) {
            ASSERT_TRUE(matchesPattern(view, offset, 6000, scratch)) << offset;
            if (offset % (1 << 20) < 6000)
                peak = std::max(peak, cache.getStatistics().chunks);
        }
        // Idle chunks within 32, plus at most 32 queued for read-ahead, the one being
        // read and the one the view holds.
        const auto statistics = cache.getStatistics();
        EXPECT_LE(statistics.peakChunks, 32u + 2 * 16 + 2);
        EXPECT_LE(peak, statistics.peakChunks);
        EXPECT_GE(statistics.evicted, 2048u - 66u);
    }

    // With the default 32 MiB a 16 MiB scan keeps every chunk; lowering the limit evicts
    // at once down to the new budget.
    PatternBlockReader small(512, (16u << 20) / 512);
    BlockReaderCache roomy(small);
    BlockReaderCacheView view(roomy);
    std::vector<std::uint8_t> scratch;
    for (std::uint64_t offset = 0; offset < (16u << 20); offset += kChunk)
        ASSERT_TRUE(matchesPattern(view, offset, kChunk, scratch));
    EXPECT_EQ(roomy.getStatistics().chunks, 512u);
    roomy.setMemoryLimit(1 << 20);
    EXPECT_EQ(roomy.getStatistics().chunks, 32u);
    EXPECT_TRUE(matchesPattern(view, (16u << 20) - 100, 100, scratch)); // the held chunk survived
}

// Large chunks, the maximum read-ahead: a long sequential read makes no more buffers
// than the cache ever held chunks at once, and reads the right bytes from reused ones.
TEST(BlockReaderCache, ChunkBuffersAreReusedAcrossASequentialScan)
{
    constexpr std::uint32_t kLarge = 256 * 1024;
    PatternBlockReader reader(512, (64u << 20) / 512);
    BlockReaderCache cache(reader, kLarge);
    ASSERT_EQ(cache.getChunkSize(), kLarge);
    cache.setMemoryLimit(2 << 20);
    cache.useMaximumReadAhead();
    EXPECT_EQ(cache.getReadAhead(), BlockReaderCache::kMaximumReadAheadBytes / kLarge);
    BlockReaderCacheView view(cache);
    std::vector<std::uint8_t> scratch;
    for (std::uint64_t offset = 0; offset + 70000 <= (64u << 20); offset += 70000)
        ASSERT_TRUE(matchesPattern(view, offset, 70000, scratch)) << offset;
    const auto statistics = cache.getStatistics();
    EXPECT_LE(statistics.buffers, statistics.peakChunks);
    EXPECT_LE(statistics.peakChunks, 8u + 2 * 16 + 2); // budget, queued read-ahead, in hand
    EXPECT_GE(statistics.evicted, 256u - statistics.peakChunks);
}

// A working set below the budget: a sequential scan cycles through a few buffers instead
// of filling the budget with new memory, reads the right bytes, and chunks held beyond
// the working set still get buffers of their own up to the budget.
TEST(BlockReaderCache, AWorkingSetKeepsASequentialScanToAFewBuffers)
{
    constexpr std::uint32_t kLarge = 256 * 1024;
    constexpr std::uint32_t kWorkingSet = 6u << 20; // 24 chunks
    PatternBlockReader reader(512, (64u << 20) / 512);
    auto scan = [&](std::uint32_t workingSet) {
        BlockReaderCache cache(reader, kLarge);
        cache.setMemoryLimit(16u << 20); // 64 chunks
        cache.useMaximumReadAhead();
        cache.setWorkingSet(workingSet);
        {
            BlockReaderCacheView view(cache);
            std::vector<std::uint8_t> scratch;
            for (std::uint64_t offset = 0; offset + 70000 <= (64u << 20); offset += 70000)
                EXPECT_TRUE(matchesPattern(view, offset, 70000, scratch)) << offset;
        }
        return cache.getStatistics();
    };
    const auto whole = scan(0);
    EXPECT_GE(whole.buffers, 64u); // the whole budget's memory
    const auto bounded = scan(kWorkingSet);
    // The working set, plus a read-ahead batch queued while no idle chunk was left.
    EXPECT_LE(bounded.buffers, kWorkingSet / kLarge + 8u);
    EXPECT_GE(bounded.evicted, 256u - bounded.buffers);

    // Held chunks are never given up for the working set: eight views hold eight chunks
    // with a working set of one chunk, and each still reads its own bytes.
    BlockReaderCache held(reader, kLarge);
    held.setWorkingSet(kLarge);
    std::vector<std::unique_ptr<BlockReaderCacheView>> views;
    std::vector<std::uint8_t> scratch;
    for (int i = 0; i < 8; ++i) {
        views.push_back(std::make_unique<BlockReaderCacheView>(held));
        views.back()->setReadAheadChunks(0);
        ASSERT_TRUE(matchesPattern(*views.back(), std::uint64_t(i) * kLarge * 3, 100, scratch));
    }
    EXPECT_EQ(held.getStatistics().chunks, 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(matchesPattern(*views[i], std::uint64_t(i) * kLarge * 3 + 200, 100, scratch)) << i;
    views.clear(); // all idle now: the next new chunk takes the oldest one's buffer
    BlockReaderCacheView last(held);
    last.setReadAheadChunks(0);
    EXPECT_TRUE(matchesPattern(last, 40u * kLarge, 100, scratch));
    EXPECT_EQ(held.getStatistics().chunks, 8u);
    EXPECT_EQ(held.getStatistics().buffers, 8u);
}

// A writer copies a file after the scan has read past it: with the recycle floor at the
// file's start, the working set takes no chunk from there on, and the copy reads nothing
// again; without a floor the same copy goes back to the device.
TEST(BlockReaderCache, TheRecycleFloorKeepsWhatAWriterStillCopies)
{
    constexpr std::uint32_t kLarge = 256 * 1024;
    constexpr std::uint64_t kFileStart = 8u << 20, kFileEnd = 16u << 20;
    for (const bool floored : {true, false}) {
        SCOPED_TRACE(floored ? "floor at the file" : "no floor");
        PatternBlockReader reader(512, (64u << 20) / 512);
        BlockReaderCache cache(reader, kLarge);
        cache.setMemoryLimit(16u << 20); // 64 chunks: the file and the read-ahead fit
        cache.useMaximumReadAhead();
        cache.setWorkingSet(6u << 20);
        if (floored)
            cache.setRecycleFloor(kFileStart + 1000); // rounds down to the file's chunk
        std::vector<std::uint8_t> scratch;
        {
            BlockReaderCacheView scan(cache);
            for (std::uint64_t offset = 0; offset + 70000 <= kFileEnd + 70000; offset += 70000)
                ASSERT_TRUE(matchesPattern(scan, offset, 70000, scratch)) << offset;
        }
        // Reads that start inside [first, end) bytes; read-ahead past the file may still
        // be running, so only ranges are counted.
        const auto readsIn = [&](std::uint64_t first, std::uint64_t end) {
            const auto log = reader.readLog();
            return std::count_if(log.begin(), log.end(),
                                 [&](std::uint64_t block) { return block * 512 >= first && block * 512 < end; });
        };
        const auto fileReadsAfterScan = readsIn(kFileStart, kFileEnd);
        // Each chunk once so far: the floor also keeps read-ahead chunks the scan has not
        // reached yet. Without it, a loaded machine can see one of them recycled before use.
        if (floored) {
            EXPECT_EQ(fileReadsAfterScan, (kFileEnd - kFileStart) / kLarge);
        }
        BlockReaderCacheView copy(cache);
        copy.setReadAheadChunks(0);
        for (std::uint64_t offset = kFileStart; offset < kFileEnd; offset += kLarge)
            ASSERT_TRUE(matchesPattern(copy, offset, kLarge, scratch)) << offset;
        if (floored) {
            EXPECT_EQ(readsIn(kFileStart, kFileEnd), fileReadsAfterScan);
            // Below the floor the working set still cycles: the first chunk is read again.
            EXPECT_TRUE(matchesPattern(copy, 0, 100, scratch));
            EXPECT_EQ(readsIn(0, kLarge), 2);
        } else {
            EXPECT_GT(readsIn(kFileStart, kFileEnd), fileReadsAfterScan);
        }
    }
}

TEST(BlockReaderCache, FourViewsOnFourThreads)
{
    constexpr std::uint64_t kSize = 16u << 20;
    PatternBlockReader reader(512, kSize / 512);
    BlockReaderCache cache(reader);
    cache.setMemoryLimit(1 << 20); // eviction runs while the views read
    cache.useMaximumReadAhead();
    std::atomic<int> wrong{0};
    auto walk = [&](int kind) {
        BlockReaderCacheView view(cache);
        std::vector<std::uint8_t> scratch;
        std::mt19937_64 random(kind);
        for (int step = 0; step < 2500; ++step) {
            std::uint64_t offset;
            std::uint32_t size;
            switch (kind) {
            case 0: offset = std::uint64_t(step) * 4096; size = 4096; break;          // sequential
            case 1: offset = std::uint64_t(step) * 3000; size = 3000; break;          // straddling
            case 2: offset = kSize - std::uint64_t(step + 1) * 4000; size = 4000; break; // backwards
            default:
                size = 1 + static_cast<std::uint32_t>(random() % kChunk);
                offset = random() % (kSize - size);
                break;
            }
            if (!matchesPattern(view, offset, size, scratch))
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int kind = 0; kind < 4; ++kind)
        threads.emplace_back(walk, kind);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BlockReaderCache, DestroyedWithReadAheadStillQueued)
{
    PatternBlockReader reader(512, 64 * 10000);
    auto cache = std::make_unique<BlockReaderCache>(reader);
    cache->useMaximumReadAhead();
    {
        BlockReaderCacheView view(*cache);
        std::vector<std::uint8_t> scratch;
        ASSERT_TRUE(matchesPattern(view, 0, 16, scratch));
    }
    cache.reset(); // stops the thread, drops the queue and frees every chunk (leaks show under ASan)
    EXPECT_GE(reader.reads(), 1);
}

// A FAT image made by the real tools, read whole through a cache view in pieces that
// straddle chunk borders, has the same SHA-256 as the file.
TEST(BlockReaderCache, FatImageReadsBackWithTheSameSha256)
{
    KvTest::TempPath image("fat.img");
    KvTest::TempPath content("content.bin");
    KvTest::TempPath copy("copy.img");
    std::mt19937_64 random(7);
    std::vector<std::uint8_t> bytes(3 << 20);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(KvTest::writeFile(content.path(), bytes));
    if (KvTest::runTool({"mkfs.vfat", "-C", image.path(), "10001"}) != 0)
        KV_SKIP_OR_FAIL() << "mkfs.vfat is not available";
    ASSERT_EQ(KvTest::runTool({"mcopy", "-i", image.path(), content.path(), "::/PHOTO.JPG"}), 0);

    struct stat st;
    ASSERT_EQ(::stat(image.path().c_str(), &st), 0);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    ASSERT_EQ(size % 512, 0u);
    Utils::HandleBlockReader reader(::open(image.path().c_str(), O_RDONLY | O_CLOEXEC), 512, size / 512, 0);
    Recorder recorder; // outlives the cache, whose thread calls it
    BlockReaderCache cache(reader);
    cache.setDefectHandler(&recorder);
    cache.useMaximumReadAhead();
    {
        BlockReaderCacheView view(cache);
        FILE* out = std::fopen(copy.path().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        for (std::uint64_t offset = 0; offset < size; offset += 3000) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(3000, size - offset));
            const std::uint8_t* data = view.getData(offset, n);
            ASSERT_NE(data, nullptr) << offset;
            ASSERT_EQ(std::fwrite(data, 1, n, out), n);
        }
        ASSERT_EQ(std::fclose(out), 0);
    }
    const std::string original = KvTest::firstWordOf("sha256sum '" + image.path() + "'");
    EXPECT_EQ(original.size(), 64u);
    EXPECT_EQ(KvTest::firstWordOf("sha256sum '" + copy.path() + "'"), original);
    EXPECT_TRUE(recorder.defects().empty());
}

TEST(BlockReaderCache, MarkersBeyondFourGiBOfASparseImage)
{
    KvTest::TempPath image("sparse-cache.img");
    KvTest::TempPath scratch("marker-cache.bin");
    const auto markers = KvTest::makeSparseImageWithMarkers(image.path(), scratch.path());
    if (markers.empty())
        KV_SKIP_OR_FAIL() << "dd could not write the sparse image";
    KvTest::FileStream stream(image.path());
    ASSERT_TRUE(stream.isOpen());
    BlockReaderCache cache(stream, 65536);
    BlockReaderCacheView view(cache);
    for (const auto& marker : markers) {
        const std::uint8_t* data = view.getData(marker.offset, static_cast<std::uint32_t>(marker.bytes.size()));
        ASSERT_NE(data, nullptr) << marker.offset;
        EXPECT_TRUE(std::equal(marker.bytes.begin(), marker.bytes.end(), data)) << marker.offset;
    }
    const std::uint8_t* before = view.getData(markers[0].offset - 8, 8);
    EXPECT_EQ(bytesAt(before, 8), std::vector<std::uint8_t>(8, 0));
}

} // namespace
