/*
 * Decides whether a ZIP archive fills exactly the given size by unpacking its members and
 * comparing them with the central directory. The path runs backwards through the format: the end
 * record is searched for from the tail, it locates the directory, the directory locates each local
 * header, and the packed data follow that header. Members share one budget of unpacked bytes,
 * which shrinks as they pass. The first member that fails or cannot be checked decides the
 * outcome: a broken one listed before an encrypted one contradicts, the reverse order stays
 * silent.
 */
#include "recognition/src/Checks/ZipCrcCheck.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ByteCursor.h"
#include "recognition/src/ForEachChunk.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

namespace FileInf {

namespace {

// The fixed parts of the three records; names, extra fields and comments of variable length follow
// them.
constexpr std::uint32_t kEndRecordBytes = 22;
constexpr std::uint32_t kDirectoryEntryBytes = 46;
constexpr std::uint32_t kLocalHeaderBytes = 30;
constexpr std::uint64_t kMaxComment = 0xFFFF;

// One member as the central directory lists it.
struct Member {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    // Read from 32-bit fields but kept in 64 bits, so that adding them to an offset cannot wrap.
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
    std::uint64_t localHeader = 0;
};

// The end record: the last one in the tail whose comment ends exactly at the size.
std::uint64_t findEndRecord(Utils::DataView& view, std::uint64_t size)
{
    // Keeps the unsigned subtractions below from wrapping.
    if (size < kEndRecordBytes)
        return Utils::kNotFound;
    // The comment's length is a 16-bit field, so the record starts at most 65535 bytes before its
    // latest place. For a size of 100000 the search covers 99978 down to 34443; for a size of 100,
    // 78 down to 0.
    const std::uint64_t lowest = size - kEndRecordBytes - std::min(size - kEndRecordBytes, kMaxComment);
    for (std::uint64_t at = size - kEndRecordBytes + 1; at-- > lowest;) {
        const std::uint8_t* record = view.getData(at, kEndRecordBytes);
        if (!record)
            return Utils::kNotFound;
        // The signature alone may also occur in data or in the comment, so the comment length must
        // fit too: in 100 bytes, a record at 70 needs a comment of 8.
        if (std::memcmp(record, "PK\x05\x06", 4) == 0 &&
            at + kEndRecordBytes + Utils::readLittleEndian16(record + 20) == size)
            return at;
    }
    return Utils::kNotFound;
}

// The CRC-32 and length of what a member's packed bytes unpack to; false when they are
// no whole deflate stream within its packed size.
bool unpack(Utils::DataView& view, std::uint64_t from, const Member& member, std::uint64_t budget, uLong& crc,
            std::uint64_t& length)
{
    crc = crc32(0L, Z_NULL, 0);
    length = 0;
    // A stored member is its own unpacked form; its length is the packed size, which the caller
    // still compares with the unpacked size listed.
    if (member.method == 0) {
        length = member.packed;
        return forEachChunk(view, from, from + member.packed, [&](const std::uint8_t* data, std::uint32_t count) {
            crc = crc32(crc, data, count);
            return true;
        });
    }
    z_stream stream{};
    // Negative window bits select raw deflate: ZIP members carry no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    std::array<Bytef, 65536> out{};
    int status = Z_OK;
    bool readable = forEachChunk(view, from, from + member.packed, [&](const std::uint8_t* data, std::uint32_t count) {
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = count;
        // One chunk may unpack to many buffers' worth, so the output is drained until the input is
        // used up. The input must not outlast the call, as next_in points into the chunk.
        while (stream.avail_in != 0 && status == Z_OK) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = out.size() - stream.avail_out;
            crc = crc32(crc, out.data(), static_cast<uInt>(produced));
            length += produced;
            // The listed size was within the budget before unpacking began, so passing the budget
            // here already means a wrong length. Any status other than Z_OK ends the loop, and the
            // member is reported as not unpacking.
            if (length > budget)
                status = Z_MEM_ERROR;
            if (status == Z_BUF_ERROR && stream.avail_in != 0)
                status = Z_OK;
        }
        return status == Z_OK;
    });
    // The last output may wait for room after the input is used up.
    while (readable && status == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_FINISH);
        const std::size_t produced = out.size() - stream.avail_out;
        crc = crc32(crc, out.data(), static_cast<uInt>(produced));
        length += produced;
        if (produced == 0 && status != Z_STREAM_END)
            break;
    }
    inflateEnd(&stream);
    // Using up the input is not enough: a stream cut off at the packed size never reaches
    // Z_STREAM_END.
    return readable && status == Z_STREAM_END;
}

} // namespace

