/*
 * Holds a run of FAT directory sectors with the entries read from it, and prints its counts and
 * flags.
 */
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"

namespace FileSystems {

// The extent spans the valid and the zero sectors together, added in 64 bits so that two large
// counts cannot wrap. The entries are moved in, so a directory's bytes are not copied again here.
ComponentFATDirectory::ComponentFATDirectory(std::uint64_t firstSector, const Fields& fields,
                                             std::vector<std::uint8_t> entries)
    : Component(Extent::clamped(firstSector, std::uint64_t{fields.validCount} + fields.zeroCount), ctFATDirectory),
      validCount(fields.validCount), zeroCount(fields.zeroCount), selfReference(fields.selfReference),
      highCluster(fields.highCluster), highClusterSize(fields.highClusterSize), containsStart(fields.containsStart),
      root(fields.root), entries(std::move(entries))
{
}

void ComponentFATDirectory::describe(std::ostream& stream) const
{
    stream << "DIR " << m_extent << ": ValidCount " << validCount << " ZeroCount " << zeroCount << " ContainsStart "
           << (containsStart ? "true" : "false") << " Root " << (root ? "true" : "false") << " SelfReference "
           << selfReference << " HighCluster " << highCluster;
}

} // namespace FileSystems
