#pragma once

#include "core/src/BlockReader.h"

#include <cstdint>

namespace Utils {

// Presents the native blocks [begin, end) of a reader as a reader of its own with larger
// "virtual" blocks. The virtual block size must be a non-zero multiple of the inner block
// size; (end - begin) native blocks should be whole virtual blocks (a rest is left out).
class SubsetBlockReader : public BlockReader {
public:
    // inner is not owned and must outlive this reader.
    SubsetBlockReader(BlockReader& inner, std::uint32_t virtualBlockSize, std::uint64_t beginBlock,
                      std::uint64_t endBlock);

    std::uint64_t getBlockCount() override { return m_blockCount; }
    std::uint32_t getBlockSize() override { return m_virtualBlockSize; }
    // The inner reader's preferred transfer in virtual blocks (at least 1); 0 when the
    // inner reader has no preference.
    std::uint32_t getOptimalBlockCount() override { return m_maximumTransfer; }
    // Reads virtual blocks [first, first + count); resOutOfBounds past the end, else the
    // inner reader's result.
    Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override;
    // The inner reader's file span, moved to the first native block and cut to this
    // reader's blocks.
    bool getFileSpan(int& descriptor, std::uint64_t& offset, std::uint64_t& length) override;

private:
    BlockReader& m_inner;
    std::uint64_t m_blockCount = 0;
    std::uint32_t m_virtualBlockSize;
    std::uint32_t m_maximumTransfer = 0;
    std::uint64_t m_beginBlock;
    std::uint64_t m_endBlock;
    // Native blocks per virtual block; 0 when the sizes do not fit together.
    std::uint32_t m_ratio = 0;
};

} // namespace Utils
