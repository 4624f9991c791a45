#pragma once

#include <cstdint>

namespace DeviceUtils {

// Told by the block-read cache, on its read-ahead thread and with no cache lock held,
// about every run of blocks the device could not read; the cache delivers them as zeros.
class DefectHandler {
public:
    virtual ~DefectHandler() = default;
    // The cache ignores the answer.
    virtual bool onDefect(std::uint64_t firstBlock, std::uint32_t blockCount) = 0;
};

} // namespace DeviceUtils
