#pragma once

#include <cstdint>

namespace DeviceUtils {

// Told by the block-read cache, on its read-ahead thread and with no cache lock held,
// about every run of blocks it has read successfully.
class ReadCompletionHandler {
public:
    virtual ~ReadCompletionHandler() = default;
    // The cache ignores the answer.
    virtual bool onReadCompleted(std::uint64_t firstBlock, std::uint32_t blockCount) = 0;
};

} // namespace DeviceUtils
