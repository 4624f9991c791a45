/*
 * Feeds a byte range of a view to zlib chunk by chunk and hands the inflated bytes on in pieces of
 * at most 64 KiB. The inflater keeps its state between chunks, so a stream may cross their borders
 * anywhere. Once the stream has ended, the rest of the range is only tested for PDF white space.
 * The chunk callback records what happened in flags, which become one outcome after the walk.
 */
#include "recognition/src/Checks/FlateStream.h"

#include "recognition/src/ForEachChunk.h"
#include "recognition/src/PdfObjectReader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

namespace FileInf {

namespace {

constexpr std::size_t kOutputBytes = 64 * 1024;

// The inflater, ended when it goes out of scope.
class Inflater {
public:
    Inflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    // zlib's internal state belongs to one z_stream; a copy would end the same state twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return m_ready; }
    z_stream& stream() { return m_stream; }

private:
    // Zeroed because inflateInit reads the allocator fields, where null selects zlib's own.
    z_stream m_stream{};
    bool m_ready = false;
};

} // namespace

FlateStream::Result FlateStream::inflate(Utils::DataView& view, std::uint64_t begin, std::uint64_t end,
                                         std::uint64_t maxOutput, const Sink& sink)
{
    Result result;
    Inflater inflater;
    if (!inflater.ready()) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    z_stream& stream = inflater.stream();
    std::array<std::uint8_t, kOutputBytes> output{};
    std::uint64_t position = begin;
    bool ended = false;
    bool broken = false;
    bool badChecksum = false;
    bool tooLarge = false;
    bool trailerClean = true;
    const bool read = forEachChunk(view, begin, end, [&](const std::uint8_t* data, std::uint32_t count) {
        if (ended) {
            trailerClean = std::all_of(data, data + count, isPdfWhiteSpace);
            position += count;
            return trailerClean;
        }
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = count;
        // One chunk may inflate to many outputs, so this repeats until its input is used up or the
        // stream ends; what avail_in then holds lies behind the stream.
        while (stream.avail_in != 0 && !ended) {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const int status = ::inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = output.size() - stream.avail_out;
            result.inflated += produced;
            // The limit is tested before the sink is called: with maxOutput 100000, a first piece
            // of 65536 is handed on, a second full one makes 131072 and is not, though inflated
            // counts it.
            if (result.inflated > maxOutput || (produced != 0 && sink && !sink(output.data(), produced))) {
                tooLarge = true;
                return false;
            }
            if (status == Z_STREAM_END) {
                ended = true;
            } else if (status != Z_OK && !(status == Z_BUF_ERROR && produced == 0 && stream.avail_in == 0)) {
                broken = true;
                // zlib gives Z_DATA_ERROR for damaged deflate data and for a wrong Adler-32 alike;
                // only its message tells them apart.
                badChecksum = status == Z_DATA_ERROR && stream.msg != nullptr &&
                              std::strcmp(stream.msg, "incorrect data check") == 0;
                // position is still the chunk's start here: at 4096, with 200 of 1000 bytes left,
                // this gives 4896.
                result.failedAt = position + (count - stream.avail_in);
                return false;
            } else if (status == Z_BUF_ERROR) {
                break;
            }
        }
        const std::uint32_t left = stream.avail_in;
        if (ended && left != 0) {
            trailerClean = std::all_of(data + (count - left), data + count, isPdfWhiteSpace);
            if (!trailerClean) {
                result.failedAt = position + (count - left);
                position += count;
                return false;
            }
        }
        position += count;
        return true;
    });
    if (tooLarge) {
        result.outcome = Outcome::TooLarge;
    } else if (!read) {
        result.outcome = Outcome::Unreadable;
        result.failedAt = position;
    } else if (broken) {
        result.outcome = badChecksum ? Outcome::BadChecksum : Outcome::Broken;
    } else if (!ended) {
        result.outcome = Outcome::Broken;
        result.failedAt = end;
    } else if (!trailerClean) {
        result.outcome = Outcome::Broken;
        // Zero means the callback set no place of its own.
        if (result.failedAt == 0)
            result.failedAt = position;
    } else {
        result.outcome = Outcome::Inflated;
    }
    return result;
}

} // namespace FileInf
