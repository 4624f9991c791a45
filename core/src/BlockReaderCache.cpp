#include "core/src/BlockReaderCache.h"

#include "core/src/BlockReaderCacheThread.h"
#include "core/src/RandomAccessStreamBlockReader.h"
#include "core/src/ScopedLock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

namespace DeviceUtils {

namespace {
constexpr std::uint32_t kStreamBlockSize = 4096;
constexpr std::uint32_t kStreamOptimalBlockCount = 32;
constexpr auto kSpinTime = std::chrono::microseconds(50);

void spinUntilLoaded(const BlockReaderCacheChunk& chunk)
{
    std::chrono::steady_clock::time_point deadline{};
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (chunk.loaded.load(std::memory_order_acquire))
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        const auto now = std::chrono::steady_clock::now();
        if (deadline == std::chrono::steady_clock::time_point{})
            deadline = now + kSpinTime;
        else if (now >= deadline)
            return;
    }
}
} // namespace

BlockReaderCache::BlockReaderCache(Utils::BlockReader& reader) : m_reader(&reader)
{
    init(kDefaultChunkSize);
}

BlockReaderCache::BlockReaderCache(Utils::BlockReader& reader, std::uint32_t requestedChunkSize) : m_reader(&reader)
{
    init(requestedChunkSize);
}

BlockReaderCache::BlockReaderCache(Utils::RandomAccessStream& stream, std::uint32_t requestedChunkSize)
    : m_ownedReader(std::make_unique<Utils::RandomAccessStreamBlockReader>(stream, kStreamOptimalBlockCount,
                                                                            kStreamBlockSize, 0, 0)),
      m_reader(m_ownedReader.get()), m_stream(&stream)
{
    init(requestedChunkSize);
}

BlockReaderCache::~BlockReaderCache()
{
    if (m_thread) {
        m_thread->stop();
        {
            Threads::ScopedLock lock(m_chunkLock);
            trimReadAhead(0, 0);
        }
        m_thread.reset();
    }
    m_chunks.clear();
    m_idle.clear();
}

void BlockReaderCache::init(std::uint32_t requestedChunkSize)
{
    m_blockSize = m_reader->getBlockSize();
    m_chunkSize = std::clamp(requestedChunkSize, kMinimumChunkSize, kMaximumChunkSize);
    if (m_blockSize != 0)
        m_chunkSize -= m_chunkSize % m_blockSize;
    m_readAhead = kDefaultReadAhead;
    m_memoryBudget = kDefaultMemoryBudget;
    // A block must fit a chunk, or the chunk size rounds down to nothing.
    if (m_blockSize == 0 || m_chunkSize == 0) {
        m_initResult = Utils::resInvalidParameter;
        m_chunkCount = 0;
        return;
    }
    const std::uint64_t blocksPerChunk = m_chunkSize / m_blockSize;
    const std::uint64_t blocks = m_reader->getBlockCount();
    const std::uint64_t chunks = blocks / blocksPerChunk + (blocks % blocksPerChunk != 0 ? 1 : 0);
    // Views address the device rounded up to whole chunks: that extent must fit 64 bits.
    if (chunks > std::numeric_limits<std::uint64_t>::max() / m_chunkSize) {
        m_initResult = Utils::resOutOfBounds;
        m_chunkCount = 0;
        return;
    }
    m_chunkCount = chunks;
    m_pool = std::make_unique<BlockReaderCacheBufferPool>(m_chunkSize);
    m_pool->setArenaBuffers(arenaBuffers(m_memoryBudget));
    m_thread = std::make_unique<BlockReaderCacheThread>(*this, *m_reader);
    if (!m_thread->start())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the read-ahead thread");
}

void BlockReaderCache::setMemoryLimit(std::uint32_t bytes)
{
    std::uint32_t limit = std::min(bytes, kMaximumMemoryLimit);
    if (m_chunkSize != 0)
        limit -= limit % m_chunkSize;
    limit = std::max(limit, kMinimumMemoryLimit);
    bool lowered;
    {
        Threads::ScopedLock lock(m_settingsLock);
        lowered = limit < m_memoryBudget;
        m_memoryBudget = limit;
    }
    if (m_pool)
        m_pool->setArenaBuffers(arenaBuffers(limit));
    if (lowered) {
        Threads::ScopedLock lock(m_chunkLock);
        evictIdleChunks();
    }
}

void BlockReaderCache::setWorkingSet(std::uint32_t bytes)
{
    Threads::ScopedLock lock(m_chunkLock);
    m_workingSetChunks = m_chunkSize == 0 ? 0 : std::max<std::uint64_t>(bytes / m_chunkSize, bytes != 0 ? 1 : 0);
}

void BlockReaderCache::setRecycleFloor(std::uint64_t offset)
{
    if (m_chunkSize != 0)
        m_recycleFloorChunk.store(offset / m_chunkSize, std::memory_order_relaxed);
}

