#pragma once

#include "core/src/BlockReader.h"
#include "core/src/BlockReaderCacheChunk.h"
#include "core/src/CriticalSection.h"
#include "core/src/Semaphore.h"
#include "core/src/Thread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace DeviceUtils {

class BlockReaderCache;

// The one thread that reads the device for a block-read cache. Views queue the chunks
// they need (urgent) and the chunks after them (read-ahead); the thread reads urgent
// chunks first, each in index order, and completes them in the cache.
class BlockReaderCacheThread : public Threads::Thread {
public:
    BlockReaderCacheThread(BlockReaderCache& cache, Utils::BlockReader& reader);
    // Stops the thread (it finishes the chunk it is reading) and waits for it.
    ~BlockReaderCacheThread() override;

    // Queues the chunk under its priority and wakes the thread when the queue was empty.
    void enqueue(BlockReaderCacheChunk* chunk);
    // Removes a queued chunk; true when it was queued. Reference counts are not touched.
    bool cancel(BlockReaderCacheChunk* chunk);
    // Moves a queued chunk to the urgent priority; true when it was queued.
    bool promote(BlockReaderCacheChunk* chunk);
    // Removes queued read-ahead chunks nobody waits for (reference count 1) beyond limit,
    // the farthest from centre in the lowest priority first, and hands them to dropped.
    // Called with the cache's chunk lock held, which guards the reference counts.
    void trim(std::uint64_t centre, std::uint64_t limit, std::vector<BlockReaderCacheChunk*>& dropped);
    // Stops the thread and waits for it.
    void stop();

    void setReadCacheParameter(std::uint32_t value) { m_readCacheParameter.store(value, std::memory_order_relaxed); }
    std::uint32_t getReadCacheParameter() const { return m_readCacheParameter.load(std::memory_order_relaxed); }

protected:
    std::uint32_t run() override;

private:
    struct BlockRun {
        std::uint64_t first;
        std::uint32_t count;
    };

    BlockReaderCacheChunk* takeRequest();
    bool readChunk(BlockReaderCacheChunk& chunk);
    bool salvage(std::uint64_t first, std::uint32_t count, std::uint8_t* target);
    bool inSkippedZone(std::uint64_t chunkIndex) const;
    std::uint64_t findZoneEdge(std::uint64_t chunkIndex, std::uint32_t blocksPerChunk);
    bool probe(std::uint64_t chunkIndex, std::uint32_t blocksPerChunk);
    void addDefect(std::uint64_t first, std::uint32_t count);
    void report(std::uint64_t firstBlock, std::uint32_t blockCount);

    BlockReaderCache& m_cache;
    Utils::BlockReader& m_reader;
    Threads::CriticalSection m_queueLock;
    // Priority (ascending) to chunk index (ascending) to chunk.
    std::map<int, std::map<std::uint64_t, BlockReaderCacheChunk*>> m_pending;
    Threads::Semaphore m_wake{1, 0};
    std::atomic<std::uint32_t> m_readCacheParameter{0};
    // The runs of unreadable blocks of the chunk being read, in block order.
    std::vector<BlockRun> m_defects;
    // Chunks [first, end) inside long unreadable zones: delivered as zeros without
    // being read again (also when they are asked for once more after eviction).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_skippedZones;
    // The last chunk whose final block was unreadable; a failing chunk right after it
    // continues an unreadable zone.
    std::uint64_t m_tailDefectChunk = UINT64_MAX;
    std::vector<std::uint8_t> m_probeBuffer;
};

} // namespace DeviceUtils
