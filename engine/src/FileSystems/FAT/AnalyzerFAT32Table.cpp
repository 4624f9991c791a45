#include "engine/src/FileSystems/FAT/AnalyzerFAT32Table.h"

#include "engine/src/FileSystems/FAT/ComponentFAT32Table.h"
#include "engine/src/FileSystems/FAT/WeighedFATCopies.h"

namespace FileSystems {

std::unique_ptr<Component> AnalyzerFAT32Table::analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view)
{
    if (!isFirstFAT32Sector(sector))
        return nullptr;
    std::uint64_t length = 1;
    for (; length <= kMaximumSectors; ++length) {
        const std::uint8_t* next = readSector(view, sectorNumber + length);
        if (!next || isFirstFAT32Sector(next) || !isPlausibleFAT32Sector(next))
            break;
    }
    std::uint32_t copies = 0;
    while (length >= kMinimumSectors && copies < kMaximumCopies) {
        const std::uint64_t at = sectorNumber + copies * length;
        const std::uint8_t* start = readSector(view, at);
        if (!start || !isFirstFAT32Sector(start) || !countFAT32Chains(m_census, view, at, length).believable())
            break;
        ++copies;
    }
    // A sector gone bad in a copy ends its measure there (too short to be a table) or makes
    // the census refuse it: weighed with the other copies sector by sector, the copies are the
    // table's (a later copy behind one whose first sector went bad included).
    if (copies < 2) {
        WeighedFATCopies weighed(view, 32);
        if (weighed.find(sectorNumber) && weighed.copyLength() >= kMinimumSectors)
            return std::make_unique<ComponentFAT32Table>(weighed.firstSector(),
                                                         static_cast<std::uint32_t>(weighed.copyLength()), weighed.copies());
    }
    if (length < kMinimumSectors)
        return nullptr;
    return std::make_unique<ComponentFAT32Table>(sectorNumber, static_cast<std::uint32_t>(length), copies);
}

} // namespace FileSystems
