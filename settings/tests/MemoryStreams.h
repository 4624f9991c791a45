#pragma once

#include "core/src/SequentialInStream.h"
#include "core/src/SequentialOutStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace KvTest {

// Bytes read from memory, at most `pieceSize` per call, so that readers which take a
// short read for the end of the data are caught.
class MemoryInStream : public Utils::SequentialInStream {
public:
    explicit MemoryInStream(std::vector<std::uint8_t> bytes, std::uint32_t pieceSize = 3)
        : m_owned(std::move(bytes)), m_data(m_owned.data()), m_size(m_owned.size()), m_pieceSize(pieceSize)
    {
    }
    // Reads the caller's bytes in place; they must outlive the stream.
    MemoryInStream(const void* data, std::size_t size, std::uint32_t pieceSize)
        : m_data(static_cast<const std::uint8_t*>(data)), m_size(size), m_pieceSize(pieceSize)
    {
    }
    explicit MemoryInStream(const std::string& bytes, std::uint32_t pieceSize = 3)
        : MemoryInStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), pieceSize)
    {
    }

    bool hasMoreData() override { return m_position < m_size; }
    std::uint32_t read(void* buffer, std::uint32_t count) override
    {
        const std::size_t n = std::min<std::size_t>({count, m_pieceSize, m_size - m_position});
        if (n > 0)
            std::memcpy(buffer, m_data + m_position, n);
        m_position += n;
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t skip(std::uint32_t count) override
    {
        const std::size_t n = std::min<std::size_t>(count, m_size - m_position);
        m_position += n;
        return static_cast<std::uint32_t>(n);
    }
    std::size_t position() const { return m_position; }

private:
    std::vector<std::uint8_t> m_owned;
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::uint32_t m_pieceSize;
    std::size_t m_position = 0;
};

// Bytes written into memory; past `capacity` it takes only what still fits.
class MemoryOutStream : public Utils::SequentialOutStream {
public:
    explicit MemoryOutStream(std::size_t capacity = std::numeric_limits<std::size_t>::max()) : m_capacity(capacity) {}

    std::uint32_t write(const void* buffer, std::uint32_t count) override
    {
        const std::size_t n = std::min<std::size_t>(count, m_capacity - m_bytes.size());
        const auto* b = static_cast<const char*>(buffer);
        m_bytes.append(b, b + n);
        return static_cast<std::uint32_t>(n);
    }
    bool isWritable() override { return m_bytes.size() < m_capacity; }
    const std::string& bytes() const { return m_bytes; }

private:
    std::size_t m_capacity;
    std::string m_bytes;
};

} // namespace KvTest
