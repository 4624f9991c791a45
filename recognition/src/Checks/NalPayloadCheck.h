#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace FileInf {

// Whether the NAL units of an H.264 or HEVC sample keep the rules both standards set for the
// bytes of every unit: none of the three-byte sequences 00 00 00, 00 00 01 and 00 00 02
// inside a unit (an encoder escapes them with 00 00 03), 00 00 03 followed only by 00 to 03
// or the unit's end, and no unit ending in a zero byte (a slice's trailing zero words are
// escaped too). A decoder ends a slice where its data say, without looking at the bytes
// behind; a run of zeros from an erased block inside a unit always breaks these rules,
// wherever it lies.
//
// A sample comes in one of two forms: units after big-endian length prefixes of 1, 2 or 4
// bytes (MP4, MOV: the prefixes must tile the sample), or an Annex B byte stream (AVI:
// each unit after a start code 00 00 01, zero bytes allowed before a start code and at the
// sample's end, nothing else; where such zeros end a unit cut short, the decoder, not these
// rules, sees it).
class NalPayloadCheck {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The offset in the unit (its header first) of the first byte that breaks the rules,
    // or kNone.
    static std::size_t firstFault(const std::uint8_t* unit, std::size_t size);

    // Each unit of the sample, as (its first byte, its size): the offset in the sample of the
    // first fault (a rule broken, prefixes or start codes that do not tile the sample, a unit
    // whose header's forbidden bit is set, or unit answering false), or kNone.
    using UnitVisitor = std::function<bool(const std::uint8_t* unit, std::size_t size)>;
    static std::size_t lengthPrefixed(const std::uint8_t* sample, std::size_t size, std::uint32_t lengthSize,
                                      const UnitVisitor& unit);
    static std::size_t annexB(const std::uint8_t* sample, std::size_t size, const UnitVisitor& unit);
};

} // namespace FileInf
