/*
 * Prints the record's own extent, then the extent and type of its logical partition.
 */
#include "engine/src/FileSystems/ComponentExtendedBootRecord.h"

namespace FileSystems {

void ComponentExtendedBootRecord::describe(std::ostream& stream) const
{
    stream << "EBR " << m_extent << ": PartitionSectors " << partitionExtent << " PartitionType " << partitionType;
}

} // namespace FileSystems
