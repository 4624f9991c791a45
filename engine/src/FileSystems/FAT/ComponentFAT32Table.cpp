/*
 * Prints a FAT32 table's extent, number of copies and sectors per copy.
 */
#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"

namespace FileSystems {

void ComponentFAT32Table::describe(std::ostream& stream) const
{
    stream << "FAT32Table " << m_extent << ": FATCount " << numberOfCopies << " FATSectors " << sectorsPerFAT;
}

} // namespace FileSystems
