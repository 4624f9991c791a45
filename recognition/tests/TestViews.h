#pragma once

#include "core/src/DataView.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace KvTest {

// A view of a large address space that holds a few runs of real bytes and reads as one
// fill byte everywhere else, like a big disk that is mostly empty. Counts the bytes it
// hands out, so a test can see how far a parser read.
class SparseDataView : public Utils::DataView {
public:
    static constexpr std::uint32_t kChunk = 1u << 20;

    SparseDataView(std::uint64_t extent, std::uint8_t fill = 0) : m_extent(extent), m_fill(kChunk, fill) {}

    void place(std::uint64_t offset, std::vector<std::uint8_t> bytes) { m_runs[offset] = std::move(bytes); }

    std::uint64_t bytesServed() const { return m_served; }

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 1; }
    std::uint64_t getUnitCount() override { return m_extent; }
    std::uint32_t getChunkSize() override { return kChunk; }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return offset - offset % kChunk; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (offset > m_extent || size > m_extent - offset || size > kChunk)
            return nullptr;
        m_served += size;
        const std::uint64_t end = offset + size;
        bool touchesRun = false;
        for (const auto& [at, bytes] : m_runs)
            if (at < end && at + bytes.size() > offset)
                touchesRun = true;
        if (!touchesRun)
            return m_fill.data();
        m_scratch.assign(size, m_fill.front());
        for (const auto& [at, bytes] : m_runs) {
            const std::uint64_t from = std::max(at, offset);
            const std::uint64_t to = std::min<std::uint64_t>(at + bytes.size(), end);
            if (from < to)
                std::memcpy(m_scratch.data() + (from - offset), bytes.data() + (from - at), to - from);
        }
        return m_scratch.data();
    }

private:
    std::uint64_t m_extent;
    std::vector<std::uint8_t> m_fill;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_runs;
    std::vector<std::uint8_t> m_scratch;
    std::uint64_t m_served = 0;
};

// Bytes in memory with one unreadable stretch [holeBegin, holeEnd), like a medium with
// a bad block: a read that touches the stretch is refused.
class HoleDataView : public Utils::DataView {
public:
    HoleDataView(std::vector<std::uint8_t> bytes, std::uint64_t holeBegin, std::uint64_t holeEnd)
        : m_bytes(std::move(bytes)), m_holeBegin(holeBegin), m_holeEnd(holeEnd)
    {
    }

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 1; }
    std::uint64_t getUnitCount() override { return m_bytes.size(); }
    std::uint32_t getChunkSize() override { return static_cast<std::uint32_t>(m_bytes.size()); }
    std::uint64_t alignToChunk(std::uint64_t) override { return 0; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (offset > m_bytes.size() || size > m_bytes.size() - offset)
            return nullptr;
        if (offset < m_holeEnd && offset + size > m_holeBegin)
            return nullptr;
        return m_bytes.data() + offset;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_holeBegin;
    std::uint64_t m_holeEnd;
};

} // namespace KvTest