std::uint32_t BlockReaderCache::getMemoryLimit()
{
    Threads::ScopedLock lock(m_settingsLock);
    return m_memoryBudget;
}

void BlockReaderCache::useMaximumReadAhead()
{
    const std::uint32_t fitting = m_chunkSize == 0 ? kMaximumReadAhead : kMaximumReadAheadBytes / m_chunkSize;
    Threads::ScopedLock lock(m_settingsLock);
    m_readAhead = std::clamp(fitting, kDefaultReadAhead, kMaximumReadAhead);
}

std::uint32_t BlockReaderCache::getReadAhead()
{
    Threads::ScopedLock lock(m_settingsLock);
    return m_readAhead;
}

void BlockReaderCache::setReadCacheParameter(std::uint32_t value)
{
    if (m_thread)
        m_thread->setReadCacheParameter(value);
}

// The buffers the budget holds, but no more than the device has chunks: a small device
// never needs more, and every buffer's memory costs its first touch.
std::size_t BlockReaderCache::arenaBuffers(std::uint32_t budget) const
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(budget / m_chunkSize, m_chunkCount));
}

BlockReaderCache::Statistics BlockReaderCache::getStatistics()
{
    Threads::ScopedLock lock(m_chunkLock);
    Statistics statistics = m_statistics;
    statistics.chunks = m_chunks.size();
    statistics.idleChunks = m_idle.size();
    statistics.buffers = m_pool ? m_pool->getCreatedCount() : 0;
    statistics.waiting = m_waitingViews.load(std::memory_order_relaxed);
    return statistics;
}

BlockReaderCache::Chunk* BlockReaderCache::acquireChunk(std::uint64_t index, std::uint32_t readAhead)
{
    if (index >= m_chunkCount)
        return nullptr;
    Chunk* chunk;
    {
        Threads::ScopedLock lock(m_chunkLock);
        const auto found = m_chunks.find(index);
        if (found == m_chunks.end()) {
            chunk = createChunk(index, 1, Chunk::kNotQueued);
            try {
                requestChunk(chunk, std::min(getReadAhead(), readAhead));
            } catch (...) {
                // The caller will not hold the chunk: a chunk that never got queued is
                // dropped; a queued one is left to the thread, which makes it idle.
                if (chunk->priority == Chunk::kNotQueued)
                    removeChunk(index);
                else
                    --chunk->referenceCount;
                throw;
            }
            evictIdleChunks();
        } else {
            chunk = found->second.get();
            if (chunk->referenceCount == 0 && chunk->isIdle) {
                m_idle.erase(chunk->idlePosition);
                chunk->isIdle = false;
            }
            ++chunk->referenceCount;
            // A sequential reader finds its chunk read ahead and loaded: once half the
            // read-ahead is used up, queue it as deep as on the first request again. In
            // batches, so that the read-ahead thread, once it has caught up and sleeps, is
            // woken once per half read-ahead rather than once per chunk. A chunk still
            // waiting to be read says the device is behind: more requests would not help.
            const std::uint32_t count = std::min(getReadAhead(), readAhead);
            const std::uint64_t mark = index + count / 2;
            if (count > 1 && mark < m_chunkCount && chunk->loaded.load(std::memory_order_relaxed) &&
                m_chunks.find(mark) == m_chunks.end()) {
                try {
                    if (queueReadAhead(index, count)) {
                        trimReadAhead(index, std::uint64_t{2} * getReadAhead());
                        evictIdleChunks();
                    }
                } catch (...) {
                    if (--chunk->referenceCount == 0)
                        makeIdle(chunk); // loaded, so it goes back to the idle list
                    throw;
                }
            }
            // A read-ahead chunk that a view now waits for is read before the others.
            if (chunk->priority != Chunk::kUrgent && !chunk->loaded.load(std::memory_order_relaxed)) {
                try {
                    m_thread->promote(chunk);
                } catch (...) {
                    --chunk->referenceCount; // the caller will not hold it
                    throw;
                }
            }
        }
    }
    // A sequential reader usually finds its chunk just being read: wait a few
    // microseconds before sleeping, because a sleep and wake-up costs more than the read.
    if (m_spinBeforeSleep.load(std::memory_order_relaxed))
        spinUntilLoaded(*chunk);
    // Each waiter takes the signal and gives it back, so all waiters get through.
    if (!chunk->loaded.load(std::memory_order_acquire)) {
        m_waitingViews.fetch_add(1, std::memory_order_relaxed);
        while (!chunk->loaded.load(std::memory_order_acquire)) {
            chunk->loadedSignal.wait();
            chunk->loadedSignal.release();
        }
        m_waitingViews.fetch_sub(1, std::memory_order_relaxed);
    }
    return chunk;
}

