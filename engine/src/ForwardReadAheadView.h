#pragma once

#include "core/src/DataViewDelegate.h"

#include <algorithm>
#include <cstdint>

namespace KV {

// Passes every operation to a target view, and lets it read ahead (as far as the reader
// asks) only while the reader goes on forward through the device: a read that starts at
// most a chunk past where the reader's last read ended. After a jump only the chunk asked
// for is read. For a reader that follows entries from place to place (folders scattered
// over a volume) between stretches that it reads on through (the clusters of its files):
// a read-ahead from every place it jumps to would read most of the device in between,
// which nothing there uses. The target keeps the read-ahead last set after the reader is
// done.
class ForwardReadAheadView final : public Utils::DataViewDelegate {
public:
    explicit ForwardReadAheadView(Utils::DataView& target)
        : Utils::DataViewDelegate(target), m_chunkSize(target.getChunkSize())
    {
    }

    void setReadAhead(std::uint64_t bytes) override
    {
        m_asked = bytes;
        getTarget().setReadAhead(m_forward ? bytes : std::min<std::uint64_t>(bytes, m_chunkSize));
    }

    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        const bool forward = offset >= m_end && offset - m_end <= m_chunkSize;
        if (forward != m_forward) {
            m_forward = forward;
            setReadAhead(m_asked);
        }
        m_end = offset + size;
        return getTarget().getData(offset, size);
    }

private:
    const std::uint64_t m_chunkSize;
    std::uint64_t m_asked = 0;
    std::uint64_t m_end = 0;
    bool m_forward = true;
};

} // namespace KV
