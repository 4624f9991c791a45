/*
 * Offers a sector to collectFATTableCopies, with a new FAT16 table component at its number, only
 * if its first byte is 0xF8 and isFirstFAT16Sector accepts it.
 */
#include "engine/src/FileSystems/FAT/AnalyzerFAT16Table.h"

#include "engine/src/FileSystems/FAT/FATTableCopies.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"

namespace FileSystems {

std::unique_ptr<Component> AnalyzerFAT16Table::analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view)
{
    if (sector[0] != 0xF8 || !isFirstFAT16Sector(sector))
        return nullptr;
    return collectFATTableCopies(std::make_unique<ComponentFAT16Table>(sectorNumber), sectorNumber, view, false);
}

} // namespace FileSystems
