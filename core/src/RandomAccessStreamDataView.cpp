#include "core/src/RandomAccessStreamDataView.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Utils {

RandomAccessStreamDataView::RandomAccessStreamDataView(RandomAccessStream& stream)
    : RandomAccessStreamDataView(stream, m_ownWindow)
{
}

RandomAccessStreamDataView::RandomAccessStreamDataView(RandomAccessStream& stream, ByteBuffer& window)
    : m_stream(stream), m_window(window)
{
    m_window.clear();
    m_window.reserve(kWindowSize);
    const std::uint64_t size = m_stream.getSize();
    // Files end below 2^63; the cap keeps every extent computation below free of overflow.
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    m_streamSize = size == RandomAccessStream::kInvalidPosition ? 0 : std::min(size, kLargest);
    m_unitCount = m_streamSize / kUnitSize + (m_streamSize % kUnitSize != 0 ? 1 : 0);
}

std::uint32_t RandomAccessStreamDataView::getChunkSize()
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(m_unitCount * kUnitSize, kWindowSize / 2));
}

std::uint64_t RandomAccessStreamDataView::alignToChunk(std::uint64_t offset)
{
    const std::uint32_t chunk = getChunkSize();
    return chunk == 0 ? 0 : offset - offset % chunk;
}

const std::uint8_t* RandomAccessStreamDataView::getData(std::uint64_t offset, std::uint32_t size)
{
    const std::uint64_t extent = m_unitCount * kUnitSize;
    if (offset >= extent || size > extent - offset)
        return nullptr;
    const std::uint64_t windowStart = m_windowFirstUnit * kUnitSize;
    const std::size_t held = m_window.size();
    if (offset < windowStart || offset - windowStart > held || size > held - (offset - windowStart)) {
        // One refill from the unit holding offset covers the request only when it fits
        // the window from there; larger requests are refused without reading.
        if (offset % kUnitSize + size > kWindowSize)
            return nullptr;
        const std::uint64_t first = offset / kUnitSize;
        fill(first, first + kWindowSize / kUnitSize);
    }
    return m_window.at(static_cast<std::size_t>(offset - m_windowFirstUnit * kUnitSize));
}

// Loads units [firstUnit, lastUnit) into the window. The window is zeroed first, so a
// unit the stream fails to deliver never shows bytes of an earlier refill.
void RandomAccessStreamDataView::fill(std::uint64_t firstUnit, std::uint64_t lastUnit)
{
    lastUnit = std::min(lastUnit, m_unitCount);
    m_windowFirstUnit = firstUnit;
    m_window.clear();
    if (lastUnit <= firstUnit)
        return;
    const auto bytes = static_cast<std::size_t>((lastUnit - firstUnit) * kUnitSize);
    std::uint8_t* target = m_window.append(bytes);
    std::memset(target, 0, bytes);
    readUnits(firstUnit, lastUnit - firstUnit, target);
}

// Reads the units in one request; when that fails, unit by unit, so that one unreadable
// unit costs only its own 512 bytes.
void RandomAccessStreamDataView::readUnits(std::uint64_t firstUnit, std::uint64_t unitCount, std::uint8_t* target)
{
    const std::uint64_t start = firstUnit * kUnitSize;
    const auto wanted = static_cast<std::uint32_t>(std::min(unitCount * kUnitSize, m_streamSize - start));
    if (readAt(start, target, wanted))
        return;
    for (std::uint64_t u = 0; u < unitCount; ++u) {
        const std::uint64_t position = start + u * kUnitSize;
        std::uint8_t* unitTarget = target + u * kUnitSize;
        const auto unitBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(kUnitSize, m_streamSize - position));
        if (!readAt(position, unitTarget, unitBytes))
            std::memset(unitTarget, 0, kUnitSize);
    }
}

bool RandomAccessStreamDataView::readAt(std::uint64_t position, std::uint8_t* target, std::uint32_t bytes)
{
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    if (m_stream.seek(static_cast<std::int64_t>(position), RandomAccessStream::seekBegin) != position)
        return false;
    return m_stream.read(target, bytes) == bytes;
}

} // namespace Utils
