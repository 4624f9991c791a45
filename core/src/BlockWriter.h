#pragma once

#include "core/src/Result.h"

#include <cstdint>

namespace Utils {

// Writes whole fixed-size blocks addressed by 64-bit block numbers.
class BlockWriter {
public:
    virtual ~BlockWriter() = default;
    virtual std::uint64_t getBlockCount() = 0;
    virtual std::uint32_t getBlockSize() = 0;
    virtual std::uint32_t getOptimalBlockCount() = 0;
    virtual Result writeBlocks(std::uint64_t first, std::uint32_t count, const void* buffer) = 0;
};

} // namespace Utils
