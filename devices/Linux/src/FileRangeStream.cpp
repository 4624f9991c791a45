/*
 * Turns sequential reads into positioned ones: read passes m_position to the file and advances it
 * by the bytes that arrived, so a short read leaves the position right behind them. m_size serves
 * as the base for seekEnd and does not limit reads or seeks.
 */
#include "devices/Linux/src/FileRangeStream.h"

#include <cerrno>
#include <limits>

namespace Devices::Linux {

FileRangeStream::FileRangeStream(const Files::File& file, std::uint64_t size) : m_file(file), m_size(size) {}

std::uint32_t FileRangeStream::read(void* buffer, std::uint32_t count)
{
    const std::uint32_t done = m_file.readAt(m_position, buffer, count, m_lastError);
    m_position += done;
    return done;
}

std::uint32_t FileRangeStream::write(const void*, std::uint32_t)
{
    m_lastError = EBADF;
    return 0;
}

std::uint64_t FileRangeStream::seek(std::int64_t offset, int origin)
{
    std::int64_t base = 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    switch (origin) {
    case seekBegin:
        base = 0;
        break;
    case seekCurrent:
        if (m_position > static_cast<std::uint64_t>(kMax))
            break;
        base = static_cast<std::int64_t>(m_position);
        break;
    case seekEnd:
        if (m_size > static_cast<std::uint64_t>(kMax))
            break;
        base = static_cast<std::int64_t>(m_size);
        break;
    default:
        m_lastError = EINVAL;
        return kInvalidPosition;
    }
    // The upper bound is tested by subtraction because the sum itself could overflow. With a size
    // of 100, seekEnd and -10 gives 90, while -101 fails with EINVAL and leaves the position where
    // it was.
    if ((offset > 0 && base > kMax - offset) || base + offset < 0) {
        m_lastError = EINVAL;
        return kInvalidPosition;
    }
    m_position = static_cast<std::uint64_t>(base + offset);
    m_lastError = 0;
    return m_position;
}

bool FileRangeStream::setSize(std::uint64_t)
{
    m_lastError = EBADF;
    return false;
}

} // namespace Devices::Linux
