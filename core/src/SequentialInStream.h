#pragma once

#include <cstdint>

namespace Utils {

// A source of bytes read in order.
class SequentialInStream {
public:
    virtual ~SequentialInStream() = default;
    virtual bool hasMoreData() = 0;
    // Bytes read into the buffer (fewer at the end of the data, 0 on failure).
    virtual std::uint32_t read(void* buffer, std::uint32_t count) = 0;
    // Bytes skipped.
    virtual std::uint32_t skip(std::uint32_t count) = 0;
};

} // namespace Utils
