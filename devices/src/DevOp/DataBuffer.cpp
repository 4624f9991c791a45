/*
 * Supplies zeroed, page-aligned memory and the resize that moves a buffer's contents into a new
 * block.
 */
#include "devices/src/DevOp/DataBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace DevOp {

std::uint8_t* allocateBuffer(std::size_t size)
{
    if (size == 0)
        return nullptr;
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    void* memory = nullptr;
    if (::posix_memalign(&memory, static_cast<std::size_t>(page), size) != 0)
        return nullptr;
    // posix_memalign leaves the memory uninitialised; clearing it makes the bytes beyond a
    // resize's copied prefix read as zero.
    std::memset(memory, 0, size);
    return static_cast<std::uint8_t*>(memory);
}

void freeBuffer(std::uint8_t* buffer)
{
    std::free(buffer);
}

bool DataBuffer::resize(std::size_t newSize)
{
    if (newSize == m_size)
        return true;
    std::uint8_t* made = newSize ? allocateBuffer(newSize) : nullptr;
    if (made && m_data)
        std::memcpy(made, m_data, std::min(m_size, newSize));
    // Freed after the copy, and on failure too, so that m_data and m_size agree in every outcome.
    freeBuffer(m_data);
    m_data = made;
    m_size = made ? newSize : 0;
    return newSize == 0 || made != nullptr;
}

} // namespace DevOp
