/*
 * Finds the picture index among a JPEG's header segments and checks the pictures it names behind
 * the primary one. findSegment yields a position, imagesAfterPrimary turns the index there into
 * view offsets and sizes, and namedImages parses each of those pictures in turn. No state is kept
 * between calls, and a 0 from findSegment may be passed straight to namedImages, which then
 * reports nothing found.
 */
#include "recognition/src/MpfIndex.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ForEachChunk.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/JpegSegment.h"

#include <algorithm>
#include <cstring>

namespace FileInf {

namespace {

constexpr std::uint16_t kEntryTag = 0xB002;
constexpr std::uint16_t kUndefinedType = 7;
constexpr std::uint32_t kEntryBytes = 16;
constexpr std::uint32_t kTagBytes = 12;
// Past the marker, the length and "MPF\0": the byte-order mark.
constexpr std::uint64_t kHeaderAt = 8;

} // namespace

std::uint64_t MpfIndex::findSegment(Utils::DataView& view, std::uint64_t start, std::uint64_t limit)
{
    const std::uint8_t* soi = view.getData(start, 2);
    if (soi == nullptr || soi[0] != 0xFF || soi[1] != 0xD8)
        return 0;
    std::uint64_t position = start + 2;
    // The walk hops from segment to segment by their length fields and stops at the start of scan
    // (DA). A match lies at least two bytes past start, so 0 is free to mean none.
    for (std::uint32_t walked = 0; walked < kMaxSegments && position < limit; ++walked) {
        const std::uint8_t* marker = view.getData(position, 8);
        if (marker == nullptr || marker[0] != 0xFF || marker[1] == 0xDA || marker[1] < 0xC0 || marker[1] == 0xFF)
            return 0;
        if (marker[1] == 0xE2 && std::memcmp(marker + 4, "MPF", 4) == 0)
            return position;
        position = jpegSegmentEnd(position, marker + 2);
        if (position == kNoSegment)
            return 0;
    }
    return 0;
}

std::vector<MpfIndex::Image> MpfIndex::imagesAfterPrimary(Utils::DataView& view, std::uint64_t segment)
{
    const std::uint8_t* marker = view.getData(segment, 4);
    if (marker == nullptr)
        return {};
    const std::uint64_t segmentEnd = jpegSegmentEnd(segment, marker + 2);
    const std::uint64_t header = segment + kHeaderAt;
    // Eight bytes hold the TIFF byte order, the 0x2A and the directory offset, so tiff[0] to
    // tiff[7] below lie inside the copy.
    if (segmentEnd == kNoSegment || segmentEnd < header + 8)
        return {};
    // The whole segment, copied: its length field bounds it to 64 KiB.
    const auto length = static_cast<std::uint32_t>(segmentEnd - header);
    std::vector<std::uint8_t> copy;
    copy.reserve(length);
    const bool read = forEachChunk(view, header, segmentEnd, [&](const std::uint8_t* data, std::uint32_t count) {
        copy.insert(copy.end(), data, data + count);
        return true;
    });
    if (!read)
        return {};
    const std::uint8_t* tiff = copy.data();
    std::uint32_t order = 0;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0)
        order = 1;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 0x2A))
        return {};
    // Offsets inside the index, each checked against its length before it is used.
    const std::uint64_t directory = Utils::readOrdered32(tiff + 4, order);
    // Comparing first keeps the unsigned subtraction from wrapping. With a length of 100 and a
    // directory at 8, 90 bytes follow the tag count, so at most 7 tags of 12 bytes pass.
    if (directory > length || length - directory < 2)
        return {};
    const std::uint64_t tags = Utils::readOrdered16(tiff + directory, order);
    if (tags * kTagBytes > length - directory - 2)
        return {};
    for (std::uint64_t i = 0; i < tags; ++i) {
        const std::uint8_t* tag = tiff + directory + 2 + i * kTagBytes;
        if (Utils::readOrdered16(tag, order) != kEntryTag)
            continue;
        const std::uint64_t bytes = Utils::readOrdered32(tag + 4, order);
        const std::uint64_t entries = Utils::readOrdered32(tag + 8, order);
        // This type has one byte per unit, so the count is a size: 48 means three entries. Sixteen
        // bytes cannot fit the tag's four-byte value field, which is why that field is read as an
        // offset. A B002 tag that fails ends the search.
        if (Utils::readOrdered16(tag + 2, order) != kUndefinedType || bytes % kEntryBytes != 0 ||
            bytes > std::uint64_t{kMaxImages} * kEntryBytes || bytes < kEntryBytes || entries > length ||
            bytes > length - entries)
            return {};
        std::vector<Image> images;
        for (std::uint64_t k = 0; k < bytes / kEntryBytes; ++k) {
            const std::uint8_t* entry = tiff + entries + k * kEntryBytes;
            const std::uint64_t size = Utils::readOrdered32(entry + 4, order);
            const std::uint64_t offset = Utils::readOrdered32(entry + 8, order);
            // With the segment at 2000 the byte-order mark is at 2008, so an entry offset of 50000
            // becomes view offset 52008.
            if (offset != 0)
                images.push_back({header + offset, size});
        }
        // namedImages depends on this order: it takes the front as the first picture and moves its
        // cursor only forward.
        std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.offset < b.offset; });
        return images;
    }
    return {};
}

MpfIndex::Named MpfIndex::namedImages(Utils::DataView& view, std::uint64_t segment, std::uint64_t primaryEnd,
                                      std::uint64_t limit)
{
    Named named;
    if (segment == 0)
        return named;
    const std::vector<Image> images = imagesAfterPrimary(view, segment);
    if (images.empty())
        return named;
    const std::uint8_t* start = view.getData(images.front().offset, 3);
    // Set before the pictures are checked, so begun can be true in a result that is not whole.
    named.begun = images.front().offset >= primaryEnd && start != nullptr && start[0] == 0xFF && start[1] == 0xD8 &&
                  start[2] == 0xFF;
    std::uint64_t cursor = primaryEnd;
    for (const Image& image : images) {
        // Gaps are allowed, overlaps are not: after a primary ending at 50000, pictures at 50010
        // (2000 bytes) and 52100 (3000 bytes) pass and give an end of 55100.
        if (image.offset < cursor || image.size == 0 || image.offset > limit || image.size > limit - image.offset)
            return named;
        JPEGParser parser(view, image.offset, image.offset + image.size);
        if (parser.parse(plSize) != prComplete || parser.getSize() == 0)
            return named;
        cursor = image.offset + image.size;
    }
    named.whole = true;
    named.end = cursor;
    return named;
}

} // namespace FileInf
