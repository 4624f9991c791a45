#pragma once

#include "core/src/SequentialInStream.h"

#include <cstdint>
#include <vector>

namespace Utils {

// Reads another stream a buffer at a time, for readers that take their input a few bytes
// at a time (record headers, single values) from a stream whose every read is a system
// call. Reads at least as long as the buffer go straight through.
class BufferedInStream : public SequentialInStream {
public:
    static constexpr std::uint32_t kDefaultCapacity = 64 * 1024;

    // in must outlive this stream and is read only through it from now on.
    explicit BufferedInStream(SequentialInStream& in, std::uint32_t capacity = kDefaultCapacity);

    bool hasMoreData() override;
    std::uint32_t read(void* buffer, std::uint32_t count) override;
    std::uint32_t skip(std::uint32_t count) override;

private:
    std::uint32_t buffered() const { return m_filled - m_position; }
    // Reads the next buffer's worth; false at the end of the data or on a failure.
    bool refill();

    SequentialInStream& m_in;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_position = 0;
    std::uint32_t m_filled = 0;
};

} // namespace Utils
