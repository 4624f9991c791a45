#pragma once

#include "core/src/ByteOrder.h"

#include <cstdint>

namespace FileInf {

// The one step every JPEG segment walk takes. A marker segment is FF, the marker code,
// then a big-endian length that counts itself and the segment's data, so a length below 2
// cannot be: stepping by it would land inside the segment's own length field and walk the
// same bytes again. Such a length is no segment (kNoSegment); the walk stops there.
inline constexpr std::uint64_t kNoSegment = 0;
inline constexpr std::uint16_t kMinimumSegmentLength = 2;

// The offset just past the segment whose marker FF stands at `marker`, given the two
// bytes of its length field; kNoSegment for a declared length below 2.
inline std::uint64_t jpegSegmentEnd(std::uint64_t marker, const std::uint8_t* lengthField)
{
    const std::uint16_t length = Utils::readBigEndian16(lengthField);
    if (length < kMinimumSegmentLength)
        return kNoSegment;
    return marker + 2 + std::uint64_t{length};
}

// A frame header (SOFn) is 8 bytes after its length field's start plus 3 per component:
// a length that disagrees with the component count is damage, and the dimensions read
// from it cannot be trusted.
inline bool jpegFrameLengthAgrees(std::uint16_t length, std::uint8_t components)
{
    return length == 8 + 3 * std::uint32_t{components};
}

} // namespace FileInf
