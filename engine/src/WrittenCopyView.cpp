/*
 * Serves runs of a file's bytes as pointers into memory, from a small set of chunk buffers filled
 * with pread. getData checks the run, asks chunk() for the one or two chunks it touches, and
 * answers a pointer into a chunk or into m_straddle. Both kinds of buffer come from the thread's
 * spare list, and the destructor hands them back to it. An answered pointer holds only until a
 * later call reuses its buffer.
 */
#include "engine/src/WrittenCopyView.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace KV {

namespace {

// Chunk buffers a thread's views gave back, for its next views: a find's check on fresh
// memory costs the kernel more than reading its bytes (a card of photos, a check each).
thread_local std::vector<std::unique_ptr<std::uint8_t[]>> t_spareChunks;
// One view holds at most eight chunks and its straddle buffer, so nine spares serve a whole next
// view.
constexpr std::size_t kMaxSpareChunks = WrittenCopyView::kKeptChunks + 1;

std::unique_ptr<std::uint8_t[]> takeChunkBuffer()
{
    if (t_spareChunks.empty())
        return std::make_unique_for_overwrite<std::uint8_t[]>(WrittenCopyView::kChunk);
    std::unique_ptr<std::uint8_t[]> buffer = std::move(t_spareChunks.back());
    t_spareChunks.pop_back();
    return buffer;
}

void giveChunkBuffer(std::unique_ptr<std::uint8_t[]> buffer)
{
    if (buffer && t_spareChunks.size() < kMaxSpareChunks)
        t_spareChunks.push_back(std::move(buffer));
}

} // namespace

WrittenCopyView::WrittenCopyView(std::shared_ptr<const Utils::UniqueFd> file, std::uint64_t length)
    : m_file(std::move(file)), m_length(length)
{
}

WrittenCopyView::~WrittenCopyView()
{
    for (Chunk& chunk : m_chunks)
        giveChunkBuffer(std::move(chunk.data));
    giveChunkBuffer(std::move(m_straddle));
}

const WrittenCopyView::Chunk& WrittenCopyView::chunk(std::uint64_t index)
{
    // Slots never filled have used 0, below any count given here, so they are taken before a kept
    // chunk is dropped.
    ++m_uses;
    Chunk* oldest = &m_chunks.front();
    for (Chunk& kept : m_chunks) {
        if (kept.index == index) {
            kept.used = m_uses;
            return kept;
        }
        if (kept.used < oldest->used)
            oldest = &kept;
    }
    Chunk& read = *oldest;
    if (!read.data)
        read.data = takeChunkBuffer();
    const std::uint64_t start = index * kChunk;
    // The inner min keeps the subtraction from wrapping when start lies past the length; with a
    // length of 1.5 MiB, chunk 1 wants 524,288 bytes.
    const std::uint64_t want = std::min<std::uint64_t>(kChunk, m_length - std::min(m_length, start));
    read.index = index;
    read.used = m_uses;
    read.bytes = 0;
    while (read.bytes < want) {
        const ssize_t got = ::pread(m_file->get(), read.data.get() + read.bytes, want - read.bytes,
                                    static_cast<off_t>(start + read.bytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        read.bytes += static_cast<std::uint32_t>(got);
    }
    return read;
}

const std::uint8_t* WrittenCopyView::getData(std::uint64_t offset, std::uint32_t size)
{
    // A run of at most kChunk bytes touches at most two chunks and fits m_straddle; testing offset
    // first keeps m_length - offset from wrapping.
    if (size == 0 || size > kChunk || offset > m_length || size > m_length - offset || !m_file || !m_file->valid())
        return nullptr;
    const std::uint64_t first = offset / kChunk;
    const std::uint64_t last = (offset + size - 1) / kChunk;
    const std::uint32_t at = static_cast<std::uint32_t>(offset % kChunk);
    const Chunk& head = chunk(first);
    if (first == last)
        return at + size <= head.bytes ? head.data.get() + at : nullptr;
    // Across two chunks: both read in full up to the run's end.
    const std::uint32_t fromHead = kChunk - at;
    if (head.bytes < kChunk)
        return nullptr;
    if (!m_straddle)
        m_straddle = takeChunkBuffer();
    // Copied before the tail is fetched, as that may refill a slot. For 10 bytes starting 4 before
    // a chunk's end, fromHead is 4 and the tail gives 6.
    std::memcpy(m_straddle.get(), head.data.get() + at, fromHead);
    const Chunk& tail = chunk(last);
    if (tail.bytes < size - fromHead)
        return nullptr;
    std::memcpy(m_straddle.get() + fromHead, tail.data.get(), size - fromHead);
    return m_straddle.get();
}

} // namespace KV
