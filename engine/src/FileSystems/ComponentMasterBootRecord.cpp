/*
 * Writes an MBR and its partitions as one line of text.
 */
#include "engine/src/FileSystems/ComponentMasterBootRecord.h"

namespace FileSystems {

void ComponentMasterBootRecord::describe(std::ostream& stream) const
{
    stream << "MBR " << m_extent << ": ";
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const PartitionEntry& entry = partitions[i];
        if (i != 0)
            stream << ", ";
        // The number counts accepted entries, not table slots: if slot 0 was refused, slot 1
        // prints as Part0.
        stream << "Part" << i << " at " << Extent::clamped(entry.start, entry.count) << " type " << entry.type << ' '
               << (entry.active ? "active" : "inactive");
    }
}

} // namespace FileSystems
