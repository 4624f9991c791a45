#include "core/src/BlockReaderCacheThread.h"

#include "core/src/BlockReaderCache.h"
#include "core/src/DefectHandler.h"
#include "core/src/ReadCompletionHandler.h"
#include "core/src/ScopedLock.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace DeviceUtils {

namespace {
constexpr std::uint32_t kWakeIntervalMilliseconds = 50;
}

BlockReaderCacheThread::BlockReaderCacheThread(BlockReaderCache& cache, Utils::BlockReader& reader)
    : m_cache(cache), m_reader(reader)
{
    m_defects.reserve(16);
}

BlockReaderCacheThread::~BlockReaderCacheThread()
{
    stop();
}

void BlockReaderCacheThread::stop()
{
    requestStop();
    m_wake.release();
    wait();
}

void BlockReaderCacheThread::enqueue(BlockReaderCacheChunk* chunk)
{
    bool wasEmpty;
    {
        Threads::ScopedLock lock(m_queueLock);
        wasEmpty = m_pending.empty();
        // Strongly exception-safe: a failed insertion leaves no empty priority behind.
        auto& level = m_pending[chunk->priority];
        try {
            level.emplace(chunk->index, chunk);
        } catch (...) {
            if (level.empty())
                m_pending.erase(chunk->priority);
            throw;
        }
    }
    if (wasEmpty)
        m_wake.release();
}

bool BlockReaderCacheThread::cancel(BlockReaderCacheChunk* chunk)
{
    Threads::ScopedLock lock(m_queueLock);
    const auto level = m_pending.find(chunk->priority);
    if (level == m_pending.end())
        return false;
    const auto entry = level->second.find(chunk->index);
    if (entry == level->second.end() || entry->second != chunk)
        return false;
    level->second.erase(entry);
    if (level->second.empty())
        m_pending.erase(level);
    return true;
}

bool BlockReaderCacheThread::promote(BlockReaderCacheChunk* chunk)
{
    Threads::ScopedLock lock(m_queueLock);
    if (chunk->priority == BlockReaderCacheChunk::kUrgent || !cancel(chunk))
        return false;
    chunk->priority = BlockReaderCacheChunk::kUrgent;
    try {
        m_pending[chunk->priority].emplace(chunk->index, chunk);
    } catch (...) {
        // Out of memory: queue it back where it was (that level still has its node or
        // is recreated; failing again leaves the exception to the caller).
        chunk->priority = BlockReaderCacheChunk::kReadAhead;
        m_pending[chunk->priority].emplace(chunk->index, chunk);
        throw;
    }
    return true;
}

void BlockReaderCacheThread::trim(std::uint64_t centre, std::uint64_t limit,
                                  std::vector<BlockReaderCacheChunk*>& dropped)
{
    Threads::ScopedLock lock(m_queueLock);
    // Candidates are among the pending chunks: with no more of those than the limit,
    // nothing is dropped (the usual case of a sequential read).
    std::size_t pending = 0;
    for (const auto& level : m_pending)
        pending += level.second.size();
    if (pending <= limit)
        return;
    struct Candidate {
        int priority;
        std::uint64_t distance;
        std::size_t order;
        BlockReaderCacheChunk* chunk;
    };
    std::vector<Candidate> candidates;
    for (const auto& [priority, chunks] : m_pending)
        for (const auto& [index, chunk] : chunks)
            if (chunk->referenceCount == 1)
                candidates.push_back({priority, index > centre ? index - centre : centre - index,
                                      candidates.size(), chunk});
    if (candidates.size() <= limit)
        return;
    // Reserved before anything is removed, so that no removed chunk can be lost.
    dropped.reserve(dropped.size() + candidates.size() - static_cast<std::size_t>(limit));
    // Kept first: lower priority number, then nearer to the centre, then earlier.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.priority, a.distance, a.order) < std::tie(b.priority, b.distance, b.order);
    });
    for (std::size_t i = static_cast<std::size_t>(limit); i < candidates.size(); ++i) {
        BlockReaderCacheChunk* chunk = candidates[i].chunk;
        auto level = m_pending.find(chunk->priority);
        level->second.erase(chunk->index);
        if (level->second.empty())
            m_pending.erase(level);
        dropped.push_back(chunk);
    }
}

