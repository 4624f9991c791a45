#pragma once

#include "core/src/BlockReaderCacheBufferPool.h"
#include "core/src/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

namespace DeviceUtils {

// One chunk of the block-read cache: the device bytes [index × size, (index + 1) × size).
// Every field except the buffer and the loaded flag is guarded by the cache's chunk lock.
// The buffer is written only by the read-ahead thread before the chunk is loaded and
// never changes afterwards, so views read it without a lock once loaded is true.
struct BlockReaderCacheChunk {
    enum Priority : int { kNotQueued = 0, kUrgent = 1, kReadAhead = 2 };

    // The buffer comes from pool (which must outlive the chunk) and goes back to it.
    BlockReaderCacheChunk(std::uint64_t chunkIndex, BlockReaderCacheBufferPool& pool)
        : index(chunkIndex), size(pool.getBufferSize()), buffer(pool.acquire()), m_pool(pool)
    {
    }
    ~BlockReaderCacheChunk() { m_pool.release(buffer); }
    BlockReaderCacheChunk(const BlockReaderCacheChunk&) = delete;
    BlockReaderCacheChunk& operator=(const BlockReaderCacheChunk&) = delete;

    const std::uint64_t index;
    const std::uint32_t size;
    std::uint8_t* const buffer;
    int priority = kNotQueued;
    // Released once when the chunk has been read; each waiter takes it and gives it back.
    Threads::Semaphore loadedSignal{1, 0};
    // One per view holding the chunk, one for the read-ahead thread while it is queued
    // or being read.
    std::uint32_t referenceCount = 0;
    std::atomic<bool> loaded{false};
    // Its entry in the idle list, valid while isIdle.
    std::list<std::uint64_t>::iterator idlePosition;
    bool isIdle = false;

private:
    BlockReaderCacheBufferPool& m_pool;
};

} // namespace DeviceUtils
