/*
 * Turns a partition table sector into an MBR component whose children are the extended boot
 * records reachable from it. After the signature check, parseEntries filters the table and each
 * accepted extended entry starts a walk in followExtended. The walk reads further sectors through
 * the view, filters them with the same parseEntries and notes the logical partition found in a
 * record. Positions are kept relative to the MBR, whose own sector number is added just before a
 * read.
 */
#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"

#include "core/src/ByteOrder.h"
#include "core/src/CheckedArithmetic.h"
#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/ComponentExtendedBootRecord.h"

#include <limits>
#include <unordered_set>

namespace FileSystems {

namespace {

constexpr const char* kLogTag = "Analyzers\\AnalyzerMBRPartitionScheme";
// Four entries of 16 bytes starting here end at 510, exactly where the signature begins.
constexpr std::size_t kTableOffset = 446;
constexpr std::size_t kEntrySize = 16;

using Utils::saturatingAdd;

// The CHS address as one linear number, in 32-bit unsigned arithmetic.
std::uint32_t linearChs(const std::uint8_t* chs)
{
    const std::uint32_t head = chs[0];
    const std::uint32_t sector = chs[1] & 0x3Fu;
    // The top two bits of the sector byte are cylinder bits 8 and 9. Bytes FE FF FF give head 254,
    // sector 63, cylinder 3 * 256 + 255 = 1023, hence the linear number 16450559.
    const std::uint32_t cylinder = (std::uint32_t{chs[1]} >> 6) * 256u + chs[2];
    return (cylinder * 255u + head) * 63u + sector - 1u;
}

// Covers the begin and end addresses but leaves out the status byte 0 and the type byte 4, which
// lie outside them.
bool anyChsSet(const std::uint8_t* entry)
{
    return (entry[1] | (entry[2] & 0x3F) | (entry[2] >> 6) | entry[3] | entry[5] | (entry[6] & 0x3F) |
            (entry[6] >> 6) | entry[7]) != 0;
}

// One EBR read but not finished: its accepted entries and the next one to look at.
struct PendingRecord {
    std::unique_ptr<ComponentExtendedBootRecord> record;
    std::vector<PartitionEntry> entries;
    std::size_t next = 0;
};

} // namespace

// A bad status or a zero start skips one entry, while reversed CHS addresses refuse the whole
// sector. Entries pushed before such a refusal stay in the vector, so callers must drop it on
// false, as both do here.
bool AnalyzerMBRPartitionScheme::parseEntries(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                              std::vector<PartitionEntry>& entries, bool master)
{
    const std::size_t count = master ? 4 : 2;
    bool accepted = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = sector + kTableOffset + i * kEntrySize;
        const std::uint8_t status = entry[0];
        if (status != 0x80 && status != 0x00) {
            KV_LOG(kLogTag, Log::kDebug) << "At sector 0x" << std::hex << sectorNumber << ": BR Entry " << std::dec << i
                                         << " Status 0x" << std::hex << static_cast<unsigned>(status)
                                         << " is not valid";
            continue;
        }
        if (anyChsSet(entry) && linearChs(entry + 5) < linearChs(entry + 1)) {
            KV_LOG(kLogTag, Log::kDebug) << "BR Entry " << i << " CHS Begin is greater than CHS End";
            return false;
        }
        const std::uint32_t lba = Utils::readLittleEndian32(entry + 8);
        // An all-zero table slot passes the status and CHS checks and is dropped here.
        if (lba == 0) {
            KV_LOG(kLogTag, Log::kDebug) << "BR Entry " << i << " FirstAbsoluteSectorLBA is 0";
            continue;
        }
        const std::uint32_t sectors = Utils::readLittleEndian32(entry + 12);
        const std::uint32_t type = entry[4];
        KV_LOG(kLogTag, Log::kDebug) << "At sector 0x" << std::hex << sectorNumber << ": BR Entry type " << std::dec
                                     << type << " LBA 0x" << std::hex << lba << " Count 0x" << sectors;
        entries.push_back(PartitionEntry{lba, sectors, type, status == 0x80});
        accepted = true;
    }
    return accepted;
}