BlockReaderCacheChunk* BlockReaderCacheThread::takeRequest()
{
    Threads::ScopedLock lock(m_queueLock);
    if (m_pending.empty())
        return nullptr;
    auto level = m_pending.begin();
    auto entry = level->second.begin();
    BlockReaderCacheChunk* chunk = entry->second;
    level->second.erase(entry);
    if (level->second.empty())
        m_pending.erase(level);
    return chunk;
}

std::uint32_t BlockReaderCacheThread::run()
{
    while (!isStopRequested()) {
        m_wake.wait(kWakeIntervalMilliseconds);
        while (!isStopRequested()) {
            BlockReaderCacheChunk* chunk = takeRequest();
            if (!chunk)
                break;
            const std::uint32_t blockSize = m_cache.getBlockSize();
            const std::uint32_t blocksPerChunk = chunk->size / blockSize;
            const std::uint64_t firstBlock = chunk->index * blocksPerChunk;
            if (readChunk(*chunk))
                report(firstBlock, blocksPerChunk);
            m_cache.completeChunk(chunk);
        }
    }
    return 0;
}

// Reads the chunk's blocks into its buffer; blocks past the device's end read as zeros.
// When the read fails, the blocks are read again in halves down to single blocks, so
// that only the blocks that really fail are lost (zeroed and listed in m_defects). False
// when a stop request cut the salvage short: the chunk is then not reported.
//
// A failing disk area is not read block by block from one end to the other: on real
// media every failing read can take seconds. When a failing chunk continues an
// unreadable run from the chunk before it, single blocks are read further ahead in
// doubling steps until one reads, then the steps are bisected back to the chunk that
// holds the far edge of the zone. The chunks in between are handed on as zeros without
// being read; the two edge chunks are salvaged block by block, so the readable blocks
// at the borders of the zone are kept. Readable islands inside a long zone are lost.
bool BlockReaderCacheThread::readChunk(BlockReaderCacheChunk& chunk)
{
    m_defects.clear();
    const std::uint32_t blockSize = m_cache.getBlockSize();
    const std::uint32_t blocksPerChunk = chunk.size / blockSize;
    const std::uint64_t firstBlock = chunk.index * blocksPerChunk;
    const std::uint64_t deviceBlocks = m_reader.getBlockCount();
    const std::uint32_t present = firstBlock >= deviceBlocks
        ? 0
        : static_cast<std::uint32_t>(std::min<std::uint64_t>(blocksPerChunk, deviceBlocks - firstBlock));
    std::uint8_t* buffer = chunk.buffer;
    if (present < blocksPerChunk)
        std::memset(buffer + std::size_t{present} * blockSize, 0, std::size_t{blocksPerChunk - present} * blockSize);
    if (present == 0)
        return true;
    if (inSkippedZone(chunk.index)) {
        std::memset(buffer, 0, std::size_t{present} * blockSize);
        addDefect(firstBlock, present);
        return true;
    }
    if (m_reader.readBlocks(firstBlock, present, buffer) == Utils::resOK)
        return true;
    if (chunk.index > 0 && m_tailDefectChunk == chunk.index - 1) {
        const std::uint64_t edge = findZoneEdge(chunk.index, blocksPerChunk);
        if (edge > chunk.index) {
            m_skippedZones.emplace_back(chunk.index, edge);
            std::memset(buffer, 0, std::size_t{present} * blockSize);
            addDefect(firstBlock, present);
            return true;
        }
    }
    if (salvage(firstBlock, present, buffer)) {
        if (!m_defects.empty() && m_defects.back().first + m_defects.back().count == firstBlock + present)
            m_tailDefectChunk = chunk.index;
        return true;
    }
    // Cut short by a stop request: the cache is being destroyed and nobody will read the
    // chunk, but it must not hold bytes of a failed read.
    std::memset(buffer, 0, std::size_t{blocksPerChunk} * blockSize);
    return false;
}

bool BlockReaderCacheThread::inSkippedZone(std::uint64_t chunkIndex) const
{
    for (const auto& [first, end] : m_skippedZones)
        if (chunkIndex >= first && chunkIndex < end)
            return true;
    return false;
}

