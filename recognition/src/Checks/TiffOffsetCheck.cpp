/*
 * Walks the directories of a TIFF structure from its header and turns the result into a verdict.
 * The 8-byte header gives the byte order and the first IFD's offset. A Walk then reads each
 * directory's entries, queues the sub-directories they name, tests the blocks they list and moves
 * on to the next directory in the chain. The first bounds test that fails leaves its position in
 * m_failedAt and unwinds as false, while a read the view refuses arrives as DataAccessError; both
 * end as contradicted.
 */
#include "recognition/src/Checks/TiffOffsetCheck.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ByteCursor.h"

#include <cstring>
#include <set>
#include <vector>

namespace FileInf {

namespace {

constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kSubIfds = 330;
constexpr std::uint16_t kJpegOffset = 513;
constexpr std::uint16_t kJpegLength = 514;
constexpr std::uint16_t kExifIfd = 34665;

// Bytes of one value of each TIFF field type (0 for types the format does not define).
std::uint32_t typeBytes(std::uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// One 12-byte directory entry, decoded. valueAt is a file offset even when the values sit inside
// the entry itself, so value() need not tell the two cases apart.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t valueAt = 0; // where the values stand
};

class Walk {
public:
    Walk(Utils::DataView& view, std::uint64_t size, bool littleEndian)
        : m_view(view), m_size(size), m_littleEndian(littleEndian)
    {
    }

    // Every IFD reachable from the first; false at the first structure outside the file.
    bool run(std::uint64_t first)
    {
        // Used as a stack: sub-directories queued while a chain is followed wait until that chain
        // ends, and the last one queued is taken first.
        std::vector<std::uint64_t> pending{first};
        // An offset met before ends its chain, so IFDs that point back at one another cannot loop.
        std::set<std::uint64_t> seen;
        int walked = 0;
        while (!pending.empty()) {
            std::uint64_t ifd = pending.back();
            pending.pop_back();
            // A chain of IFDs, each naming the next.
            while (ifd != 0 && seen.insert(ifd).second) {
                // Reaching the limit is no failure: the 257th IFD is not read, and the walk passes
                // on what it has seen.
                if (++walked > TiffOffsetCheck::kMaxIfds)
                    return true;
                std::uint64_t next = 0;
                if (!readIfd(ifd, pending, next))
                    return false;
                ifd = next;
            }
        }
        return true;
    }

    std::uint64_t failedAt() const { return m_failedAt; }

private:
    std::uint32_t u16(const std::uint8_t* p) const
    {
        return m_littleEndian ? Utils::readLittleEndian16(p) : Utils::readBigEndian16(p);
    }
    std::uint32_t u32(const std::uint8_t* p) const
    {
        return m_littleEndian ? Utils::readLittleEndian32(p) : Utils::readBigEndian32(p);
    }

    bool fail(std::uint64_t at)
    {
        m_failedAt = at;
        return false;
    }

    bool readIfd(std::uint64_t ifd, std::vector<std::uint64_t>& pending, std::uint64_t& next)
    {
        // Subtracting only after the first comparison keeps the unsigned difference from wrapping.
        if (ifd > m_size || m_size - ifd < 2)
            return fail(ifd);
        const std::uint32_t count = u16(m_view.requireBytes(ifd, 2));
        // The 6 is the 2-byte count before the entries plus the 4-byte next offset after them: 10
        // entries need 126 bytes from ifd.
        if (count > TiffOffsetCheck::kMaxEntries || std::uint64_t{count} * 12 + 6 > m_size - ifd)
            return fail(ifd);
        std::vector<Entry> entries;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = ifd + 2 + std::uint64_t{i} * 12;
            const std::uint8_t* raw = m_view.requireBytes(at, 12);
            Entry entry;
            entry.tag = static_cast<std::uint16_t>(u16(raw));
            entry.type = static_cast<std::uint16_t>(u16(raw + 2));
            entry.count = u32(raw + 4);
            // Widened first, as 8 bytes times a large 32-bit count would overflow 32 bits.
            const std::uint64_t bytes = std::uint64_t{typeBytes(entry.type)} * entry.count;
            // Up to 4 bytes of values stand in the entry's last field; beyond that the field holds
            // their offset. Two SHORTs (4 bytes) are read at at + 8, three (6 bytes) where the
            // field points. An undefined type counts as 0 bytes, so its field is never taken as an
            // offset.
            entry.valueAt = bytes <= 4 ? at + 8 : u32(raw + 8);
            // Values kept apart lie inside the file.
            if (bytes > 4 && (entry.valueAt > m_size || bytes > m_size - entry.valueAt))
                return fail(at);
            entries.push_back(entry);
        }
        next = u32(m_view.requireBytes(ifd + 2 + std::uint64_t{count} * 12, 4));
        // At most 64 sub-directories are queued from one entry, whatever its count claims.
        for (const Entry& entry : entries) {
            if (entry.tag == kSubIfds || entry.tag == kExifIfd)
                for (std::uint32_t i = 0; i < entry.count && i < 64; ++i)
                    pending.push_back(value(entry, i));
        }
        return blocksInside(entries, kStripOffsets, kStripByteCounts) &&
               blocksInside(entries, kTileOffsets, kTileByteCounts) && blocksInside(entries, kJpegOffset, kJpegLength);
    }

