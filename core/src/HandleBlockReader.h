#pragma once

#include "core/src/BlockReader.h"

#include <cstdint>

namespace Utils {

// Reads whole blocks of a disk, volume or file through an open file descriptor that it
// owns from construction on. The device layer opens the descriptor and passes its
// device's block values; the reader does not query them. Reads use pread, so the
// descriptor's file position is neither used nor changed.
class HandleBlockReader : public BlockReader {
public:
    HandleBlockReader(int handle, std::uint32_t blockSize, std::uint64_t blockCount, std::uint32_t optimalBlockCount);
    HandleBlockReader(const HandleBlockReader&) = delete;
    HandleBlockReader& operator=(const HandleBlockReader&) = delete;
    // Closes the descriptor.
    ~HandleBlockReader() override;

    std::uint64_t getBlockCount() override { return m_blockCount; }
    std::uint32_t getBlockSize() override { return m_blockSize; }
    std::uint32_t getOptimalBlockCount() override { return m_optimalBlockCount; }
    // resOutOfBounds past the last block (without touching the descriptor),
    // resInvalidParameter when count × block size does not fit 32 bits, the mapped errno
    // when the read fails, resIncompleteIO when the device ends before the request does.
    Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) override;
    // posix_fadvise(SEQUENTIAL) on the descriptor.
    void adviseSequential() override;

private:
    int m_handle;
    std::uint32_t m_blockSize;
    std::uint64_t m_blockCount;
    std::uint32_t m_optimalBlockCount;
};

} // namespace Utils
