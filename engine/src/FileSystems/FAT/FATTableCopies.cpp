#include "engine/src/FileSystems/FAT/FATTableCopies.h"

#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"
#include "engine/src/FileSystems/FAT/WeighedFATCopies.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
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

// How many sectors from `first` the first copy may be measured over: up to `limit`, but not
// into a sector that holds directory entries. A FAT whose next copy is lost (the last copy,
// or the second one when the first was destroyed) is followed by the root directory on
// FAT12/16; measuring on would take the directory and the file data behind it for table
// entries, and the census would then refuse the copy. A FAT sector passes as a directory's
// only as stray long-name parts (sectorHoldsDirectoryEntries leaves those out): every other
// one of its 16 slots would have to be a valid entry or all zero.
std::uint64_t measurableSectors(Utils::DataView& view, std::uint64_t first, std::uint64_t limit)
{
    FATSectorSummary summary;
    for (std::uint64_t k = 1; k < limit; ++k) {
        const std::uint64_t at = first + k;
        if (at < first || at > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
            return k;
        const std::uint8_t* sector = view.getData(at * kSectorBytes, kSectorBytes);
        if (!sector || sectorHoldsDirectoryEntries(sector, summary))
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

// The sectors of a copy compared with the first copy's to tell a copy whose first sector went
// bad, at most.
constexpr std::uint64_t kComparedSectors = 8;

bool copySector(Utils::DataView& view, std::uint64_t n, std::array<std::uint8_t, kSectorBytes>& bytes)
{
    if (n > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
        return false;
    const std::uint8_t* data = view.getData(n * kSectorBytes, kSectorBytes);
    if (!data)
        return false;
    std::copy(data, data + kSectorBytes, bytes.begin());
    return true;
}

// Whether the count sectors from `at` hold what those from `from` hold, and one of them tells
// something: a sector of one word repeated (zeros, end marks) lies in many a table.
bool repeatsSectors(Utils::DataView& view, std::uint64_t from, std::uint64_t at, std::uint64_t count)
{
    std::array<std::uint8_t, kSectorBytes> mine{};
    std::array<std::uint8_t, kSectorBytes> theirs{};
    bool telling = false;
    for (std::uint64_t j = 0; j < count; ++j) {
        if (!copySector(view, from + j, theirs) || !copySector(view, at + j, mine) || mine != theirs)
            return false;
        for (std::size_t b = 2; b < kSectorBytes && !telling; b += 2)
            telling = theirs[b] != theirs[0] || theirs[b + 1] != theirs[1];
    }
    return telling;
}

// Whether a further copy lies at `at`, with its first sector lost: its next sectors hold what
// the first copy's hold.
bool copyWithFirstSectorLost(Utils::DataView& view, std::uint64_t first, std::uint64_t at, std::uint64_t length)
{
    return length > 1 && repeatsSectors(view, first + 1, at + 1, std::min(length - 1, kComparedSectors));
}

// How many of the `measurable` sectors from `first` the first copy holds: where its second
// sector and those after it come again further on, the next copy begins one sector before
// them, whatever its first sector holds. A copy whose first sector went bad would otherwise
// be read as more of the first one, and the census would refuse the two together.
std::uint64_t firstCopySectors(Utils::DataView& view, std::uint64_t first, std::uint64_t measurable)
{
    for (std::uint64_t length = 2; length + 1 < measurable; ++length)
        if (copyWithFirstSectorLost(view, first, first + length, std::min(length, measurable - length)))
            return length;
    return measurable;
}

// A further copy's entries as they are, however damaged, as many as the first copy's.
std::vector<std::uint16_t> damagedCopyEntries(Utils::DataView& view, std::uint64_t at, std::uint64_t length, bool fat12,
                                              std::size_t count)
{
    std::vector<std::uint16_t> entries;
    if (fat12)
        readFAT12(view, at, length, entries);
    else
        readFAT16(view, at, length, entries);
    entries.resize(count, 0);
    return entries;
}

// The copies of the table that begins at sectorNumber, weighed sector by sector where sectors
// of them went bad (WeighedFATCopies); none where they hold no table the census believes.
std::unique_ptr<ComponentFATTable> weighedCopies(std::uint64_t sectorNumber, Utils::DataView& view, bool fat12)
{
    WeighedFATCopies weighed(view, fat12 ? 12 : 16);
    if (!weighed.find(sectorNumber))
        return nullptr;
    std::unique_ptr<ComponentFATTable> table;
    if (fat12)
        table = std::make_unique<ComponentFAT12Table>(weighed.firstSector());
    else
        table = std::make_unique<ComponentFAT16Table>(weighed.firstSector());
    for (std::uint32_t copy = 0; copy < weighed.copies(); ++copy)
        table->addCopy(weighed.entriesOf(copy));
    return table;
}

} // namespace

std::unique_ptr<ComponentFATTable> collectFATTableCopies(std::unique_ptr<ComponentFATTable> table, std::uint64_t sectorNumber,
                                                         Utils::DataView& view, bool fat12)
{
    std::vector<std::uint16_t> entries;
    const std::uint64_t measurable = measurableSectors(view, sectorNumber, fat12 ? 12 : 256);
    if (!readFATCopy(view, sectorNumber, firstCopySectors(view, sectorNumber, measurable), fat12, entries))
        return weighedCopies(sectorNumber, view, fat12);
    const std::uint64_t length = fatCopyLength(entries.size(), fat12);
    if (length == 0)
        return nullptr;
    const std::size_t count = entries.size();
    table->addCopy(entries);
    for (std::uint64_t k = 1; k < kFATMaximumCopies; ++k) {
        const std::uint64_t at = sectorNumber + k * length;
        const bool starts = startsFATTable(view, at, fat12);
        if (!starts && !copyWithFirstSectorLost(view, sectorNumber, at, length))
            break;
        // A copy that lies where the next one begins is one, however damaged its entries: the
        // root directory and the data area lie behind it.
        if (!starts || !readFATCopy(view, at, length, fat12, entries) || fatCopyLength(entries.size(), fat12) != length)
            entries = damagedCopyEntries(view, at, length, fat12, count);
        table->addCopy(entries);
    }
    // One copy alone, measured short of the next one that a sector gone bad in it hid (its
    // reading stops at a sector no table holds), or the later copy of two whose first one lost
    // its first sector: weighed with the others, the copies are the table's.
    if (table->getCopies().size() == 1)
        if (std::unique_ptr<ComponentFATTable> weighed = weighedCopies(sectorNumber, view, fat12))
            return weighed;
    return table;
}

} // namespace FileSystems
