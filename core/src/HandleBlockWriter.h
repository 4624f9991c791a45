#pragma once

#include "core/src/BlockWriter.h"

#include <cstdint>

namespace Utils {

// Writes whole blocks of a disk, volume or file through an open file descriptor that it
// owns from construction on. Writes use pwrite, so the descriptor's file position is
// neither used nor changed.
class HandleBlockWriter : public BlockWriter {
public:
    HandleBlockWriter(int handle, std::uint32_t blockSize, std::uint64_t blockCount, std::uint32_t optimalBlockCount);
    HandleBlockWriter(const HandleBlockWriter&) = delete;
    HandleBlockWriter& operator=(const HandleBlockWriter&) = delete;
    // Closes the descriptor.
    ~HandleBlockWriter() override;

    std::uint64_t getBlockCount() override { return m_blockCount; }
    std::uint32_t getBlockSize() override { return m_blockSize; }
    std::uint32_t getOptimalBlockCount() override { return m_optimalBlockCount; }
    // resOutOfBounds past the last block, resInvalidParameter when count × block size
    // does not fit 32 bits, the mapped errno when the write fails, resIncompleteIO when
    // fewer bytes were written.
    Result writeBlocks(std::uint64_t first, std::uint32_t count, const void* buffer) override;

private:
    int m_handle;
    std::uint32_t m_blockSize;
    std::uint64_t m_blockCount;
    std::uint32_t m_optimalBlockCount;
};

} // namespace Utils
