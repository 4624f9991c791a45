#pragma once

#include <cstddef>
#include <cstdint>

namespace DevOp {

// Page-aligned memory for the data a command carries, so that pass-through requests can
// hand it to the driver without copying. Null when the allocation fails.
std::uint8_t* allocateBuffer(std::size_t size);
void freeBuffer(std::uint8_t* buffer);

// A command's data buffer. Resizing keeps the common prefix; a failed allocation leaves it
// empty (no buffer, size 0).
class DataBuffer {
public:
    DataBuffer() = default;
    ~DataBuffer() { freeBuffer(m_data); }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    // True when the buffer now has newSize bytes.
    bool resize(std::size_t newSize);
    void release() { resize(0); }

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace DevOp
