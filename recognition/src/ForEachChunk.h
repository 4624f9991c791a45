#pragma once

#include "core/src/DataView.h"

#include <algorithm>
#include <cstdint>

namespace FileInf {

// Hands the bytes [begin, end) of a view to fn(pointer, length) in pieces of at most
// maxPiece bytes, none crossing a chunk of the view (so each is served without a copy).
// Stops when fn answers false. False when the view cannot serve a piece.
template <class Fn>
bool forEachChunk(Utils::DataView& view, std::uint64_t begin, std::uint64_t end, Fn&& fn,
                  std::uint32_t maxPiece = 1u << 20)
{
    const std::uint32_t chunk = view.getChunkSize();
    while (begin < end) {
        std::uint64_t piece = std::min<std::uint64_t>(end - begin, maxPiece);
        if (chunk != 0) {
            const std::uint64_t into = begin - view.alignToChunk(begin);
            if (into < chunk)
                piece = std::min<std::uint64_t>(piece, chunk - into);
        }
        const auto length = static_cast<std::uint32_t>(piece);
        const std::uint8_t* data = view.getData(begin, length);
        if (!data)
            return false;
        if (!fn(data, length))
            return true;
        begin += piece;
    }
    return true;
}

} // namespace FileInf
