#pragma once

#include "core/src/Result.h"

#include <cstdint>

namespace Utils {

// Reads whole fixed-size blocks addressed by 64-bit block numbers.
class BlockReader {
public:
    virtual ~BlockReader() = default;
    virtual std::uint64_t getBlockCount() = 0;
    virtual std::uint32_t getBlockSize() = 0;
    // The preferred number of blocks per transfer (0: no preference).
    virtual std::uint32_t getOptimalBlockCount() = 0;
    // Reads count blocks from first into buffer (count × block size bytes).
    // resOutOfBounds for a range past the end; OS failures through Utils::ErrorMap.
    virtual Result readBlocks(std::uint64_t first, std::uint32_t count, void* buffer) = 0;
    // A hint that the blocks will be read once, from the first to the last (a whole-device
    // copy), so the system may read further ahead and drop what was read. Does nothing
    // unless the reader has a file to pass it to.
    virtual void adviseSequential() {}

    // Where the blocks lie in a regular file, for copies the kernel makes from file to file
    // without passing the bytes through this program: block 0 starts at offset in the file
    // open as descriptor, and length bytes from there are the reader's (the rest of its last
    // block reads as zeros). False, nothing set, when the reader has no such file.
    virtual bool getFileSpan(int& descriptor, std::uint64_t& offset, std::uint64_t& length)
    {
        (void)descriptor;
        (void)offset;
        (void)length;
        return false;
    }
};

} // namespace Utils