std::unique_ptr<Component> AnalyzerMBRPartitionScheme::analyze(const std::uint8_t* sector, std::uint64_t sectorNumber,
                                                               Utils::DataView& view)
{
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return nullptr;
    std::vector<PartitionEntry> entries;
    if (!parseEntries(sector, sectorNumber, entries, true))
        return nullptr;
    // The entries are copies by now, so the reads made by followExtended may move the buffer
    // behind sector.
    auto mbr = std::make_unique<ComponentMasterBootRecord>(sectorNumber);
    for (const PartitionEntry& entry : entries) {
        mbr->partitions.push_back(entry);
        if (isExtendedType(entry.type))
            followExtended(*mbr, entry, entry.start, view);
    }
    return mbr;
}

// Walks the chain as a depth-first search with an explicit stack, so that a crafted chain
// cannot exhaust the call stack: an EBR is appended to the MBR's children once every link
// it holds has been followed, which puts the deeper EBRs first.
void AnalyzerMBRPartitionScheme::followExtended(ComponentMasterBootRecord& mbr, const PartitionEntry& entry,
                                                std::uint64_t base, Utils::DataView& view)
{
    const std::uint64_t mbrSector = mbr.getExtent().offset;
    std::unordered_set<std::uint64_t> visited;
    std::vector<PendingRecord> stack;

    // Reads the EBR at start (relative to the MBR) and puts it on the stack; false when
    // the chain ends there.
    auto open = [&](std::uint64_t start) {
        const std::uint64_t sectorNumber = saturatingAdd(mbrSector, start);
        // The set is local to one call, so the limit counts per extended partition. Sectors that
        // turn out unreadable or hold no valid entry count too, because they are inserted before
        // the read.
        if (visited.size() >= kMaxExtendedBootRecords) {
            KV_LOG(kLogTag, Log::kDebug) << "At sector 0x" << std::hex << sectorNumber << ": more than " << std::dec
                                         << kMaxExtendedBootRecords << " EBRs, chain cut";
            return;
        }
        if (!visited.insert(sectorNumber).second) {
            KV_LOG(kLogTag, Log::kDebug) << "At sector 0x" << std::hex << sectorNumber
                                         << ": EBR already visited, chain cut";
            return;
        }
        const std::uint8_t* bytes = readSector(view, sectorNumber);
        if (!bytes) {
            KV_LOG(kLogTag, Log::kDebug) << "At sector 0x" << std::hex << sectorNumber << ": EBR cannot be read";
            return;
        }
        PendingRecord pending;
        // A record without an accepted entry never reaches the stack and so does not become a
        // child.
        if (!parseEntries(bytes, sectorNumber, pending.entries, false))
            return;
        pending.record = std::make_unique<ComponentExtendedBootRecord>(sectorNumber);
        stack.push_back(std::move(pending));
    };

    open(entry.start);
    while (!stack.empty()) {
        PendingRecord& top = stack.back();
        if (top.next == top.entries.size()) {
            // For a chain A to B to C, C runs out of entries first, so the children are C, B, A.
            mbr.children.push_back(std::move(top.record));
            stack.pop_back();
            continue;
        }
        // The index must advance before open is called, since growing the stack can move the
        // record and leave top dangling.
        const PartitionEntry found = top.entries[top.next++];
        if (isExtendedType(found.type)) {
            // Links count from the extended partition, not from the EBR holding them: with base
            // 2048, a link start of 10000 leads to 12048 relative to the MBR.
            open(saturatingAdd(base, found.start));  // may invalidate top
            continue;
        }
        const std::uint64_t ebrStart = top.record->getExtent().offset - mbrSector;
        // A logical partition counts from its own EBR: start 63 in the EBR at 12048 gives 12111.
        // With only a link entry, the extent stays empty and the type 0.
        top.record->partitionExtent = Extent::clamped(saturatingAdd(ebrStart, found.start), found.count);
        top.record->partitionType = found.type;
    }
}

} // namespace FileSystems
