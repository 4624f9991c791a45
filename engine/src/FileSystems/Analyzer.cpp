/*
 * Fetches one sector by number through the view, refusing numbers whose byte offset would wrap
 * around 64 bits.
 */
#include "engine/src/FileSystems/Analyzer.h"

#include <limits>

namespace FileSystems {

const std::uint8_t* Analyzer::readSector(Utils::DataView& view, std::uint64_t sectorNumber)
{
    if (sectorNumber > std::numeric_limits<std::uint64_t>::max() / kSectorSize)
        return nullptr;
    return view.getData(sectorNumber * kSectorSize, kSectorSize);
}

} // namespace FileSystems
