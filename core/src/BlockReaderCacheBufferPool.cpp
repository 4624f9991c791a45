#include "core/src/BlockReaderCacheBufferPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace DeviceUtils {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

template <class Vector>
void reserveGeometric(Vector& vector, std::size_t needed)
{
    if (vector.capacity() < needed)
        vector.reserve(std::max(needed, 2 * vector.capacity()));
}

} // namespace

BlockReaderCacheBufferPool::BlockReaderCacheBufferPool(std::uint32_t bufferSize) : m_bufferSize(bufferSize)
{
}

BlockReaderCacheBufferPool::~BlockReaderCacheBufferPool()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappingBytes);
}

void BlockReaderCacheBufferPool::setArenaBuffers(std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_arenaTried)
        m_arenaBuffers = count;
}

bool BlockReaderCacheBufferPool::hasFreeBuffer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_free.empty();
}

std::size_t BlockReaderCacheBufferPool::getCreatedCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arenaUsed + m_heapBuffers.size();
}

// Maps the arena in whole huge pages, aligned to one, so that the kernel can back it with
// huge pages. Nothing is touched here: each buffer's pages are faulted in by its first
// use. A small arena is rounded up to one huge page too: on virtual machines every small
// page's first touch (and the first user access after the kernel wrote it) can cost tens
// of microseconds, so 1 MiB of small pages costs more than a whole huge page, which the
// spare part of costs nothing until touched. Without the mapping every buffer comes from
// the heap.
void BlockReaderCacheBufferPool::mapArena()
{
    m_arenaTried = true;
    if (m_arenaBuffers == 0 || m_bufferSize == 0 || m_arenaBuffers > (SIZE_MAX - 2 * kHugePage) / m_bufferSize)
        return;
    const std::size_t bytes = (m_arenaBuffers * m_bufferSize + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t mappingBytes = bytes + kHugePage;
    void* mapping = ::mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
    if (mapping == MAP_FAILED)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (address + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
    m_mapping = mapping;
    m_mappingBytes = mappingBytes;
    m_arena = reinterpret_cast<std::uint8_t*>(aligned);
    m_arenaCapacity = m_arenaBuffers;
}

std::uint8_t* BlockReaderCacheBufferPool::acquire()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_free.empty()) {
        std::uint8_t* buffer = m_free.back();
        m_free.pop_back();
        return buffer;
    }
    if (!m_arenaTried)
        mapArena();
    // Room for this buffer in the free list when it comes back, so release never throws.
    // Both lists grow geometrically: growing them by one each time copies them whole on
    // every new buffer, and once a list is 8 KiB or more every copy is a new mapping.
    reserveGeometric(m_free, m_arenaUsed + m_heapBuffers.size() + 1);
    if (m_arenaUsed < m_arenaCapacity)
        return m_arena + m_arenaUsed++ * std::size_t{m_bufferSize};
    reserveGeometric(m_heapBuffers, m_heapBuffers.size() + 1);
    m_heapBuffers.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(m_bufferSize));
    return m_heapBuffers.back().get();
}

void BlockReaderCacheBufferPool::release(std::uint8_t* buffer)
{
    if (!buffer)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(buffer);
}

} // namespace DeviceUtils
