#include "engine/src/FileSystems/FATTableCopies.h"

#include "engine/src/FileSystems/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FATTableSectors.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <array>
#include <limits>
#include <vector>

namespace FileSystems {

namespace {

constexpr std::uint32_t kFATMaximumCopies = 255;  // the boot sector's count is one byte

bool readFATCopy(Utils::DataView& view, std::uint64_t first, std::uint64_t count, bool fat12, std::vector<std::uint16_t>& entries)
{
    entries.clear();
    if (!(fat12 ? readFAT12(view, first, count, entries) : readFAT16(view, first, count, entries)))
        return false;
    return (fat12 ? countFAT12Chains(entries) : countFAT16Chains(entries)).believable();
}

std::uint64_t fatCopyLength(std::size_t entryCount, bool fat12)
{
    const std::uint64_t bytes = fat12 ? std::uint64_t{entryCount} * 12 / 8 : std::uint64_t{entryCount} * 2;
    return (bytes + kSectorBytes - 1) / kSectorBytes;
}

bool holdsDirectoryEntries(const std::uint8_t* sector, FATSectorSummary& summary)
{
    std::array<FATDirectoryEntry, 16> entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::copy(sector + 32 * i, sector + 32 * (i + 1), entries[i].bytes.begin());
    const FATSectorKind kind = analyzeFATDirectorySector(summary, entries.data());
    return kind == fskRootStart || kind == fskSubdirectoryStart || kind == fskDirectory;
}

// How many sectors from `first` the first copy may be measured over: up to `limit`, but not
// into a sector that holds directory entries. A FAT whose next copy is lost (the last copy,
// or the second one when the first was destroyed) is followed by the root directory on
// FAT12/16; measuring on would take the directory and the file data behind it for table
// entries, and the census would then refuse the copy. No FAT sector passes as a directory:
// every one of its 16 slots would have to be a valid entry or all zero.
std::uint64_t measurableSectors(Utils::DataView& view, std::uint64_t first, std::uint64_t limit)
{
    FATSectorSummary summary;
    for (std::uint64_t k = 1; k < limit; ++k) {
        const std::uint64_t at = first + k;
        if (at < first || at > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
            return k;
        const std::uint8_t* sector = view.getData(at * kSectorBytes, kSectorBytes);
        if (!sector || holdsDirectoryEntries(sector, summary))
            return k;
    }
    return limit;
}

bool startsFATTable(Utils::DataView& view, std::uint64_t sectorNumber, bool fat12)
{
    if (sectorNumber > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
        return false;
    const std::uint8_t* sector = view.getData(sectorNumber * kSectorBytes, kSectorBytes);
    return sector && sector[0] == 0xF8 && (fat12 ? isFirstFAT12Sector(sector) : isFirstFAT16Sector(sector));
}

} // namespace

std::unique_ptr<ComponentFATTable> collectFATTableCopies(std::unique_ptr<ComponentFATTable> table, std::uint64_t sectorNumber,
                                                         Utils::DataView& view, bool fat12)
{
    std::vector<std::uint16_t> entries;
    if (!readFATCopy(view, sectorNumber, measurableSectors(view, sectorNumber, fat12 ? 12 : 256), fat12, entries))
        return nullptr;
    const std::uint64_t length = fatCopyLength(entries.size(), fat12);
    if (length == 0)
        return nullptr;
    table->addCopy(entries);
    for (std::uint64_t k = 1; k < kFATMaximumCopies; ++k) {
        const std::uint64_t at = sectorNumber + k * length;
        if (!startsFATTable(view, at, fat12) || !readFATCopy(view, at, length, fat12, entries) ||
            fatCopyLength(entries.size(), fat12) != length)
            break;
        table->addCopy(entries);
    }
    return table;
}

} // namespace FileSystems
