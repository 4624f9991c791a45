#include "core/src/FindInDataView.h"

#include <algorithm>
#include <cstring>
#include <string.h>

namespace Utils {

namespace {

// The end of the chunk that holds offset, cut at end. Guards against views whose
// alignToChunk answers nonsense: the segment is then one chunk long from offset.
std::uint64_t segmentEnd(DataView& view, std::uint64_t offset, std::uint64_t chunk, std::uint64_t end)
{
    std::uint64_t into = offset - view.alignToChunk(offset); // wrapping: chunk may start before byte 0
    if (into >= chunk)
        into = 0;
    const std::uint64_t room = chunk - into;
    return end - offset <= room ? end : offset + room;
}

// Whether the bytes [position, position + length) equal the pattern, reading segment by
// segment. false also when a read fails; failed is then set.
bool matchesAt(DataView& view, const std::uint8_t* pattern, std::uint32_t length, std::uint64_t position,
               std::uint64_t chunk, std::uint64_t end, bool& failed)
{
    std::uint32_t compared = 0;
    while (compared < length) {
        const std::uint64_t at = position + compared;
        const std::uint64_t stop = segmentEnd(view, at, chunk, end);
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(stop - at, length - compared));
        const std::uint8_t* data = view.getData(at, n);
        if (!data) {
            failed = true;
            return false;
        }
        if (std::memcmp(data, pattern + compared, n) != 0)
            return false;
        compared += n;
    }
    return true;
}

} // namespace

std::uint64_t findInDataView(DataView& view, const void* pattern, std::uint32_t length, std::uint64_t start,
                             std::uint64_t end)
{
    const std::uint64_t chunk = view.getChunkSize();
    end = std::min(end, view.getExtent());
    if (start > end)
        return kNotFound;
    if (length == 0)
        return start;
    if (length > end - start || chunk == 0)
        return kNotFound;
    const auto* needle = static_cast<const std::uint8_t*>(pattern);
    const std::uint64_t lastStart = end - length; // the last position a match may begin at

    std::uint64_t position = start;
    while (position <= lastStart) {
        const std::uint64_t stop = segmentEnd(view, position, chunk, end);
        const auto segmentLength = static_cast<std::uint32_t>(stop - position);
        const std::uint8_t* data = view.getData(position, segmentLength);
        if (!data)
            return kNotFound;

        // Matches wholly inside this segment.
        if (length <= segmentLength) {
            const void* hit = memmem(data, segmentLength, needle, length);
            if (hit)
                return position + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data);
        }

        // Matches that begin in this segment's last length − 1 bytes and run past it.
        const std::uint64_t tailStart = segmentLength >= length ? stop - (length - 1) : position;
        const std::uint64_t tailEnd = std::min(stop, lastStart + 1);
        std::uint64_t candidate = tailStart;
        while (candidate < tailEnd) {
            // Checking a candidate reads the next chunk, which may replace this segment's
            // bytes, so the rest of the segment is fetched again (a pointer into the
            // same chunk, no copy) before looking for the next candidate.
            const std::uint8_t* rest = view.getData(candidate, static_cast<std::uint32_t>(stop - candidate));
            if (!rest)
                return kNotFound;
            const void* hit = std::memchr(rest, needle[0], static_cast<std::size_t>(tailEnd - candidate));
            if (!hit)
                break;
            candidate += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - rest);
            bool failed = false;
            if (matchesAt(view, needle, length, candidate, chunk, end, failed))
                return candidate;
            if (failed)
                return kNotFound;
            ++candidate;
        }
        position = stop;
    }
    return kNotFound;
}

} // namespace Utils
