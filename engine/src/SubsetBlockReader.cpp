/*
 * Maps virtual blocks onto a range of an inner reader's native blocks by a ratio fixed at
 * construction, which reads and file spans both use to translate positions.
 */
#include "engine/src/SubsetBlockReader.h"

#include <algorithm>
#include <limits>

namespace Utils {

SubsetBlockReader::SubsetBlockReader(BlockReader& inner, std::uint32_t virtualBlockSize, std::uint64_t beginBlock,
                                     std::uint64_t endBlock)
    : m_inner(inner), m_virtualBlockSize(virtualBlockSize), m_beginBlock(beginBlock), m_endBlock(endBlock)
{
    const std::uint32_t innerBlockSize = inner.getBlockSize();
    // Returning here leaves ratio and block count at 0, so reads of one or more blocks end as out
    // of bounds and no file span is given.
    if (innerBlockSize == 0 || virtualBlockSize == 0 || virtualBlockSize % innerBlockSize != 0 ||
        endBlock <= beginBlock)
        return;
    m_ratio = virtualBlockSize / innerBlockSize;
    // With 512-byte native and 4096-byte virtual blocks the ratio is 8, so native blocks 100 to
    // 1100 give 125 virtual ones.
    m_blockCount = (endBlock - beginBlock) / m_ratio;
    const std::uint32_t innerTransfer = inner.getOptimalBlockCount();
    if (innerTransfer != 0)
        m_maximumTransfer = std::max<std::uint32_t>(innerTransfer / m_ratio, 1);
}

Result SubsetBlockReader::readBlocks(std::uint64_t first, std::uint32_t count, void* buffer)
{
    // Subtracting instead of adding first and count keeps a huge first from wrapping past the
    // check.
    if (first > m_blockCount || count > m_blockCount - first)
        return resOutOfBounds;
    // Must precede the division below: a reader with ratio 0 gets this far only with a count of 0.
    if (count == 0)
        return resOK;
    auto* target = static_cast<std::uint8_t*>(buffer);
    // Native block counts above 32 bits are read in several transfers.
    const std::uint32_t maximumPerRead = std::numeric_limits<std::uint32_t>::max() / m_ratio;
    std::uint64_t block = first;
    std::uint32_t left = count;
    while (left > 0) {
        // Keeps part * m_ratio within 32 bits; at ratio 8 one transfer takes at most 536870911
        // virtual blocks.
        const std::uint32_t part = std::min(left, maximumPerRead);
        const Result result = m_inner.readBlocks(m_beginBlock + block * m_ratio, part * m_ratio, target);
        if (result != resOK)
            return result;
        target += std::size_t{part} * m_virtualBlockSize;
        block += part;
        left -= part;
    }
    return resOK;
}

bool SubsetBlockReader::getFileSpan(int& descriptor, std::uint64_t& offset, std::uint64_t& length)
{
    int innerDescriptor = -1;
    std::uint64_t innerOffset = 0;
    std::uint64_t innerLength = 0;
    if (m_ratio == 0 || !m_inner.getFileSpan(innerDescriptor, innerOffset, innerLength))
        return false;
    const std::uint64_t innerBlockSize = m_inner.getBlockSize();
    if (innerBlockSize == 0 || m_beginBlock > std::numeric_limits<std::uint64_t>::max() / innerBlockSize)
        return false;
    const std::uint64_t skipped = m_beginBlock * innerBlockSize;
    if (skipped >= innerLength || innerOffset > std::numeric_limits<std::uint64_t>::max() - skipped)
        return false;
    // A product too large for 64 bits becomes the maximum, so the inner length alone then limits
    // the span.
    const std::uint64_t own = m_blockCount > std::numeric_limits<std::uint64_t>::max() / m_virtualBlockSize
        ? std::numeric_limits<std::uint64_t>::max()
        : m_blockCount * m_virtualBlockSize;
    // The outputs are set only once every check has passed; on false the caller's values stay
    // unchanged.
    descriptor = innerDescriptor;
    offset = innerOffset + skipped;
    length = std::min(innerLength - skipped, own);
    return true;
}

} // namespace Utils
