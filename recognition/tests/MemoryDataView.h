#pragma once

#include "core/src/DataView.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KvTest {

// A view over bytes in memory that behaves like the stream view of a file: whole units
// (512 bytes by default), the bytes after the file's end reading as zeros, nothing served
// past the extent. Counts the getData calls so tests can see whether anything was read.
class MemoryDataView : public Utils::DataView {
public:
    explicit MemoryDataView(std::vector<std::uint8_t> bytes, std::uint32_t unitSize = 512)
        : m_fileSize(bytes.size()), m_unitSize(unitSize), m_bytes(std::move(bytes))
    {
        const std::uint64_t units = (m_fileSize + unitSize - 1) / unitSize;
        m_bytes.resize(units * unitSize, 0);
    }
    explicit MemoryDataView(std::string_view text, std::uint32_t unitSize = 512)
        : MemoryDataView(std::vector<std::uint8_t>(text.begin(), text.end()), unitSize)
    {
    }

    std::uint64_t fileSize() const { return m_fileSize; }
    int reads() const { return m_reads; }

    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return m_unitSize; }
    std::uint64_t getUnitCount() override { return m_bytes.size() / m_unitSize; }
    std::uint32_t getChunkSize() override
    {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(m_bytes.size(), 16384));
    }
    std::uint64_t alignToChunk(std::uint64_t offset) override
    {
        const std::uint32_t chunk = getChunkSize();
        return chunk == 0 ? 0 : offset - offset % chunk;
    }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        ++m_reads;
        if (offset >= m_bytes.size() || size > m_bytes.size() - offset)
            return nullptr;
        return m_bytes.data() + offset;
    }

private:
    std::uint64_t m_fileSize;
    std::uint32_t m_unitSize;
    std::vector<std::uint8_t> m_bytes;
    int m_reads = 0;
};

// Little helpers to lay out fixtures byte by byte.
inline void putLE16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putLE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    putLE16(b, at, static_cast<std::uint16_t>(v));
    putLE16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void putLE64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    putLE32(b, at, static_cast<std::uint32_t>(v));
    putLE32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void putBE16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void putBE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    putBE16(b, at, static_cast<std::uint16_t>(v >> 16));
    putBE16(b, at + 2, static_cast<std::uint16_t>(v));
}
inline void putText(std::vector<std::uint8_t>& b, std::size_t at, std::string_view text)
{
    if (b.size() < at + text.size())
        b.resize(at + text.size());
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace KvTest
