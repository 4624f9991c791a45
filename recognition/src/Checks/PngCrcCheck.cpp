/*
 * Walks a PNG's chunks in file order and recomputes each CRC with zlib. One cursor carries the
 * position from the signature through every chunk's length, type, data and stored CRC, and the
 * first mismatch ends the walk as contradicted at that chunk's start. Only an IEND chunk ending
 * exactly at the file's size gives proven.
 */
#include "recognition/src/Checks/PngCrcCheck.h"

#include "recognition/src/ByteCursor.h"
#include "recognition/src/ForEachChunk.h"

#include <cstring>

#include <zlib.h>

namespace FileInf {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest chunk length the format allows.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

} // namespace

IntegrityOutcome PngCrcCheck::check(Utils::DataView& view, std::uint64_t size)
{
    ByteCursor cursor(view, 0, size);
    try {
        if (std::memcmp(cursor.take(8), kSignature, 8) != 0)
            return IntegrityOutcome::contradicted(0, "it does not begin as a PNG");
        for (;;) {
            const std::uint64_t chunk = cursor.position();
            // The smallest chunk takes 12 bytes: length, type and CRC, with no data.
            if (!cursor.has(12))
                return IntegrityOutcome::contradicted(chunk, "its chunks end before its IEND chunk");
            const std::uint32_t length = cursor.be32();
            std::uint8_t type[4];
            // Peeking leaves the cursor on the type, where the CRC's range must begin.
            std::memcpy(type, cursor.peek(4), 4);
            // Widened to 64 bits so the sum cannot wrap; a length of 13 needs 21 more bytes.
            if (length > kMaxChunkLength || !cursor.has(std::uint64_t{length} + 8))
                return IntegrityOutcome::contradicted(chunk, "a chunk runs past its end");
            // The CRC covers the type and the data.
            uLong crc = crc32(0L, Z_NULL, 0);
            const std::uint64_t from = cursor.position();
            const std::uint64_t to = from + 4 + length;
            if (!forEachChunk(view, from, to, [&](const std::uint8_t* data, std::uint32_t count) {
                    crc = crc32(crc, data, count);
                    return true;
                }))
                return IntegrityOutcome::contradicted(chunk, "its bytes cannot be read");
            // The data were read through the view, so the cursor must be moved to the stored CRC.
            cursor.seek(to);
            if (cursor.be32() != static_cast<std::uint32_t>(crc))
                return IntegrityOutcome::contradicted(chunk, "a chunk's CRC does not match its bytes");
            if (std::memcmp(type, "IEND", 4) == 0) {
                if (!cursor.atEnd())
                    return IntegrityOutcome::contradicted(cursor.position(), "bytes follow its IEND chunk");
                return IntegrityOutcome::proven();
            }
        }
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(cursor.position(), "its chunks cannot be read to their end");
    }
}

} // namespace FileInf
