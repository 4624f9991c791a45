#include "recognition/src/Checks/RiffChunkCheck.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ByteCursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace FileInf {

namespace {

constexpr int kMaxListDepth = 8;
// Super indexes looked at (one per stream), and standard index entries followed in all.
constexpr std::size_t kMaxSuperIndexes = 16;
constexpr std::uint64_t kMaxIndexEntries = std::uint64_t{1} << 22;
// An OpenDML super index: 24 bytes of header (longs per entry, sub-type, type, entries in
// use, chunk id, reserved), then 16-byte entries (offset, size, duration). A standard
// index: 24 bytes of header (longs per entry, sub-type, type, entries in use, chunk id, base
// offset, reserved), then 8-byte entries (offset, size with the key-frame bit).
constexpr std::uint64_t kIndexHeader = 24;
constexpr std::uint8_t kIndexOfIndexes = 0;
constexpr std::uint8_t kIndexOfChunks = 1;
constexpr std::uint32_t kSizeMask = 0x7FFFFFFFu;

// The OpenDML indexes of an AVI, walked within the file and within a bound on entries.
class OpenDmlIndexes {
public:
    OpenDmlIndexes(Utils::DataView& view, std::uint64_t size) : m_view(view), m_size(size) {}

    // The super index whose body is [at, at + length). One of another type is not followed;
    // nor are entries past one that does not lie after the one before (a real index lists
    // its parts in order).
    bool superIndex(std::uint64_t at, std::uint64_t length)
    {
        if (length < kIndexHeader)
            return true;
        const std::uint8_t* head = m_view.requireBytes(at, static_cast<std::uint32_t>(kIndexHeader));
        if (Utils::readLittleEndian16(head) != 4 || head[3] != kIndexOfIndexes)
            return true;
        const std::uint64_t entries =
            std::min<std::uint64_t>(Utils::readLittleEndian32(head + 4), (length - kIndexHeader) / 16);
        std::uint64_t next = 0;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint8_t* entry = m_view.requireBytes(at + kIndexHeader + 16 * i, 16);
            const std::uint64_t offset = Utils::readLittleEndian64(entry);
            const std::uint32_t chunkSize = Utils::readLittleEndian32(entry + 8);
            if (offset < next)
                return true;
            next = offset + 1;
            if (!standardIndex(offset, chunkSize))
                return false;
        }
        return true;
    }

    std::uint64_t failedAt() const { return m_failedAt; }

private:
    // The standard index chunk at `at`, chunkSize bytes with its header.
    bool standardIndex(std::uint64_t at, std::uint32_t chunkSize)
    {
        constexpr std::uint64_t kHead = 8 + kIndexHeader;
        if (at > m_size || m_size - at < kHead || chunkSize < kHead || chunkSize > m_size - at)
            return fail(at > m_size ? m_size : at);
        const std::uint8_t* head = m_view.requireBytes(at, static_cast<std::uint32_t>(kHead));
        if (std::memcmp(head, "ix", 2) != 0 || std::uint64_t{Utils::readLittleEndian32(head + 4)} + 8 != chunkSize)
            return fail(at);
        if (Utils::readLittleEndian16(head + 8) != 2 || head[11] != kIndexOfChunks)
            return true;
        const std::uint64_t entries =
            std::min<std::uint64_t>(Utils::readLittleEndian32(head + 12), (chunkSize - kHead) / 8);
        std::uint8_t id[4];
        std::memcpy(id, head + 16, 4);
        const std::uint64_t base = Utils::readLittleEndian64(head + 20);
        if (base > m_size)
            return fail(at);
        for (std::uint64_t i = 0; i < entries && m_entries < kMaxIndexEntries; ++i, ++m_entries) {
            const std::uint8_t* entry = m_view.requireBytes(at + kHead + 8 * i, 8);
            const std::uint64_t data = base + Utils::readLittleEndian32(entry);
            const std::uint32_t dataSize = Utils::readLittleEndian32(entry + 4) & kSizeMask;
            if (data < 8 || data > m_size || m_size - data < dataSize)
                return fail(data < 8 ? at : std::min(data, m_size));
            const std::uint8_t* chunk = m_view.requireBytes(data - 8, 8);
            if (std::memcmp(chunk, id, 4) != 0 || Utils::readLittleEndian32(chunk + 4) != dataSize)
                return fail(data - 8);
        }
        return true;
    }

