#pragma once

#include "core/src/DataView.h"
#include "engine/src/FileSystems/FAT/ComponentFATTable.h"

#include <cstdint>
#include <memory>

namespace FileSystems {

// The FAT12/16 table search shared by both analyzers: the first copy at sectorNumber, then
// every further copy of the same length right behind it that starts a table, or whose first
// sector alone went bad (its next sectors are the first copy's); a further copy need not pass
// the census. `fat12` picks the FAT12 reader and census. None when the first copy fails.
std::unique_ptr<ComponentFATTable> collectFATTableCopies(std::unique_ptr<ComponentFATTable> table, std::uint64_t sectorNumber,
                                                         Utils::DataView& view, bool fat12);

} // namespace FileSystems