    // The index-th value of a SHORT or LONG entry.
    std::uint64_t value(const Entry& entry, std::uint32_t index)
    {
        if (entry.type == 3)
            return u16(m_view.requireBytes(entry.valueAt + std::uint64_t{index} * 2, 2));
        return u32(m_view.requireBytes(entry.valueAt + std::uint64_t{index} * 4, 4));
    }

    const Entry* find(const std::vector<Entry>& entries, std::uint16_t tag) const
    {
        for (const Entry& entry : entries)
            if (entry.tag == tag)
                return &entry;
        return nullptr;
    }

    // Each block an offsets tag lists, with the length its counts tag gives, inside the
    // file.
    bool blocksInside(const std::vector<Entry>& entries, std::uint16_t offsetsTag, std::uint16_t countsTag)
    {
        const Entry* offsets = find(entries, offsetsTag);
        const Entry* counts = find(entries, countsTag);
        // Without both tags, or with values that are neither SHORT nor LONG, there are no pairs to
        // test, which is not held against the file.
        if (!offsets || !counts || (offsets->type != 3 && offsets->type != 4) ||
            (counts->type != 3 && counts->type != 4))
            return true;
        // Where the two counts differ, only blocks having both an offset and a length are tested.
        const std::uint32_t blocks = std::min(offsets->count, counts->count);
        for (std::uint32_t i = 0; i < blocks; ++i) {
            const std::uint64_t offset = value(*offsets, i);
            const std::uint64_t length = value(*counts, i);
            // In a file of 1000 bytes, a block at 900 may have 100 bytes but not 101. An empty
            // block exactly at the end passes.
            if (offset > m_size || length > m_size - offset)
                return fail(offset);
        }
        return true;
    }

    Utils::DataView& m_view;
    std::uint64_t m_size;
    bool m_littleEndian;
    std::uint64_t m_failedAt = 0;
};

} // namespace

IntegrityOutcome TiffOffsetCheck::check(Utils::DataView& view, std::uint64_t size)
{
    try {
        ByteCursor cursor(view, 0, size);
        const std::uint8_t* header = cursor.peek(8);
        const bool littleEndian = std::memcmp(header, "II", 2) == 0;
        if (!littleEndian && std::memcmp(header, "MM", 2) != 0)
            return IntegrityOutcome::silent("it does not begin as a TIFF structure");
        const std::uint64_t first =
            littleEndian ? Utils::readLittleEndian32(header + 4) : Utils::readBigEndian32(header + 4);
        Walk walk(view, size, littleEndian);
        if (!walk.run(first))
            return IntegrityOutcome::contradicted(walk.failedAt(), "its IFDs point at bytes it does not hold");
        return IntegrityOutcome::proven();
    } catch (const Utils::DataAccessError&) {
        // No exact position is known here, so the file's size stands in for it.
        return IntegrityOutcome::contradicted(size, "its IFDs cannot be read");
    }
}

} // namespace FileInf
