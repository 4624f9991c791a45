#pragma once

#include <cstdint>

namespace Utils {

// A sink of bytes written in order.
class SequentialOutStream {
public:
    virtual ~SequentialOutStream() = default;
    // Bytes written (fewer, or 0, on failure).
    virtual std::uint32_t write(const void* buffer, std::uint32_t count) = 0;
    virtual bool isWritable() = 0;
};

} // namespace Utils
