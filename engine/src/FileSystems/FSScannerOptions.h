#pragma once

#include <cstdint>

namespace FileSystems {

// How a file-system scanner looks for directories, copied from the volume analyzer.
struct FSScannerOptions {
    // Read the first sector of every cluster of the data area, looking for directories.
    std::uint64_t scanDataArea = 1;
    // Read the directory sectors that the layout search attached to the record.
    std::uint64_t useLayoutSectorRanges = 0;
    // Set by the engine with the two above; no scanner consults it.
    std::uint64_t extendedScan = 0;
    // Take a directory sector without "." entry for the start of a directory.
    std::uint64_t acceptDirectoriesWithoutDot = 0;
};

} // namespace FileSystems