// Whether the first block of the chunk reads.
bool BlockReaderCacheThread::probe(std::uint64_t chunkIndex, std::uint32_t blocksPerChunk)
{
    m_probeBuffer.resize(m_cache.getBlockSize());
    return m_reader.readBlocks(chunkIndex * blocksPerChunk, 1, m_probeBuffer.data()) == Utils::resOK;
}

// The chunk that holds the far edge of the unreadable zone going on at chunkIndex (whose
// read failed): the last chunk, found by probing first blocks, whose first block fails
// while the next chunk's first block reads (or the device ends). chunkIndex itself when
// its first block reads, or when a stop is requested.
std::uint64_t BlockReaderCacheThread::findZoneEdge(std::uint64_t chunkIndex, std::uint32_t blocksPerChunk)
{
    const std::uint64_t deviceBlocks = m_reader.getBlockCount();
    const std::uint64_t chunkLimit = deviceBlocks / blocksPerChunk + (deviceBlocks % blocksPerChunk != 0 ? 1 : 0);
    if (isStopRequested() || probe(chunkIndex, blocksPerChunk))
        return chunkIndex;
    std::uint64_t lastBad = chunkIndex;
    std::uint64_t good = chunkLimit; // past the end counts as readable
    for (std::uint64_t step = 1; step < chunkLimit - lastBad; step *= 2) {
        if (isStopRequested())
            return chunkIndex;
        const std::uint64_t next = lastBad + step;
        if (probe(next, blocksPerChunk)) {
            good = next;
            break;
        }
        lastBad = next;
    }
    while (good - lastBad > 1) {
        if (isStopRequested())
            return chunkIndex;
        const std::uint64_t middle = lastBad + (good - lastBad) / 2;
        if (probe(middle, blocksPerChunk))
            good = middle;
        else
            lastBad = middle;
    }
    return lastBad;
}

// Re-reads [first, first + count) after a read of it failed: each half on its own, and a
// half that fails again is split further. A single failing block is zeroed and recorded.
bool BlockReaderCacheThread::salvage(std::uint64_t first, std::uint32_t count, std::uint8_t* target)
{
    const std::uint32_t blockSize = m_cache.getBlockSize();
    if (count == 1) {
        std::memset(target, 0, blockSize);
        addDefect(first, 1);
        return true;
    }
    const std::uint32_t half = count / 2;
    const std::uint64_t partFirst[2] = {first, first + half};
    const std::uint32_t partCount[2] = {half, count - half};
    std::uint8_t* partTarget[2] = {target, target + std::size_t{half} * blockSize};
    for (int part = 0; part < 2; ++part) {
        if (isStopRequested())
            return false;
        if (m_reader.readBlocks(partFirst[part], partCount[part], partTarget[part]) == Utils::resOK)
            continue;
        if (!salvage(partFirst[part], partCount[part], partTarget[part]))
            return false;
    }
    return true;
}

void BlockReaderCacheThread::addDefect(std::uint64_t first, std::uint32_t count)
{
    if (!m_defects.empty() && m_defects.back().first + m_defects.back().count == first) {
        m_defects.back().count += count;
        return;
    }
    m_defects.push_back({first, count});
}

// Tells the handlers about the chunk's blocks, in block order: each run of unreadable
// blocks to the defect handler, each run in between to the read-completion handler. A
// chunk without defects is one completion of the whole chunk (also past the device end).
void BlockReaderCacheThread::report(std::uint64_t firstBlock, std::uint32_t blockCount)
{
    ReadCompletionHandler* completion = m_cache.getReadCompletionHandler();
    DefectHandler* defects = m_cache.getDefectHandler();
    std::uint64_t next = firstBlock;
    const std::uint64_t end = firstBlock + blockCount;
    for (const BlockRun& run : m_defects) {
        if (run.first > next && completion)
            completion->onReadCompleted(next, static_cast<std::uint32_t>(run.first - next));
        if (defects)
            defects->onDefect(run.first, run.count);
        next = run.first + run.count;
    }
    if (next < end && completion)
        completion->onReadCompleted(next, static_cast<std::uint32_t>(end - next));
}

} // namespace DeviceUtils