    bool fail(std::uint64_t at)
    {
        m_failedAt = at;
        return false;
    }

    Utils::DataView& m_view;
    std::uint64_t m_size;
    std::uint64_t m_entries = 0;
    std::uint64_t m_failedAt = 0;
};

class Walk {
public:
    Walk(Utils::DataView& view, std::uint64_t size, bool littleEndian, RiffChunkVisitor* visitor)
        : m_view(view), m_size(size), m_littleEndian(littleEndian), m_visitor(visitor)
    {
    }

    std::uint32_t length(const std::uint8_t* field) const
    {
        return m_littleEndian ? Utils::readLittleEndian32(field) : Utils::readBigEndian32(field);
    }

    // Whether the chunks in [begin, end) follow one another to end (the last one's pad
    // byte may be left out); a list's chunks are walked the same way.
    bool chunks(std::uint64_t begin, std::uint64_t end, int depth, const char* holder)
    {
        std::uint64_t position = begin;
        while (position < end) {
            if (end - position < 8) {
                m_failedAt = position;
                return false;
            }
            const std::uint8_t* header = m_view.requireBytes(position, 8);
            const std::uint64_t dataLength = length(header + 4);
            const bool isList = std::memcmp(header, "LIST", 4) == 0;
            if (dataLength > end - position - 8) {
                m_failedAt = position;
                return false;
            }
            const std::uint64_t dataEnd = position + 8 + dataLength;
            char name[4];
            std::memcpy(name, header, 4);
            if (m_visitor && !m_stopped)
                m_stopped = !m_visitor->chunk(name, position, dataLength, holder);
            if (depth == 0 && std::memcmp(header, "idx1", 4) == 0) {
                m_index = position + 8;
                m_indexLength = dataLength;
            }
            if (std::memcmp(header, "indx", 4) == 0 && m_superIndexes.size() < kMaxSuperIndexes)
                m_superIndexes.push_back({position + 8, dataLength});
            if (isList && dataLength >= 4) {
                // The idx1 of the first RIFF part counts from that part's "movi"; an AVIX
                // part's frames are listed in its OpenDML indexes only.
                if (depth == 0 && m_movi == 0 && std::memcmp(m_view.requireBytes(position + 8, 4), "movi", 4) == 0)
                    m_movi = position + 8;
                char type[4];
                std::memcpy(type, m_view.requireBytes(position + 8, 4), 4);
                if (depth < kMaxListDepth && !chunks(position + 12, dataEnd, depth + 1, type))
                    return false;
            }
            position = dataEnd + (dataLength & 1);
            if (position == end + 1 && (dataLength & 1) != 0)
                return true;
        }
        return true;
    }

    // Every entry of an AVI's idx1 names the chunk that stands where it points, with its
    // size. Offsets count from the "movi" of the frames' list, or from the file's start.
    bool index()
    {
        if (m_index == 0 || m_movi == 0)
            return true;
        const std::uint64_t entries = m_indexLength / 16;
        if (entries == 0)
            return true;
        const std::uint8_t* first = m_view.requireBytes(m_index, 16);
        std::uint64_t base = m_movi;
        if (!standsAt(base, first))
            base = 0;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint8_t* entry = m_view.requireBytes(m_index + 16 * i, 16);
            if (!standsAt(base, entry)) {
                m_failedAt = base + Utils::readLittleEndian32(entry + 8);
                return false;
            }
        }
        return true;
    }

    // Every standard index ("ix##") an OpenDML super index ("indx", one per stream) lists
    // stands at its offset with its size, and every chunk a standard index lists stands at
    // its base offset plus its offset, with its name and size.
    bool openDmlIndexes()
    {
        OpenDmlIndexes indexes(m_view, m_size);
        for (const Span& index : m_superIndexes) {
            if (!indexes.superIndex(index.at, index.length)) {
                m_failedAt = indexes.failedAt();
                return false;
            }
        }
        return true;
    }

    std::uint64_t failedAt() const { return m_failedAt; }
    bool stopped() const { return m_stopped; }

