/*
 * Copies a byte field out of a view in pieces of at most 4096 bytes, and cuts text at its first
 * zero.
 */
#include "recognition/src/FieldBytes.h"

#include <algorithm>

namespace FileInf {

namespace {
// Small enough for every view's chunk, so a piece is always one request.
constexpr std::uint32_t kPiece = 4096;
}

std::string readFieldBytes(Utils::DataView& view, std::uint64_t offset, std::uint64_t length, std::uint64_t limit,
                           std::uint32_t maxBytes)
{
    if (offset >= limit)
        return std::string();
    // With offset 100, length 50 and limit 120, 20 bytes are wanted. The check above keeps limit -
    // offset from wrapping.
    const std::uint64_t wanted = std::min({length, limit - offset, std::uint64_t{maxBytes}});
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(wanted));
    while (bytes.size() < wanted) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted - bytes.size(), kPiece));
        const std::uint8_t* data = view.requireBytes(offset + bytes.size(), piece);
        bytes.append(reinterpret_cast<const char*>(data), piece);
    }
    return bytes;
}

std::string_view upToFirstZero(std::string_view bytes)
{
    // Without a zero byte find gives npos, which substr takes as "to the end".
    return bytes.substr(0, bytes.find('\0'));
}

} // namespace FileInf
