/*
 * Validates a scan range against the device and fills in its open fields in place. The steps build
 * on each other: block size, begin, end, then the in-block offsets, which are checked against the
 * block size settled before. A false return can leave fields already filled in.
 */
#include "engine/src/ScanRange.h"

#include "core/src/LogEntry.h"

namespace KV {

namespace {
constexpr const char* kLogTag = "src/KelvaneImpl";
}

bool ScanRange::resolve(std::uint32_t nativeBlockSize, std::uint64_t blockCount)
{
    // Taken before the defaults below are filled in, while a nonzero field still means that the
    // caller set it.
    useBlockRange = virtualBlockSize != 0 || beginBlock != 0 || endBlock != 0;
    // Ruled out first, since the native size is a divisor further down.
    if (nativeBlockSize == 0) {
        KV_LOG(kLogTag, Log::kDebug) << "Native block size 0";
        return false;
    }
    if (useBlockRange) {
        if (virtualBlockSize == 0)
            virtualBlockSize = nativeBlockSize;
        if (virtualBlockSize % nativeBlockSize != 0) {
            KV_LOG(kLogTag, Log::kDebug) << "Virtual block size " << virtualBlockSize
                                         << " not a multiple of native block size " << nativeBlockSize;
            return false;
        }
        // Also refuses a device of 0 blocks, and keeps blockCount - beginBlock below from
        // wrapping.
        if (beginBlock >= blockCount) {
            KV_LOG(kLogTag, Log::kDebug) << "Native begin block " << beginBlock << " outside valid range [0, "
                                         << blockCount << ">";
            return false;
        }
        if (endBlock != 0) {
            if (beginBlock >= endBlock) {
                KV_LOG(kLogTag, Log::kDebug) << "Native begin block " << beginBlock
                                             << " not less than Native end block " << endBlock;
                return false;
            }
            // The range must hold whole virtual blocks: a count of native blocks that is a
            // multiple of the native blocks in one virtual block.
            const std::uint64_t perVirtual = virtualBlockSize / nativeBlockSize;
            // With 4096-byte virtual blocks on 512-byte native ones perVirtual is 8: a range of 24
            // blocks passes, one of 20 is refused.
            if ((endBlock - beginBlock) % perVirtual != 0) {
                KV_LOG(kLogTag, Log::kDebug) << "Native block count " << (endBlock - beginBlock)
                                             << " not a multiple of virtual block size " << virtualBlockSize;
                return false;
            }
        } else {
            const std::uint64_t perVirtual = virtualBlockSize / nativeBlockSize;
            // Rounds the rest of the device down to whole virtual blocks: from block 0 of 1003
            // with perVirtual 8, the end is 125 * 8 = 1000 and the last 3 blocks are left out.
            endBlock = beginBlock + (blockCount - beginBlock) / perVirtual * perVirtual;
        }
        if (endBlock > blockCount) {
            KV_LOG(kLogTag, Log::kDebug) << "Native end block " << endBlock << " larger than block count "
                                         << blockCount;
            return false;
        }
    }
    if (sectorBegin == 0 && sectorEnd == 0)
        sectorEnd = 1;
    if (sectorBegin >= sectorEnd) {
        KV_LOG(kLogTag, Log::kDebug) << "Sector begin offset " << sectorBegin << " >= Sector end offset "
                                     << sectorEnd;
        return false;
    }
    const std::uint32_t blockSize = getScanBlockSize(nativeBlockSize);
    // The end is exclusive, so it may equal the block size: [0, 512) tries every offset of a
    // 512-byte block.
    if (sectorEnd > blockSize) {
        KV_LOG(kLogTag, Log::kDebug) << "Sector end offset " << sectorEnd << " larger than block size "
                                     << blockSize;
        return false;
    }
    return true;
}

} // namespace KV
