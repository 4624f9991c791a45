#pragma once

#include "core/src/BlockReaderCache.h"
#include "core/src/ByteBuffer.h"
#include "core/src/DataView.h"

#include <cstdint>

namespace DeviceUtils {

// A data view of a device through its block-read cache. A request inside one chunk gets
// a pointer into the cached chunk (no copy); a request that straddles two chunks is
// copied into the view's window. The extent is the device rounded up to whole chunks;
// bytes past the device's end read as zeros. A view holds at most one chunk between calls
// and is used by one thread at a time; several views may read one cache concurrently.
class BlockReaderCacheView : public Utils::DataView {
public:
    explicit BlockReaderCacheView(BlockReaderCache& cache);
    BlockReaderCacheView(const BlockReaderCacheView&) = delete;
    BlockReaderCacheView& operator=(const BlockReaderCacheView&) = delete;
    ~BlockReaderCacheView() override;

    // Read-ahead of bytes rounded up to chunks (at most 128); 0 switches it off.
    void setReadAhead(std::uint64_t bytes) override;
    void setReadAheadChunks(std::uint32_t count);
    std::uint32_t getUnitSize() override { return m_unitSize; }
    std::uint64_t getUnitCount() override { return m_unitCount; }
    std::uint32_t getChunkSize() override { return m_chunkSize; }
    std::uint64_t alignToChunk(std::uint64_t offset) override;
    // None for 0 bytes, past the extent, or for more units than one chunk holds.
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override;

private:
    using Chunk = BlockReaderCacheChunk;

    const std::uint8_t* getFromChunk(std::uint64_t chunkIndex, std::uint64_t offset);
    const std::uint8_t* getStraddling(std::uint64_t offset, std::uint32_t size);
    void setCurrent(Chunk* chunk);

    BlockReaderCache& m_cache;
    Chunk* m_current = nullptr;
    std::uint64_t m_currentBegin = 0; // device offset of the current chunk's byte 0
    Utils::ByteBuffer m_window;
    std::uint32_t m_readAhead;
    std::uint32_t m_unitSize;
    std::uint32_t m_chunkSize;
    std::uint32_t m_blocksPerChunk;
    std::uint64_t m_unitCount;
    // The units the window holds, [first, end).
    std::uint64_t m_windowFirstUnit = 0;
    std::uint64_t m_windowEndUnit = 0;
};

} // namespace DeviceUtils
