/*
 * Walks the segments of a JPEG held in memory and passes the TIFF block of an Exif segment to a
 * second walk through its directories. That one follows the link at the end of IFD0 to IFD1 and
 * takes the thumbnail's offset and length there, both counted from the start of the TIFF block. A
 * block that yields no thumbnail does not end the search: the outer walk goes on to the next
 * segment.
 */
#include "ExifThumbnail.h"

#include <cstring>

namespace Pelwick {

namespace {

struct Tiff {
    const std::uint8_t* data;
    std::size_t size;
    bool bigEndian;

    bool u16(std::size_t offset, std::uint32_t& value) const
    {
        // Subtracting after the first test cannot wrap, while offset + 2 could.
        if (offset > size || 2 > size - offset)
            return false;
        value = bigEndian ? (data[offset] << 8 | data[offset + 1]) : (data[offset + 1] << 8 | data[offset]);
        return true;
    }
    bool u32(std::size_t offset, std::uint32_t& value) const
    {
        if (offset > size || 4 > size - offset)
            return false;
        const std::uint8_t* p = data + offset;
        value = bigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                          : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
        return true;
    }
};

std::string thumbnailInTiff(const Tiff& tiff)
{
    std::uint32_t ifd0 = 0, count = 0, ifd1 = 0;
    // The link to the next directory follows the 2-byte count and the 12-byte entries: IFD0 at 8
    // with 10 entries has it at 8 + 2 + 120 = 130. Zero means there is no IFD1.
    if (!tiff.u32(4, ifd0) || !tiff.u16(ifd0, count) || !tiff.u32(std::size_t{ifd0} + 2 + std::size_t{count} * 12, ifd1) ||
        ifd1 == 0 || !tiff.u16(ifd1, count))
        return {};
    std::uint32_t offset = 0, length = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t{ifd1} + 2 + std::size_t{i} * 12;
        std::uint32_t tag = 0, type = 0, value = 0;
        if (!tiff.u16(entry, tag) || !tiff.u16(entry + 2, type))
            return {};
        if (tag != 0x0201 && tag != 0x0202)
            continue;
        // Type 3 is a 2-byte value at the front of the 4-byte field. Read as four bytes, a
        // big-endian 00 A0 00 00 would give 0xA00000 instead of 160.
        if (type == 3) {
            if (!tiff.u16(entry + 8, value))
                return {};
        } else if (!tiff.u32(entry + 8, value)) {
            return {};
        }
        (tag == 0x0201 ? offset : length) = value;
    }
    // A missing length tag leaves 0 and stops here, which also keeps the two marker bytes read
    // next inside the block.
    if (length < 2 || offset > tiff.size || length > tiff.size - offset)
        return {};
    if (tiff.data[offset] != 0xFF || tiff.data[offset + 1] != 0xD8)
        return {};
    return std::string(reinterpret_cast<const char*>(tiff.data + offset), length);
}

} // namespace

std::string findExifThumbnail(const std::vector<std::uint8_t>& file)
{
    const std::size_t size = file.size();
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8)
        return {};
    std::size_t offset = 2;
    for (int segments = 0; segments < 1000 && offset + 4 <= size; ++segments) {
        if (file[offset] != 0xFF)
            return {};
        const std::uint8_t marker = file[offset + 1];
        if (marker == 0xDA || marker == 0xD9)
            return {};
        // The length counts its own two bytes but not the marker: 16 means a body of 14, and the
        // next segment starts 18 bytes on.
        const std::size_t length = std::size_t{file[offset + 2]} << 8 | file[offset + 3];
        if (length < 2 || length > size - offset - 2)
            return {};
        const std::uint8_t* body = file.data() + offset + 4;
        const std::size_t bodySize = length - 2;
        if (marker == 0xE1 && bodySize > 14 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            const std::uint8_t* tiff = body + 6;
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            const bool big = tiff[0] == 'M' && tiff[1] == 'M';
            if (little || big) {
                std::string thumbnail = thumbnailInTiff(Tiff{tiff, bodySize - 6, big});
                if (!thumbnail.empty())
                    return thumbnail;
            }
        }
        offset += 2 + length;
    }
    return {};
}

} // namespace Pelwick