void BlockReaderCache::releaseChunk(Chunk* chunk)
{
    Threads::ScopedLock lock(m_chunkLock);
    const auto found = m_chunks.find(chunk->index);
    if (found == m_chunks.end() || found->second.get() != chunk || chunk->referenceCount == 0)
        return;
    if (--chunk->referenceCount == 0)
        makeIdle(chunk);
}

void BlockReaderCache::completeChunk(Chunk* chunk)
{
    Threads::ScopedLock lock(m_chunkLock);
    if (--chunk->referenceCount == 0)
        makeIdle(chunk);
    chunk->loaded.store(true, std::memory_order_release);
    chunk->loadedSignal.release();
}

BlockReaderCache::Chunk* BlockReaderCache::createChunk(std::uint64_t index, std::uint32_t references, int priority)
{
    recycleForNewChunk();
    auto chunk = std::make_unique<Chunk>(index, *m_pool);
    chunk->referenceCount = references;
    chunk->priority = priority;
    Chunk* raw = chunk.get();
    m_chunks.emplace(index, std::move(chunk));
    m_statistics.peakChunks = std::max<std::uint64_t>(m_statistics.peakChunks, m_chunks.size());
    return raw;
}

// Queues the chunk a view needs as urgent and up to count − 1 chunks after it, that are
// not in the table yet, for read-ahead; then trims the speculative queue around it.
void BlockReaderCache::requestChunk(Chunk* chunk, std::uint32_t count)
{
    chunk->priority = Chunk::kUrgent;
    try {
        m_thread->enqueue(chunk);
    } catch (...) {
        chunk->priority = Chunk::kNotQueued;
        throw;
    }
    ++chunk->referenceCount;
    if (count == 0)
        return;
    queueReadAhead(chunk->index, count);
    trimReadAhead(chunk->index, std::uint64_t{2} * getReadAhead());
}

bool BlockReaderCache::queueReadAhead(std::uint64_t index, std::uint32_t count)
{
    bool queued = false;
    const std::uint64_t last = index + std::min<std::uint64_t>(count, m_chunkCount - index);
    for (std::uint64_t next = index + 1; next < last; ++next) {
        if (m_chunks.find(next) != m_chunks.end())
            continue;
        Chunk* ahead = createChunk(next, 1, Chunk::kReadAhead);
        try {
            m_thread->enqueue(ahead);
        } catch (...) {
            removeChunk(next);
            throw;
        }
        queued = true;
    }
    return queued;
}

void BlockReaderCache::trimReadAhead(std::uint64_t centre, std::uint64_t limit)
{
    m_droppedScratch.clear();
    m_thread->trim(centre, limit, m_droppedScratch);
    for (Chunk* chunk : m_droppedScratch) {
        --chunk->referenceCount;
        removeChunk(chunk->index);
        ++m_statistics.dropped;
    }
    m_droppedScratch.clear();
}

// Frees idle chunks, least recently released first, while the table exceeds the budget.
// Referenced chunks (held by views, queued or being read) are never evicted.
void BlockReaderCache::evictIdleChunks()
{
    const std::uint64_t budgetChunks = getMemoryLimit() / m_chunkSize;
    while (m_chunks.size() > budgetChunks && !m_idle.empty()) {
        const std::uint64_t index = m_idle.front();
        m_idle.pop_front();
        m_chunks.erase(index);
        ++m_statistics.evicted;
    }
}

// Takes the idle chunk released longest ago below the floor. A sequential reader releases
// chunks in the order of their indices, so the search usually stops at the first one; it
// looks at a bounded number, and when none qualifies the new chunk gets fresh memory
// (the budget still bounds the table).
void BlockReaderCache::recycleForNewChunk()
{
    if (m_workingSetChunks == 0 || m_chunks.size() < m_workingSetChunks || m_idle.empty() || m_pool->hasFreeBuffer())
        return;
    constexpr std::size_t kSearched = 64;
    const std::uint64_t floor = m_recycleFloorChunk.load(std::memory_order_relaxed);
    std::size_t looked = 0;
    for (auto it = m_idle.begin(); it != m_idle.end() && looked < kSearched; ++it, ++looked) {
        if (*it >= floor)
            continue;
        const std::uint64_t index = *it;
        m_idle.erase(it);
        m_chunks.erase(index);
        ++m_statistics.evicted;
        return;
    }
}

void BlockReaderCache::makeIdle(Chunk* chunk)
{
    m_idle.push_back(chunk->index);
    chunk->idlePosition = std::prev(m_idle.end());
    chunk->isIdle = true;
}

void BlockReaderCache::removeChunk(std::uint64_t index)
{
    const auto found = m_chunks.find(index);
    if (found == m_chunks.end())
        return;
    if (found->second->isIdle)
        m_idle.erase(found->second->idlePosition);
    m_chunks.erase(found);
}

} // namespace DeviceUtils
