/*
 * Maps block numbers onto a byte range of a seekable stream. The constructor settles the range and
 * the block count once; a read then checks the request against that count, seeks, reads what the
 * range still holds and zero-fills the rest of a short last block. Each transfer seeks first, so
 * it does not matter where the stream's position was left.
 */
#include "core/src/RandomAccessStreamBlockReader.h"

#include "core/src/ErrorMap.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Utils {

RandomAccessStreamBlockReader::RandomAccessStreamBlockReader(RandomAccessStream& stream, std::uint32_t optimalBlockCount,
                                                             std::uint32_t blockSize, std::uint64_t startOffset,
                                                             std::uint64_t endOffset)
    : m_stream(stream), m_optimalBlockCount(optimalBlockCount), m_blockSize(blockSize), m_startOffset(startOffset),
      m_endOffset(endOffset)
{
    if (m_endOffset == 0)
        m_endOffset = m_stream.getSize();
    if (m_endOffset == RandomAccessStream::kInvalidPosition || m_endOffset < m_startOffset)
        m_endOffset = m_startOffset;
    m_length = m_endOffset - m_startOffset;
    // Rounds up without adding to the length first, which could overflow: 1000 bytes in 512-byte
    // blocks give 1 + 1 = 2. A zero block size leaves the count at 0.
    if (m_blockSize != 0)
        m_blockCount = m_length / m_blockSize + (m_length % m_blockSize != 0 ? 1 : 0);
}

Result RandomAccessStreamBlockReader::readBlocks(std::uint64_t first, std::uint32_t count, void* buffer)
{
    // Compared by subtraction, because first + count could wrap.
    if (first > m_blockCount || count > m_blockCount - first)
        return resOutOfBounds;
    const std::uint64_t bytes64 = std::uint64_t{count} * m_blockSize;
    if (bytes64 > std::numeric_limits<std::uint32_t>::max())
        return resInvalidParameter;
    if (count == 0)
        return resOK;
    const auto bytes = static_cast<std::uint32_t>(bytes64);
    // first < block count here, so first × block size lies inside the range and the
    // position below cannot pass the end offset.
    const std::uint64_t offset = first * m_blockSize;
    const std::uint64_t position = m_startOffset + offset;
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return resOutOfBounds;
    if (m_stream.seek(static_cast<std::int64_t>(position), RandomAccessStream::seekBegin) != position)
        return ErrorMap::mapOSError(m_stream.getLastError());
    // With 1000 bytes in 512-byte blocks, reading block 1 finds 488 available, and the last 24
    // bytes of the buffer are zeroed below.
    const std::uint64_t available = m_length - offset;
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, available));
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (m_stream.read(out, wanted) != wanted) {
        const int code = m_stream.getLastError();
        return code != 0 ? ErrorMap::mapOSError(code) : resIncompleteIO;
    }
    if (wanted < bytes)
        std::memset(out + wanted, 0, bytes - wanted);
    return resOK;
}

} // namespace Utils
