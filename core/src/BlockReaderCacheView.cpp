#include "core/src/BlockReaderCacheView.h"

#include <algorithm>
#include <cstring>

namespace DeviceUtils {

namespace {
constexpr std::size_t kInitialWindow = 4096;
}

BlockReaderCacheView::BlockReaderCacheView(BlockReaderCache& cache)
    : m_cache(cache), m_window(kInitialWindow), m_readAhead(cache.getReadAhead()), m_unitSize(cache.getBlockSize()),
      m_chunkSize(cache.getChunkSize()),
      m_blocksPerChunk(m_unitSize == 0 || cache.getChunkCount() == 0 ? 0 : m_chunkSize / m_unitSize),
      m_unitCount(cache.getChunkCount() * m_blocksPerChunk)
{
}

BlockReaderCacheView::~BlockReaderCacheView()
{
    if (m_current)
        m_cache.releaseChunk(m_current);
}

void BlockReaderCacheView::setReadAhead(std::uint64_t bytes)
{
    if (m_chunkSize == 0)
        return;
    const std::uint64_t chunks = bytes / m_chunkSize + (bytes % m_chunkSize != 0 ? 1 : 0);
    m_readAhead = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunks, BlockReaderCache::kMaximumReadAhead));
}

void BlockReaderCacheView::setReadAheadChunks(std::uint32_t count)
{
    m_readAhead = std::min(count, BlockReaderCache::kMaximumReadAhead);
}

std::uint64_t BlockReaderCacheView::alignToChunk(std::uint64_t offset)
{
    return m_chunkSize == 0 ? 0 : offset - offset % m_chunkSize;
}

void BlockReaderCacheView::setCurrent(Chunk* chunk)
{
    m_current = chunk;
    if (chunk)
        m_currentBegin = chunk->index * m_chunkSize;
}

const std::uint8_t* BlockReaderCacheView::getData(std::uint64_t offset, std::uint32_t size)
{
    // The sequential road: the request lies inside the chunk this view holds.
    if (m_current && size != 0 && size <= m_chunkSize && offset >= m_currentBegin &&
        offset - m_currentBegin <= m_chunkSize - size)
        return m_current->buffer + (offset - m_currentBegin);

    const std::uint64_t extent = m_unitCount * m_unitSize;
    if (size == 0 || offset > extent || size > extent - offset)
        return nullptr;
    // At most one chunk's worth of units; at an offset inside a unit the request may
    // touch one unit more, which the window holds.
    if (size / m_unitSize + (size % m_unitSize != 0 ? 1 : 0) > m_blocksPerChunk)
        return nullptr;
    const std::uint64_t end = offset + size;
    const std::uint64_t firstUnit = offset / m_unitSize;
    const std::uint64_t endUnit = end / m_unitSize + (end % m_unitSize != 0 ? 1 : 0);
    if (firstUnit >= m_windowFirstUnit && endUnit <= m_windowEndUnit)
        return m_window.at(static_cast<std::size_t>(offset - m_windowFirstUnit * m_unitSize));

    const std::uint64_t firstChunk = firstUnit / m_blocksPerChunk;
    const std::uint64_t endChunk = endUnit / m_blocksPerChunk + (endUnit % m_blocksPerChunk != 0 ? 1 : 0);
    if (endChunk == firstChunk + 1)
        return getFromChunk(firstChunk, offset);
    return getStraddling(offset, size);
}

const std::uint8_t* BlockReaderCacheView::getFromChunk(std::uint64_t chunkIndex, std::uint64_t offset)
{
    if (!m_current || m_current->index != chunkIndex) {
        if (m_current)
            m_cache.releaseChunk(m_current);
        setCurrent(nullptr);
        setCurrent(m_cache.acquireChunk(chunkIndex, m_readAhead));
        if (!m_current)
            return nullptr;
    }
    return m_current->buffer + (offset - m_currentBegin);
}

// Copies a request that runs from chunk k into chunk k + 1 into the window, in whole
// units, and keeps chunk k + 1 as the current chunk.
const std::uint8_t* BlockReaderCacheView::getStraddling(std::uint64_t offset, std::uint32_t size)
{
    const std::uint64_t end = offset + size;
    const std::uint64_t firstUnit = offset / m_unitSize;
    const std::uint64_t endUnit = end / m_unitSize + (end % m_unitSize != 0 ? 1 : 0);
    const std::uint64_t k = firstUnit / m_blocksPerChunk;

    Chunk* first = nullptr;
    Chunk* second = nullptr;
    if (m_current && m_current->index == k)
        first = m_current;
    else if (m_current && m_current->index == k + 1)
        second = m_current;
    else if (m_current)
        m_cache.releaseChunk(m_current);
    setCurrent(nullptr);
    // The window's old contents are about to be overwritten: it holds nothing until the
    // copy is complete.
    m_windowFirstUnit = m_windowEndUnit = 0;

    // Whatever happens, the chunk already held stays referenced by the view as its
    // current chunk, so that it is released later.
    try {
        if (!first)
            first = m_cache.acquireChunk(k, m_readAhead);
    } catch (...) {
        setCurrent(second);
        throw;
    }
    if (!first) {
        setCurrent(second);
        return nullptr;
    }
    try {
        if (!second)
            second = m_cache.acquireChunk(k + 1, m_readAhead);
    } catch (...) {
        setCurrent(first);
        throw;
    }
    if (!second) {
        setCurrent(first);
        return nullptr;
    }

    const auto bytes = static_cast<std::size_t>((endUnit - firstUnit) * m_unitSize);
    m_window.clear();
    m_window.reserve(bytes);
    std::uint8_t* target = m_window.append(bytes);
    const std::uint64_t secondBegin = (k + 1) * m_chunkSize;
    const std::uint64_t windowBegin = firstUnit * m_unitSize;
    const auto fromFirst = static_cast<std::size_t>(secondBegin - windowBegin);
    std::memcpy(target, first->buffer + (windowBegin - k * m_chunkSize), fromFirst);
    std::memcpy(target + fromFirst, second->buffer, bytes - fromFirst);
    m_windowFirstUnit = firstUnit;
    m_windowEndUnit = endUnit;

    m_cache.releaseChunk(first);
    setCurrent(second);
    return m_window.at(static_cast<std::size_t>(offset - windowBegin));
}

} // namespace DeviceUtils
