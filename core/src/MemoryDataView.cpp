/*
 * Serves reads from a zero-padded buffer in memory. The constructor rounds the bytes up to whole
 * units and keeps the unpadded length apart; getData hands out pointers into the buffer.
 * appendTrailer may move it, so earlier pointers must not be used afterwards.
 */
#include "core/src/MemoryDataView.h"

#include <algorithm>

namespace Utils {

MemoryDataView::MemoryDataView(std::vector<std::uint8_t> bytes, std::uint32_t unitSize, std::uint32_t chunkLimit)
    : m_fileSize(bytes.size()), m_unitSize(unitSize), m_chunkLimit(chunkLimit), m_bytes(std::move(bytes))
{
    // 513 bytes in units of 512 give 2 units, hence 1024 bytes; an empty file stays empty.
    // unitSize must not be 0.
    const std::uint64_t units = (m_fileSize + unitSize - 1) / unitSize;
    m_bytes.resize(units * unitSize, 0);
}

MemoryDataView::MemoryDataView(std::string_view text, std::uint32_t unitSize)
    : MemoryDataView(std::vector<std::uint8_t>(text.begin(), text.end()), unitSize)
{
}

void MemoryDataView::appendTrailer(std::size_t count, std::uint8_t value)
{
    m_bytes.resize(m_bytes.size() + count, value);
}

std::uint32_t MemoryDataView::getChunkSize()
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(m_bytes.size(), m_chunkLimit));
}

std::uint64_t MemoryDataView::alignToChunk(std::uint64_t offset)
{
    const std::uint32_t chunk = getChunkSize();
    return chunk == 0 ? 0 : offset - offset % chunk;
}

const std::uint8_t* MemoryDataView::getData(std::uint64_t offset, std::uint32_t size)
{
    ++m_reads;
    // Subtracting after the offset test avoids the wrap-around that offset + size could have.
    if (offset >= m_bytes.size() || size > m_bytes.size() - offset)
        return nullptr;
    return m_bytes.data() + offset;
}

} // namespace Utils
