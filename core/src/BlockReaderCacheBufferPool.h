#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace DeviceUtils {

// The chunk buffers of a block-read cache. A buffer given back is kept and handed out
// again, so that a scan touches each buffer's memory once: the first touch of new memory
// (a page fault per page) costs more than reading the chunk from the page cache. Up to the
// arena size, buffers are carved from one mapping that asks for huge pages, which cuts the
// page faults of the first touch by a factor of up to 512; buffers needed beyond it come
// from the heap and are kept for reuse as well. Everything is freed with the pool.
class BlockReaderCacheBufferPool {
public:
    explicit BlockReaderCacheBufferPool(std::uint32_t bufferSize);
    ~BlockReaderCacheBufferPool();
    BlockReaderCacheBufferPool(const BlockReaderCacheBufferPool&) = delete;
    BlockReaderCacheBufferPool& operator=(const BlockReaderCacheBufferPool&) = delete;

    // How many buffers the arena is to hold. Takes effect when the arena is mapped, at the
    // first acquire; later calls change nothing.
    void setArenaBuffers(std::size_t count);
    // A buffer of the pool's size, its contents undefined. Throws std::bad_alloc.
    std::uint8_t* acquire();
    // Gives back a buffer from acquire, for reuse.
    void release(std::uint8_t* buffer);

    std::uint32_t getBufferSize() const { return m_bufferSize; }
    // Whether acquire would hand out a buffer that was used before.
    bool hasFreeBuffer();
    // Buffers made so far (in use or kept for reuse).
    std::size_t getCreatedCount();

private:
    void mapArena();

    const std::uint32_t m_bufferSize;
    std::mutex m_mutex;
    std::size_t m_arenaBuffers = 0;
    bool m_arenaTried = false;
    void* m_mapping = nullptr;
    std::size_t m_mappingBytes = 0;
    std::uint8_t* m_arena = nullptr;
    std::size_t m_arenaCapacity = 0; // buffers that fit the arena
    std::size_t m_arenaUsed = 0;     // arena buffers handed out at least once
    std::vector<std::unique_ptr<std::uint8_t[]>> m_heapBuffers;
    std::vector<std::uint8_t*> m_free;
};

} // namespace DeviceUtils
