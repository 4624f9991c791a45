/*
 * Serves short reads by copying out of a private buffer that refill loads from the wrapped stream.
 * The unread bytes lie between m_position and m_filled, and hasMoreData and skip look there before
 * they ask the wrapped stream, since those bytes have already left it.
 */
#include "core/src/BufferedInStream.h"

#include <algorithm>
#include <cstring>

namespace Utils {

// A capacity of 0 becomes 1, so refill has at least one byte to ask for.
BufferedInStream::BufferedInStream(SequentialInStream& in, std::uint32_t capacity)
    : m_in(in), m_buffer(std::max<std::uint32_t>(capacity, 1))
{
}

bool BufferedInStream::hasMoreData()
{
    return buffered() > 0 || m_in.hasMoreData();
}

bool BufferedInStream::refill()
{
    m_position = 0;
    m_filled = m_in.read(m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()));
    return m_filled > 0;
}

std::uint32_t BufferedInStream::read(void* buffer, std::uint32_t count)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        if (buffered() == 0) {
            const std::uint32_t left = count - done;
            // A long read needs no copy through the buffer.
            if (left >= m_buffer.size()) {
                const std::uint32_t got = m_in.read(out + done, left);
                done += got;
                if (got < left)
                    break;
                continue;
            }
            if (!refill())
                break;
        }
        // With 3 bytes buffered and 10 wanted, this round gives 3 and the next one refills or
        // reads directly.
        const std::uint32_t take = std::min(count - done, buffered());
        std::memcpy(out + done, m_buffer.data() + m_position, take);
        m_position += take;
        done += take;
    }
    return done;
}

std::uint32_t BufferedInStream::skip(std::uint32_t count)
{
    const std::uint32_t fromBuffer = std::min(count, buffered());
    m_position += fromBuffer;
    if (fromBuffer == count)
        return count;
    return fromBuffer + m_in.skip(count - fromBuffer);
}

} // namespace Utils
