#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Utils {

// A growable byte buffer: the data is the range [data begin, data end) inside storage the
// buffer owns. Used as the window of the data views, as a piece of the byte queue and as
// scratch space. Storage is not initialised: appended room holds whatever was there.
class ByteBuffer {
public:
    // Allocation failure of a capacity above 0 throws std::bad_alloc.
    explicit ByteBuffer(std::size_t capacity = 0);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() = default;

    std::size_t size() const { return static_cast<std::size_t>(m_dataEnd - m_dataBegin); }
    std::size_t capacity() const { return static_cast<std::size_t>(m_storageEnd - m_storage.get()); }
    bool isEmpty() const { return m_dataEnd == m_dataBegin; }
    std::uint8_t* at(std::size_t index) { return m_dataBegin + index; }
    const std::uint8_t* at(std::size_t index) const { return m_dataBegin + index; }

    void clear();
    // Moves the data to the start of the storage.
    void compact();
    // When the capacity is below n: exactly n bytes of new storage, data kept.
    void reserve(std::size_t n);
    // When the capacity is below n: the first of capacity × 4, × 16, … (from 4096 when
    // empty) that holds n.
    void grow(std::size_t n);
    // n bytes of room at the data end, which become part of the data.
    std::uint8_t* append(std::size_t n);

private:
    std::unique_ptr<std::uint8_t[]> m_storage;
    std::uint8_t* m_storageEnd = nullptr;
    std::uint8_t* m_dataBegin = nullptr;
    std::uint8_t* m_dataEnd = nullptr;
};

} // namespace Utils
