#pragma once

#include "core/src/BlockReader.h"
#include "core/src/BlockReaderCacheBufferPool.h"
#include "core/src/BlockReaderCacheChunk.h"
#include "core/src/CriticalSection.h"
#include "core/src/RandomAccessStream.h"
#include "core/src/Result.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace DeviceUtils {

class BlockReaderCacheThread;
class DefectHandler;
class ReadCompletionHandler;

// Keeps a device's contents in fixed-size chunks of whole blocks, shared by any number of
// views (BlockReaderCacheView). All device reads are done by one read-ahead thread: a
// view queues the chunk it needs as urgent and waits, and the chunks after it are queued
// for read-ahead. Idle chunks are kept within a memory budget and evicted least recently
// released first. An unreadable block is delivered as zeros and reported to the defect
// handler; the readable blocks around it are kept.
//
// Lock order: the chunk lock before the read-ahead thread's queue lock and before the
// settings lock. All views must be destroyed before the cache.
class BlockReaderCache {
public:
    static constexpr std::uint32_t kDefaultChunkSize = 32768;
    static constexpr std::uint32_t kMinimumChunkSize = 16384;
    static constexpr std::uint32_t kMaximumChunkSize = 524288;
    static constexpr std::uint32_t kDefaultReadAhead = 16;
    static constexpr std::uint32_t kMaximumReadAhead = 128;
    static constexpr std::uint32_t kDefaultMemoryBudget = 32u << 20;
    static constexpr std::uint32_t kMinimumMemoryLimit = 1u << 20;
    static constexpr std::uint32_t kMaximumMemoryLimit = 1u << 30;
    // The most bytes the maximum read-ahead queues: with large chunks it is fewer than 128.
    static constexpr std::uint32_t kMaximumReadAheadBytes = 4u << 20;

    // Reads through reader, which is not owned and must outlive the cache; 32 KiB chunks.
    explicit BlockReaderCache(Utils::BlockReader& reader);
    // Reads through reader (not owned) in chunks of the requested size: clamped to 16 KiB
    // to 512 KiB and rounded down to whole blocks.
    BlockReaderCache(Utils::BlockReader& reader, std::uint32_t requestedChunkSize);
    // Reads the whole stream (not owned) in 4096-byte blocks through a reader of its own.
    BlockReaderCache(Utils::RandomAccessStream& stream, std::uint32_t requestedChunkSize);
    BlockReaderCache(const BlockReaderCache&) = delete;
    BlockReaderCache& operator=(const BlockReaderCache&) = delete;
    ~BlockReaderCache();

    // resOK, or why the cache has no chunks: resInvalidParameter for a block size of 0 or
    // above the chunk size, resOutOfBounds for a device whose size does not fit 64 bits.
    Utils::Result getInitResult() const { return m_initResult; }

    // Between 1 MiB and 1 GiB, a multiple of the chunk size. Lowering it evicts idle
    // chunks at once.
    void setMemoryLimit(std::uint32_t bytes);
    std::uint32_t getMemoryLimit();
    // Past this many bytes of chunks a new chunk takes the buffer of the chunk released
    // longest ago, when one is idle, instead of memory the cache has not used yet: a
    // sequential reader then cycles through the same few buffers and the rest of the
    // budget is never touched (on some machines the first touch of new memory costs more
    // than reading a chunk again). The budget still bounds what is kept while chunks are
    // held beyond it. 0 (the default): only the budget evicts.
    void setWorkingSet(std::uint32_t bytes);
    // Chunks from this device byte on are not taken for the working set: a reader that
    // will come back to them (a writer copying a file the scan has just measured) moves
    // the floor up as it goes. The budget still evicts them. Default: no floor.
    void setRecycleFloor(std::uint64_t offset);
    // Views created afterwards read 128 chunks ahead, or fewer where 128 chunks would be
    // more than 4 MiB.
    void useMaximumReadAhead();
    std::uint32_t getReadAhead();
    void setReadCacheParameter(std::uint32_t value);
    // Whether a view whose chunk is not read yet spins a few microseconds before it sleeps
    // (the default): a sequential reader usually finds its chunk just being read. A reader
    // that outruns the reads (a rebuild that reads on faster than the device gives) waits
    // whole reads, and a spin then only takes the processor.
    void setSpinBeforeSleep(bool spin) { m_spinBeforeSleep.store(spin, std::memory_order_relaxed); }

