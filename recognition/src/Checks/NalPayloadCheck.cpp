/*
 * Walks the NAL units of one video sample and reports where the first bad byte lies. Both walkers,
 * one for length prefixes and one for start codes, find a unit's bounds, refuse an empty unit or a
 * set forbidden bit, run firstFault over the unit and only then call the visitor. firstFault
 * counts from the unit's first byte, so the walkers add the unit's begin to get an offset in the
 * sample.
 */
#include "recognition/src/Checks/NalPayloadCheck.h"

#include <cstring>

namespace FileInf {

namespace {

// Where the next zero byte at or after from lies, or size.
std::size_t nextZero(const std::uint8_t* bytes, std::size_t from, std::size_t size)
{
    if (from >= size)
        return size;
    const void* zero = std::memchr(bytes + from, 0, size - from);
    return zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) : size;
}

bool forbiddenBit(const std::uint8_t* unit)
{
    return (unit[0] & 0x80u) != 0;
}

} // namespace

std::size_t NalPayloadCheck::firstFault(const std::uint8_t* unit, std::size_t size)
{
    if (size == 0)
        return 0;
    if (unit[size - 1] == 0)
        return size - 1;
    // Every sequence looked for starts with a zero, so the loop hops from zero to zero.
    for (std::size_t at = nextZero(unit, 0, size); at + 2 < size; at = nextZero(unit, at + 1, size)) {
        if (unit[at + 1] != 0)
            continue;
        const std::uint8_t third = unit[at + 2];
        if (third <= 2)
            return at;
        if (third == 3) {
            // An escape as the unit's last three bytes has no fourth byte to judge and passes.
            if (at + 3 < size && unit[at + 3] > 3)
                return at;
            at += 2; // the escape ends the run of zeros
        }
    }
    return kNone;
}

std::size_t NalPayloadCheck::lengthPrefixed(const std::uint8_t* sample, std::size_t size, std::uint32_t lengthSize,
                                            const UnitVisitor& unit)
{
    std::size_t at = 0;
    while (at < size) {
        if (size - at < lengthSize)
            return at;
        std::size_t length = 0;
        for (std::uint32_t i = 0; i < lengthSize; ++i)
            length = length << 8 | sample[at + i];
        const std::size_t begin = at + lengthSize;
        // The test for zero length comes first, so forbiddenBit has a byte to read; begin is at
        // most size here, so size - begin cannot wrap.
        if (length == 0 || length > size - begin || forbiddenBit(sample + begin))
            return at;
        const std::size_t fault = firstFault(sample + begin, length);
        if (fault != kNone)
            return begin + fault;
        if (!unit(sample + begin, length))
            return at;
        at = begin + length;
    }
    return kNone;
}

std::size_t NalPayloadCheck::annexB(const std::uint8_t* sample, std::size_t size, const UnitVisitor& unit)
{
    // Zero bytes, then the 01 of a start code.
    std::size_t at = 0;
    while (at < size && sample[at] == 0)
        ++at;
    if (at < 2 || at == size || sample[at] != 1)
        return 0;
    ++at;
    for (;;) {
        // The unit runs to the next 00 00 00 or 00 00 01.
        const std::size_t begin = at;
        std::size_t end = size;
        for (std::size_t zero = nextZero(sample, begin, size); zero + 2 < size;
             zero = nextZero(sample, zero + 1, size)) {
            // Only 00 00 00 and 00 00 01 end a unit. 00 00 02 and 00 00 03 stay inside it, for
            // firstFault to judge.
            if (sample[zero + 1] == 0 && sample[zero + 2] <= 1) {
                end = zero;
                break;
            }
        }
        // Zero bytes may follow the last unit to the sample's end.
        if (end == size)
            while (end > begin && sample[end - 1] == 0)
                --end;
        if (end == begin || forbiddenBit(sample + begin))
            return begin;
        const std::size_t fault = firstFault(sample + begin, end - begin);
        if (fault != kNone)
            return begin + fault;
        if (!unit(sample + begin, end - begin))
            return begin;
        // Zero bytes, then a start code's 01 or the sample's end.
        at = end;
        while (at < size && sample[at] == 0)
            ++at;
        if (at == size)
            return kNone;
        if (sample[at] != 1)
            return end;
        ++at;
    }
}

} // namespace FileInf
