/*
 * Derives the type, length and largest picture of an icon or cursor from its directory alone;
 * parseBody requests no image data. It checks the header, then folds each entry into running
 * maxima. A malformed header or entry gives prFailed, possibly after some members have already
 * changed.
 */
#include "recognition/src/ICOParser.h"

#include "core/src/ByteOrder.h"

#include <algorithm>

namespace FileInf {

namespace {

constexpr std::uint32_t kHeaderSize = 6;
constexpr std::uint32_t kEntrySize = 16;

std::uint32_t dimension(std::uint8_t stored)
{
    return stored == 0 ? 256 : stored;
}

} // namespace

void ICOParser::reset()
{
    // parseBody only raises these maxima, so values left from an earlier file would outlive a
    // smaller one.
    m_largestWidth = 0;
    m_largestHeight = 0;
}

EParseResult ICOParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, kHeaderSize);
    if (Utils::readLittleEndian16(header) != 0)
        return prFailed;
    const std::uint16_t type = Utils::readLittleEndian16(header + 2);
    if (type == 1)
        m_fileType = ftICO;
    else if (type == 2)
        m_fileType = ftCUR;
    else
        return prFailed;

    const std::uint32_t count = Utils::readLittleEndian16(header + 4);
    // Images lie after the directory. Offsets and sums are 64-bit: an image offset near
    // the top of the 32-bit range must not wrap into a small file length.
    const std::uint64_t firstImage = kHeaderSize + std::uint64_t{kEntrySize} * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = requireBytes(kHeaderSize + std::uint64_t{kEntrySize} * i, kEntrySize);
        const std::uint8_t reserved = entry[3];
        if (reserved != 0 && reserved != 0xFF)
            return prFailed;
        const std::uint64_t imageSize = Utils::readLittleEndian32(entry + 8);
        const std::uint64_t imageOffset = Utils::readLittleEndian32(entry + 12);
        // Two entries put the directory's end at 6 + 16 * 2 = 38; an offset of 37 would overlap
        // it.
        if (imageOffset < firstImage)
            return prFailed;
        // Entries need not follow the order of their images, so the furthest end counts, not the
        // last entry's.
        m_size = std::max(m_size, imageOffset + imageSize);
        m_largestWidth = std::max(m_largestWidth, dimension(entry[0]));
        m_largestHeight = std::max(m_largestHeight, dimension(entry[1]));
    }
    return prComplete;
}

} // namespace FileInf