    // Set by the owner before the first view reads; called on the read-ahead thread.
    void setReadCompletionHandler(ReadCompletionHandler* handler) { m_readCompletionHandler.store(handler); }
    void setDefectHandler(DefectHandler* handler) { m_defectHandler.store(handler); }
    ReadCompletionHandler* getReadCompletionHandler() const { return m_readCompletionHandler.load(); }
    DefectHandler* getDefectHandler() const { return m_defectHandler.load(); }

    std::uint32_t getChunkSize() const { return m_chunkSize; }
    // The reader the cache reads through. Its reads belong to the read-ahead thread.
    Utils::BlockReader& getReader() const { return *m_reader; }
    std::uint32_t getBlockSize() const { return m_blockSize; }
    std::uint64_t getChunkCount() const { return m_chunkCount; }

    // The cache's own accounting, taken under the chunk lock.
    struct Statistics {
        std::uint64_t chunks = 0;     // chunks in the table (each holds chunk-size bytes)
        std::uint64_t idleChunks = 0; // of those, referenced by nobody
        std::uint64_t peakChunks = 0; // the most chunks the table ever held at once
        std::uint64_t evicted = 0;    // idle chunks freed for the budget
        std::uint64_t dropped = 0;    // queued read-ahead chunks freed unread
        std::uint64_t buffers = 0;    // chunk buffers made (each is reused, never freed)
        std::uint64_t waiting = 0;    // views asleep now until their chunk has been read
    };
    Statistics getStatistics();

private:
    friend class BlockReaderCacheView;
    friend class BlockReaderCacheThread;

    using Chunk = BlockReaderCacheChunk;

    void init(std::uint32_t requestedChunkSize);
    std::size_t arenaBuffers(std::uint32_t budget) const;
    // The chunk at index, loaded, with one reference for the caller; null past the end.
    Chunk* acquireChunk(std::uint64_t index, std::uint32_t readAhead);
    void releaseChunk(Chunk* chunk);
    // Called by the read-ahead thread when the chunk's buffer is final.
    void completeChunk(Chunk* chunk);

    Chunk* createChunk(std::uint64_t index, std::uint32_t references, int priority);
    void requestChunk(Chunk* chunk, std::uint32_t count);
    // Queues for read-ahead the chunks after index, up to count − 1 of them, that are not
    // in the table; true when it queued any.
    bool queueReadAhead(std::uint64_t index, std::uint32_t count);
    void trimReadAhead(std::uint64_t centre, std::uint64_t limit);
    void evictIdleChunks();
    // Before a new chunk is made: frees the oldest idle chunk when the table has reached
    // the working set and a new chunk would need a buffer never used before.
    void recycleForNewChunk();
    void makeIdle(Chunk* chunk);
    void removeChunk(std::uint64_t index);

    std::unique_ptr<Utils::BlockReader> m_ownedReader;
    Utils::BlockReader* m_reader;
    Utils::RandomAccessStream* m_stream = nullptr;
    std::unique_ptr<BlockReaderCacheThread> m_thread;
    Utils::Result m_initResult = Utils::resOK;
    std::uint32_t m_chunkSize = 0;
    std::uint32_t m_blockSize = 0;
    std::uint64_t m_chunkCount = 0;
    std::atomic<bool> m_spinBeforeSleep{true};
    std::atomic<ReadCompletionHandler*> m_readCompletionHandler{nullptr};
    std::atomic<DefectHandler*> m_defectHandler{nullptr};

    Threads::CriticalSection m_settingsLock;
    std::uint32_t m_readAhead = kDefaultReadAhead;
    std::uint32_t m_memoryBudget = kDefaultMemoryBudget;
    std::uint64_t m_workingSetChunks = 0; // guarded by the chunk lock; 0: none
    // The first chunk index the working set may not take; read under the chunk lock.
    std::atomic<std::uint64_t> m_recycleFloorChunk{std::numeric_limits<std::uint64_t>::max()};

    Threads::CriticalSection m_chunkLock;
    // Declared before the table: chunks give their buffers back to it.
    std::unique_ptr<BlockReaderCacheBufferPool> m_pool;
    std::unordered_map<std::uint64_t, std::unique_ptr<Chunk>> m_chunks;
    std::list<std::uint64_t> m_idle; // oldest release first
    std::vector<Chunk*> m_droppedScratch;
    Statistics m_statistics;
    std::atomic<std::uint64_t> m_waitingViews{0};
};

} // namespace DeviceUtils
