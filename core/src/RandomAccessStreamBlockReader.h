#pragma once

#include "core/src/BlockReader.h"
#include "core/src/RandomAccessStream.h"

#include <cstdint>

namespace Utils {

// Reads whole blocks of a byte range of a random-access stream (an image file). The
// stream is not owned and must outlive the reader. When the range is not a multiple of
// the block size, its last block is padded with zero bytes.
class RandomAccessStreamBlockReader : public BlockReader {
public:
    // endOffset 0 means the stream's current size. A range that ends before it starts
    // (or a stream whose size is unknown) has no blocks.
    RandomAccessStreamBlockReader(RandomAccessStream& stream, std::uint32_t optimalBlockCount, std::uint32_t blockSize,
                                  std::uint64_t startOffset, std::uint64_t endOffset);

    std::uint64_t getBlockCount() override { return m_blockCount; }
    std::uint32_t getBlockSize() override { return m_blockSize; }
    std::uint32_t getOptimalBlockCount() override { return m_optimalBlockCount; }
    // resOutOfBounds past the last block, resInvalidParameter when count × block size
    // does not fit 32 bits, the stream's mapped error when seeking or reading fails,
    // resIncompleteIO when the stream ends early without an error code.
    Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override;

    // The byte range of the stream the blocks cover: where block 0 starts, and how many
    // bytes of the stream belong to the blocks.
    std::uint64_t getStartOffset() const { return m_startOffset; }
    std::uint64_t getLength() const { return m_length; }

private:
    RandomAccessStream& m_stream;
    std::uint32_t m_optimalBlockCount;
    std::uint32_t m_blockSize;
    std::uint64_t m_blockCount = 0;
    std::uint64_t m_startOffset;
    std::uint64_t m_endOffset;
    std::uint64_t m_length = 0;
};

} // namespace Utils
