/*
 * Manages one owned block of bytes in which the data occupies a movable range. append ties the
 * rest together: it uses the room behind the data, else slides the data down with compact, else
 * enlarges the block through grow and reserve. Compacting and enlarging both move the data, so
 * pointers from at or append do not survive them.
 */
#include "core/src/ByteBuffer.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace Utils {

ByteBuffer::ByteBuffer(std::size_t capacity)
{
    if (capacity > 0)
        m_storage = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    m_storageEnd = m_storage.get() + capacity;
    m_dataBegin = m_dataEnd = m_storage.get();
}

// The pointers of other become null along with its storage, which leaves it an empty buffer of
// capacity 0 that can be filled again.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_storage(std::move(other.m_storage)),
      m_storageEnd(std::exchange(other.m_storageEnd, nullptr)),
      m_dataBegin(std::exchange(other.m_dataBegin, nullptr)),
      m_dataEnd(std::exchange(other.m_dataEnd, nullptr))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        m_storage = std::move(other.m_storage);
        m_storageEnd = std::exchange(other.m_storageEnd, nullptr);
        m_dataBegin = std::exchange(other.m_dataBegin, nullptr);
        m_dataEnd = std::exchange(other.m_dataEnd, nullptr);
    }
    return *this;
}

void ByteBuffer::clear()
{
    m_dataBegin = m_dataEnd = m_storage.get();
}

void ByteBuffer::compact()
{
    if (m_dataBegin == m_storage.get())
        return;
    const std::size_t n = size();
    if (n > 0)
        std::memmove(m_storage.get(), m_dataBegin, n);
    m_dataBegin = m_storage.get();
    m_dataEnd = m_dataBegin + n;
}

void ByteBuffer::reserve(std::size_t n)
{
    if (capacity() >= n)
        return;
    auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    const std::size_t held = size();
    if (held > 0)
        std::memcpy(storage.get(), m_dataBegin, held);
    m_storage = std::move(storage);
    m_storageEnd = m_storage.get() + n;
    m_dataBegin = m_storage.get();
    m_dataEnd = m_dataBegin + held;
}

void ByteBuffer::grow(std::size_t n)
{
    std::size_t current = capacity();
    if (current >= n)
        return;
    // From 1000 bytes a need of 5000 tries 4000 and settles on 16000; an empty buffer takes 4096
    // as it is when that suffices.
    std::size_t next = current == 0 ? 4096 : current;
    if (current == 0 && next >= n) {
        reserve(next);
        return;
    }
    // Multiply by 4 until it holds n; a product that would overflow gives exactly n.
    do {
        if (next > std::numeric_limits<std::size_t>::max() / 4) {
            next = n;
            break;
        }
        next *= 4;
    } while (next < n);
    reserve(next);
}

std::uint8_t* ByteBuffer::append(std::size_t n)
{
    if (static_cast<std::size_t>(m_storageEnd - m_dataEnd) < n) {
        const std::size_t held = size();
        // Room in front of the data counts too: with capacity 100, data at 60 to 90 and n = 20,
        // only 10 bytes are left behind it but 70 in all, so compacting is enough.
        if (capacity() - held < n) {
            if (n > std::numeric_limits<std::size_t>::max() - held)
                throw std::bad_alloc();
            grow(held + n);
        } else {
            compact();
        }
    }
    std::uint8_t* room = m_dataEnd;
    m_dataEnd += n;
    return room;
}

} // namespace Utils
