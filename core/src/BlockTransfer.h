#pragma once

#include "core/src/Result.h"

#include <cstdint>

namespace Utils {

// The byte range of a block transfer, checked without overflow.
struct BlockTransfer {
    std::uint64_t offset = 0; // first × block size
    std::uint32_t bytes = 0;  // count × block size
};

// resOutOfBounds when [first, first + count) is not inside blockCount blocks or its byte
// offset does not fit a file offset; resInvalidParameter when the byte count does not fit
// the 32-bit transfer size.
Result checkBlockTransfer(std::uint64_t first, std::uint32_t count, std::uint32_t blockSize,
                          std::uint64_t blockCount, BlockTransfer& transfer);

} // namespace Utils
