/*
 * Inflates zlib data between two queues, with a cap on the output that waits. write, flush and
 * finish all lead to inflate, which moves input through the codec in small steps until it runs
 * dry, makes no progress or meets the cap. Meeting the cap sets m_heldBack, and read and discard
 * use that flag to carry on once they have made room. Corrupt data drops the codec state, while
 * output already queued stays countable.
 */
#include "core/src/ZLibDecompressor.h"

#include "core/src/LogEntry.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <new>

namespace Compress {

void ZLibDecompressor::StreamEnd::operator()(z_stream_s* stream) const
{
    inflateEnd(stream);
    delete stream;
}

// A limit of 0 is raised to 1, since with 0 even an empty queue would count as full and nothing
// would ever be inflated.
ZLibDecompressor::ZLibDecompressor(std::uint64_t outputLimit)
    : m_outputLimit(std::max<std::uint64_t>(outputLimit, 1))
{
    // inflateInit reads the allocator and input fields, so the struct has to start zeroed.
    auto stream = std::make_unique<z_stream_s>();
    const int code = inflateInit(stream.get());
    if (code != Z_OK) {
        KV_LOG("src/ZLibCompression", Log::kError) << "inflateInit: " << code;
        return;
    }
    m_stream.reset(stream.release());
}

ZLibDecompressor::~ZLibDecompressor() = default;

Utils::Result ZLibDecompressor::write(const std::uint8_t* bytes, std::size_t length)
{
    if (!m_stream)
        return Utils::resInternalError;
    if (length == 0)
        return Utils::resOK;
    m_input.append(bytes, bytes + length);
    return inflate();
}

Utils::Result ZLibDecompressor::flush()
{
    return inflate();
}

Utils::Result ZLibDecompressor::finish()
{
    // A stream that was cut short still gives resOK here; isStreamEnded tells whether the end was
    // reached.
    return inflate();
}

std::uint64_t ZLibDecompressor::getAvailable() const
{
    return m_output.getSize();
}

Utils::Result ZLibDecompressor::read(std::uint8_t* destination, std::size_t maximum, std::size_t& delivered)
{
    delivered = 0;
    if (!m_stream)
        return Utils::resInternalError;
    delivered = m_output.copy(0, destination, maximum);
    m_output.dropFront(delivered);
    return resumeAfterDrain();
}

Utils::Result ZLibDecompressor::discard(std::uint64_t length)
{
    m_output.dropFront(length);
    return resumeAfterDrain();
}

Utils::Result ZLibDecompressor::resumeAfterDrain()
{
    // Runs the codec again only if the cap stopped it and there is room now; input left over for
    // another reason, such as bytes after the stream's end, is not retried.
    if (!m_stream || !m_heldBack || m_output.getSize() >= m_outputLimit)
        return Utils::resOK;
    return inflate();
}

Utils::Result ZLibDecompressor::inflate()
{
    if (!m_stream)
        return Utils::resInternalError;
    std::array<std::uint8_t, kStepSize> scratch;
    // Each run decides afresh whether the cap stops it.
    m_heldBack = false;
    while (!m_input.isEmpty()) {
        const std::uint64_t waiting = m_output.getSize();
        if (waiting >= m_outputLimit) {
            m_heldBack = true;
            break;
        }
        const std::span<const std::uint8_t> in = m_input.front();
        const uInt offered = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
        // With a limit of 5000 and 4096 bytes waiting, the step may produce only 904, so a step
        // cannot carry the queue past the limit.
        const uInt room = static_cast<uInt>(std::min<std::uint64_t>(scratch.size(), m_outputLimit - waiting));
        m_stream->next_in = const_cast<Bytef*>(in.data());
        m_stream->avail_in = offered;
        m_stream->next_out = scratch.data();
        m_stream->avail_out = room;
        // The leading :: is needed because the member function of the same name hides zlib's.
        const int code = ::inflate(m_stream.get(), Z_NO_FLUSH);

        const std::size_t consumed = offered - m_stream->avail_in;
        const std::size_t produced = room - m_stream->avail_out;
        // For these codes the counts are valid and both queues are updated, before the throw below
        // as well, so they match what the codec took and gave. After other codes the output of the
        // step is thrown away.
        if (code == Z_OK || code == Z_STREAM_END || code == Z_BUF_ERROR || code == Z_MEM_ERROR) {
            m_input.dropFront(consumed);
            m_output.append(scratch.data(), scratch.data() + produced);
        }
        if (code == Z_MEM_ERROR)
            throw std::bad_alloc();
        // This also covers Z_NEED_DICT, so a stream that asks for a preset dictionary is refused
        // like corrupt data.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
            KV_LOG("src/ZLibCompression", Log::kDebug) << "inflate: " << code;
            m_stream.reset();
            return Utils::resInvalidParameter;
        }
        // The loop does not stop here. If input is left and there is room, the next call consumes
        // and produces nothing, which ends the run and leaves the trailing bytes queued for
        // getPendingInput.
        if (code == Z_STREAM_END)
            m_streamEnded = true;
        // Z_BUF_ERROR means no progress was possible: like an empty step, it ends the run.
        if ((consumed == 0 && produced == 0) || code == Z_BUF_ERROR)
            break;
    }
    return Utils::resOK;
}

} // namespace Compress
