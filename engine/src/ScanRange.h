#pragma once

#include <cstdint>

namespace KV {

// The part of a device a scan covers and the in-block offsets the content scan tries, as
// set on the engine; resolve checks them against the device at the start of a scan and
// fills in what was left open.
struct ScanRange {
    // 0, with begin and end 0: the whole device in its own blocks.
    std::uint32_t virtualBlockSize = 0;
    // Native blocks, end exclusive; both 0 with a virtual block size: the whole device in
    // whole virtual blocks.
    std::uint64_t beginBlock = 0;
    std::uint64_t endBlock = 0;
    // In-block byte offsets, end exclusive; both 0 means [0, 1).
    std::uint32_t sectorBegin = 0;
    std::uint32_t sectorEnd = 1;

    // Set by resolve: whether a reader of virtual blocks sits between device and scan.
    bool useBlockRange = false;

    // Checks the range against a device of blockCount blocks of nativeBlockSize bytes and
    // completes it: the virtual block size (the native one when not given), the end block
    // (when not given) and the sector end. False, with one log line naming the fault, when
    // the range does not fit the device.
    bool resolve(std::uint32_t nativeBlockSize, std::uint64_t blockCount);

    // The block size the scan reads in: the virtual one with a range, else the native one.
    std::uint32_t getScanBlockSize(std::uint32_t nativeBlockSize) const
    {
        return useBlockRange ? virtualBlockSize : nativeBlockSize;
    }
};

} // namespace KV
