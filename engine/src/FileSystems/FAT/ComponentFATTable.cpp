/*
 * Collects the copies of a FAT12 or FAT16 table and keeps the extent as long as all of them
 * together, each counted at the first copy's size.
 */
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"

#include "engine/src/FileSystems/SectorSize.h"

namespace FileSystems {

std::uint64_t ComponentFATTable::sectorsPerCopy() const
{
    if (m_copies.empty())
        return 0;
    const std::uint64_t entries = m_copies.front().size();
    // Two FAT12 entries share 3 bytes: 3072 entries take 4608 bytes, 9 sectors.
    const std::uint64_t bytes = getKind() == ctFAT12Table ? entries * 3 / 2 : entries * 2;
    return (bytes + kSectorBytes - 1) / kSectorBytes;
}

void ComponentFATTable::addCopy(std::vector<std::uint16_t> entries)
{
    m_copies.push_back(std::move(entries));
    // Follows the push because both factors read m_copies.
    m_extent = Extent::clamped(m_extent.offset, m_copies.size() * sectorsPerCopy());
}

void ComponentFATTable::describe(std::ostream& stream) const
{
    stream << (getKind() == ctFAT12Table ? "FAT12Table " : "FAT16Table ") << m_extent << ": FATCount "
           << m_copies.size() << " FATSectors " << (m_copies.empty() ? 0 : m_extent.length / m_copies.size());
}

} // namespace FileSystems