private:
    struct Span {
        std::uint64_t at;
        std::uint64_t length;
    };

    bool standsAt(std::uint64_t base, const std::uint8_t* entry)
    {
        std::uint8_t copy[16];
        std::memcpy(copy, entry, 16);
        // The chunk lies inside the file: past its end stand another file's bytes.
        const std::uint64_t at = base + Utils::readLittleEndian32(copy + 8);
        if (at > m_size || m_size - at < 8)
            return false;
        const std::uint8_t* chunk = m_view.getData(at, 8);
        return chunk && std::memcmp(chunk, copy, 4) == 0 && length(chunk + 4) == Utils::readLittleEndian32(copy + 12);
    }

    Utils::DataView& m_view;
    std::uint64_t m_size;
    bool m_littleEndian;
    RiffChunkVisitor* m_visitor;
    bool m_stopped = false;
    std::uint64_t m_movi = 0;
    std::uint64_t m_index = 0;
    std::uint64_t m_indexLength = 0;
    std::vector<Span> m_superIndexes;
    std::uint64_t m_failedAt = 0;
};

} // namespace

IntegrityOutcome RiffChunkCheck::check(Utils::DataView& view, std::uint64_t size)
{
    return check(view, size, nullptr);
}

IntegrityOutcome RiffChunkCheck::check(Utils::DataView& view, std::uint64_t size, RiffChunkVisitor* visitor)
{
    try {
        ByteCursor cursor(view, 0, size);
        const std::uint8_t* header = cursor.peek(12);
        const bool littleEndian = std::memcmp(header, "RIFF", 4) == 0;
        if (!littleEndian && std::memcmp(header, "RIFX", 4) != 0)
            return IntegrityOutcome::contradicted(0, "it does not begin as a RIFF file");
        const bool isAvi = std::memcmp(header + 8, "AVI ", 4) == 0;
        Walk walk(view, size, littleEndian, visitor);
        std::uint64_t position = 0;
        bool firstPart = true;
        while (position < size) {
            if (size - position < 12)
                return IntegrityOutcome::contradicted(position, "bytes that are no RIFF chunk follow it");
            const std::uint8_t* part = view.requireBytes(position, 12);
            const bool extension =
                !firstPart && isAvi && std::memcmp(part, "RIFF", 4) == 0 && std::memcmp(part + 8, "AVIX", 4) == 0;
            if (!firstPart && !extension)
                return IntegrityOutcome::contradicted(position, "its RIFF header gives another length");
            const std::uint64_t length = walk.length(part + 4);
            if (length < 4 || length > size - position - 8)
                return IntegrityOutcome::contradicted(position, "its RIFF header gives another length");
            const std::uint64_t end = position + 8 + length;
            char form[4];
            std::memcpy(form, part + 8, 4);
            if (!walk.chunks(position + 12, end, firstPart ? 0 : 1, form))
                return IntegrityOutcome::contradicted(walk.failedAt(),
                                                      "its chunks do not follow one another to its end");
            position = end + ((length & 1) != 0 && end < size ? 1 : 0);
            firstPart = false;
        }
        if (isAvi && !walk.index())
            return IntegrityOutcome::contradicted(walk.failedAt(), "its index lists frames that are not where it says");
        if (isAvi && !walk.openDmlIndexes())
            return IntegrityOutcome::contradicted(walk.failedAt(),
                                                  "its OpenDML index lists chunks that are not where it says");
        if (walk.stopped())
            return IntegrityOutcome::silent("the walk was stopped");
        return IntegrityOutcome::proven();
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its chunks cannot be read to their end");
    }
}

} // namespace FileInf
