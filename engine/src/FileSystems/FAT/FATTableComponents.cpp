/*
 * Reads both figures from a FAT32 table's fields, but derives a FAT12/16 table's from its
 * collected copies and extent.
 */
#include "engine/src/FileSystems/FAT/FATTableComponents.h"

#include "engine/src/FileSystems/EComponentType.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"

namespace FileSystems {

std::uint32_t tableCopies(const Component& table)
{
    if (table.getKind() == ctFAT32Table)
        return static_cast<const ComponentFAT32Table&>(table).numberOfCopies;
    // The cast is unchecked: any kind but ctFAT32Table must be a ComponentFATTable.
    return static_cast<std::uint32_t>(static_cast<const ComponentFATTable&>(table).getCopies().size());
}

std::uint64_t tableCopyLength(const Component& table)
{
    if (table.getKind() == ctFAT32Table)
        return static_cast<const ComponentFAT32Table&>(table).sectorsPerFAT;
    const std::uint32_t copies = tableCopies(table);
    // An extent of 18 over 2 copies gives 9; no copies gives 0 instead of dividing by zero.
    return copies == 0 ? 0 : table.getExtent().length / copies;
}

} // namespace FileSystems