IntegrityOutcome ZipCrcCheck::check(Utils::DataView& view, std::uint64_t size)
{
    try {
        const std::uint64_t end = findEndRecord(view, size);
        if (end == Utils::kNotFound)
            return IntegrityOutcome::contradicted(size, "no end record of its central directory closes it");
        ByteCursor record(view, end + 4, size);
        const std::uint16_t disk = record.le16();
        const std::uint16_t directoryDisk = record.le16();
        record.skip(2);
        const std::uint16_t entries = record.le16();
        const std::uint32_t directorySize = record.le32();
        const std::uint32_t directoryOffset = record.le32();
        // These values mark fields whose real value stands in a ZIP64 record. They must be ruled
        // out before the sum below, which would take them for real offsets and contradict a sound
        // archive.
        if (entries == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu)
            return IntegrityOutcome::silent("its members are listed in a ZIP64 directory");
        if (disk != 0 || directoryDisk != 0)
            return IntegrityOutcome::silent("it spans several disks");
        // Offsets count from the view's start: a directory of 200 bytes at 1000 needs its end
        // record at 1200.
        if (std::uint64_t{directoryOffset} + directorySize != end)
            return IntegrityOutcome::contradicted(end, "its central directory does not end at its end record");
        ByteCursor directory(view, directoryOffset, end);
        std::uint64_t budget = kMaxUnpackedBytes;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint64_t entryAt = directory.position();
            const std::uint8_t* entry = directory.take(kDirectoryEntryBytes);
            if (std::memcmp(entry, "PK\x01\x02", 4) != 0)
                return IntegrityOutcome::contradicted(entryAt, "its central directory holds no member there");
            Member member;
            member.flags = Utils::readLittleEndian16(entry + 8);
            member.method = Utils::readLittleEndian16(entry + 10);
            member.crc = Utils::readLittleEndian32(entry + 16);
            member.packed = Utils::readLittleEndian32(entry + 20);
            member.unpacked = Utils::readLittleEndian32(entry + 24);
            member.localHeader = Utils::readLittleEndian32(entry + 42);
            directory.skip(std::uint64_t{Utils::readLittleEndian16(entry + 28)} +
                           Utils::readLittleEndian16(entry + 30) + Utils::readLittleEndian16(entry + 32));
            if ((member.flags & 1u) != 0)
                return IntegrityOutcome::silent("a member is encrypted");
            if (member.method != 0 && member.method != 8)
                return IntegrityOutcome::silent("a member is packed in a way not checked here");
            // Bounded by the directory's start, since members lie before it.
            ByteCursor local(view, member.localHeader, directoryOffset);
            const std::uint8_t* header = local.take(kLocalHeaderBytes);
            if (std::memcmp(header, "PK\x03\x04", 4) != 0)
                return IntegrityOutcome::contradicted(member.localHeader,
                                                      "a member's local header is not where listed");
            // The name and extra lengths are read anew because the local extra field may differ
            // from the directory's. Sizes and CRC stay the directory's, as a streamed member may
            // have zeros here.
            local.skip(std::uint64_t{Utils::readLittleEndian16(header + 26)} + Utils::readLittleEndian16(header + 28));
            const std::uint64_t data = local.position();
            local.skip(member.packed);
            // With members of 400 MiB each, two leave 224 MiB of the 1 GiB, and the third makes
            // the outcome silent although the first two passed.
            if (member.unpacked > budget)
                return IntegrityOutcome::silent("its members unpack to more than is checked here");
            uLong crc = 0;
            std::uint64_t length = 0;
            if (!unpack(view, data, member, budget, crc, length))
                return IntegrityOutcome::contradicted(data, "a member's data do not unpack");
            if (length != member.unpacked || static_cast<std::uint32_t>(crc) != member.crc)
                return IntegrityOutcome::contradicted(data, "a member's CRC does not match its data");
            // Cannot wrap: length equals the listed size here, which was no more than the budget.
            budget -= length;
        }
        return IntegrityOutcome::proven();
    } catch (const Utils::DataAccessError&) {
        return IntegrityOutcome::contradicted(size, "its central directory lists bytes it does not hold");
    }
}

} // namespace FileInf
