/*
 * Turns a block range into a byte offset and length, ordering the checks so that no sum,
 * difference or product can wrap.
 */
#include "core/src/BlockTransfer.h"

#include <limits>

namespace Utils {

Result checkBlockTransfer(std::uint64_t first, std::uint32_t count, std::uint32_t blockSize,
                          std::uint64_t blockCount, BlockTransfer& transfer)
{
    // The first test keeps the subtraction from wrapping; an empty range at first == blockCount
    // passes.
    if (first > blockCount || count > blockCount - first)
        return resOutOfBounds;
    const std::uint64_t bytes = std::uint64_t{count} * blockSize;
    // With 512-byte blocks, 8388607 blocks pass and 8388608 (2^32 bytes) fail.
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        return resInvalidParameter;
    // File offsets are signed 64-bit: the end of the transfer must be representable.
    constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
    // Dividing bounds the product below before it is formed; a zero block size must skip the
    // division.
    if (blockSize != 0 && first > kMaxOffset / blockSize)
        return resOutOfBounds;
    const std::uint64_t offset = first * blockSize;
    if (bytes > kMaxOffset - offset)
        return resOutOfBounds;
    // Written only after every check, so a failed call leaves transfer unchanged.
    transfer.offset = offset;
    transfer.bytes = static_cast<std::uint32_t>(bytes);
    return resOK;
}

} // namespace Utils
