#include "engine/src/FileSystems/FATTableCopies.h"

#include "engine/src/FileSystems/FATTableSectors.h"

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
    return (bytes + 511) / 512;
}

bool startsFATTable(Utils::DataView& view, std::uint64_t sectorNumber, bool fat12)
{
    if (sectorNumber > std::numeric_limits<std::uint64_t>::max() / 512)
        return false;
    const std::uint8_t* sector = view.getData(sectorNumber * 512, 512);
    return sector && sector[0] == 0xF8 && (fat12 ? isFirstFAT12Sector(sector) : isFirstFAT16Sector(sector));
}

} // namespace

std::unique_ptr<ComponentFATTable> collectFATTableCopies(std::unique_ptr<ComponentFATTable> table, std::uint64_t sectorNumber,
                                                         Utils::DataView& view, bool fat12)
{
    std::vector<std::uint16_t> entries;
    if (!readFATCopy(view, sectorNumber, fat12 ? 12 : 256, fat12, entries))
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
