/*
 * Compresses written bytes into a gzip stream held in memory. write queues input and runs it
 * through deflate, whose output collects in a second queue that read drains. flush also pushes out
 * what deflate holds back, and finish does the same before it writes the end of the stream. The
 * codec state doubles as the health flag: it is null after a failed setup or a codec error, and
 * the public operations test it first.
 */
#include "core/src/ZLibCompressor.h"

#include "core/src/LogEntry.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace Compress {

namespace {

// Window bits 15 (32 KiB) plus 16: a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 31;
// zlib's own default, on a scale from 1 to 9.
constexpr int kMemoryLevel = 8;

} // namespace

// deflateEnd frees the codec's inner buffers, which are reached through the struct, so it must
// come before the delete.
void ZLibCompressor::StreamEnd::operator()(z_stream_s* stream) const
{
    deflateEnd(stream);
    delete stream;
}

ZLibCompressor::ZLibCompressor()
{
    // The struct is zeroed, and null allocator fields make zlib use its own. A plain unique_ptr
    // owns it until setup succeeds, so a failure frees it without calling deflateEnd.
    auto stream = std::make_unique<z_stream_s>();
    const int code = deflateInit2(stream.get(), Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                                  Z_DEFAULT_STRATEGY);
    if (code != Z_OK) {
        KV_LOG("src/ZLibCompression", Log::kError) << "deflateInit: " << code;
        return;
    }
    m_stream.reset(stream.release());
}

ZLibCompressor::~ZLibCompressor() = default;

Utils::Result ZLibCompressor::write(const std::uint8_t* bytes, std::size_t length)
{
    // Tested before the length, so even an empty write is refused after finish.
    if (!m_stream || m_finished)
        return Utils::resInternalError;
    if (length == 0)
        return Utils::resOK;
    m_input.append(bytes, bytes + length);
    // deflate may keep the data to itself for a while, so getAvailable can still be 0 after a
    // successful write.
    return compressWithoutFlush();
}

Utils::Result ZLibCompressor::flush()
{
    if (!m_stream)
        return Utils::resInternalError;
    if (m_finished)
        return Utils::resOK;
    const Utils::Result result = compressWithoutFlush();
    // A sync flush ends on a byte boundary with an empty stored block, so the reader can decode
    // all input so far. Frequent flushes cost compression.
    return result == Utils::resOK ? flushOutput() : result;
}

Utils::Result ZLibCompressor::finish()
{
    if (!m_stream)
        return Utils::resInternalError;
    if (m_finished)
        return Utils::resOK;
    Utils::Result result = compressWithoutFlush();
    if (result == Utils::resOK)
        result = flushOutput();
    return result == Utils::resOK ? finishStream() : result;
}

std::uint64_t ZLibCompressor::getAvailable() const
{
    return m_stream ? m_output.getSize() : 0;
}

Utils::Result ZLibCompressor::read(std::uint8_t* destination, std::size_t maximum, std::size_t& delivered)
{
    delivered = 0;
    if (!m_stream)
        return Utils::resInternalError;
    // copy leaves the queue unchanged; the bytes go only with dropFront, by the count really
    // delivered.
    delivered = m_output.copy(0, destination, maximum);
    m_output.dropFront(delivered);
    return Utils::resOK;
}

Utils::Result ZLibCompressor::fail()
{
    // Output still queued becomes unreachable, since read and getAvailable both test the stream.
    m_stream.reset();
    return Utils::resInternalError;
}

Utils::Result ZLibCompressor::compressWithoutFlush()
{
    std::array<std::uint8_t, kStepSize> scratch;
    while (!m_input.isEmpty()) {
        const std::span<const std::uint8_t> in = m_input.front();
        // zlib counts in uInt; a longer piece is offered in part and the rest follows in later
        // rounds.
        const uInt offered = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
        // zlib declares next_in without const by default, but deflate does not write through it.
        m_stream->next_in = const_cast<Bytef*>(in.data());
        m_stream->avail_in = offered;
        m_stream->next_out = scratch.data();
        m_stream->avail_out = static_cast<uInt>(scratch.size());
        if (deflate(m_stream.get(), Z_NO_FLUSH) != Z_OK)
            return fail();
        // avail_in counts down: 4000 offered with 1000 left means 3000 consumed.
        const std::size_t consumed = offered - m_stream->avail_in;
        const std::size_t produced = scratch.size() - m_stream->avail_out;
        m_output.append(scratch.data(), scratch.data() + produced);
        // Only after deflate has returned, because next_in points into this queue's memory.
        m_input.dropFront(consumed);
        // A round without progress would repeat forever, so it counts as an error.
        if (consumed == 0 && produced == 0)
            return fail();
    }
    return Utils::resOK;
}

Utils::Result ZLibCompressor::flushOutput()
{
    std::array<std::uint8_t, kStepSize> scratch;
    for (;;) {
        // The input queue is empty by now, and the old pointer may refer to memory it has
        // released.
        m_stream->next_in = nullptr;
        m_stream->avail_in = 0;
        m_stream->next_out = scratch.data();
        m_stream->avail_out = static_cast<uInt>(scratch.size());
        const int code = deflate(m_stream.get(), Z_SYNC_FLUSH);
        // Z_BUF_ERROR: nothing was left to flush (the previous call filled its buffer exactly).
        if (code == Z_BUF_ERROR)
            return Utils::resOK;
        if (code != Z_OK)
            return fail();
        m_output.append(scratch.data(), scratch.data() + (scratch.size() - m_stream->avail_out));
        // Room left over shows the flush is complete; a full buffer may mean more is waiting, so
        // the loop goes round again.
        if (m_stream->avail_out != 0)
            return Utils::resOK;
    }
}

Utils::Result ZLibCompressor::finishStream()
{
    std::array<std::uint8_t, kStepSize> scratch;
    for (;;) {
        m_stream->next_in = nullptr;
        m_stream->avail_in = 0;
        m_stream->next_out = scratch.data();
        m_stream->avail_out = static_cast<uInt>(scratch.size());
        const int code = deflate(m_stream.get(), Z_FINISH);
        // Z_OK here means the buffer was too small for the rest, and deflate must be called again
        // with Z_FINISH.
        if (code != Z_OK && code != Z_STREAM_END)
            return fail();
        const std::size_t produced = scratch.size() - m_stream->avail_out;
        m_output.append(scratch.data(), scratch.data() + produced);
        if (code == Z_STREAM_END) {
            // The stream is kept, since read would refuse to deliver the finished output without
            // it.
            m_finished = true;
            return Utils::resOK;
        }
        if (produced == 0)
            return fail();
    }
}

} // namespace Compress
