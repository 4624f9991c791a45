/*
 * Copies ranges of a DataView into plain memory and scans them for the end of zero padding, both
 * piece by piece, so that a long range is never asked for in one request.
 */
#include "recognition/src/Checks/ViewBytes.h"

#include <algorithm>
#include <cstring>

namespace FileInf {

namespace {

// Bytes of padding read at a time.
constexpr std::uint32_t kPaddingRead = 4096;

} // namespace

void copyViewBytes(Utils::DataView& view, std::uint64_t begin, std::uint64_t count, std::uint8_t* destination)
{
    // At least 1, or a chunk size of 0 would keep the loop from advancing.
    const std::uint32_t piece = std::max<std::uint32_t>(view.getChunkSize(), 1);
    for (std::uint64_t done = 0; done < count;) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, count - done));
        std::memcpy(destination + done, view.requireBytes(begin + done, length), length);
        done += length;
    }
}

std::vector<std::uint8_t> readViewBytes(Utils::DataView& view, std::uint64_t begin, std::uint64_t end,
                                        std::uint64_t limit)
{
    std::vector<std::uint8_t> bytes;
    // The order matters: end - begin would wrap if end came first. An empty range and one over the
    // limit give the same empty result.
    if (end <= begin || end - begin > limit)
        return bytes;
    bytes.resize(end - begin);
    copyViewBytes(view, begin, end - begin, bytes.data());
    return bytes;
}

std::uint64_t firstNonZeroByte(Utils::DataView& view, std::uint64_t begin, std::uint64_t end)
{
    for (std::uint64_t at = begin; at < end;) {
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPaddingRead, end - at));
        const std::uint8_t* bytes = view.getData(at, count);
        // A failed read gives begin even after earlier pieces were all zeros, so allZeros() is
        // false for that range.
        if (!bytes)
            return begin;
        const std::uint8_t* nonZero = std::find_if(bytes, bytes + count, [](std::uint8_t b) { return b != 0; });
        if (nonZero != bytes + count)
            return at + static_cast<std::uint64_t>(nonZero - bytes);
        at += count;
    }
    return end;
}

} // namespace FileInf
