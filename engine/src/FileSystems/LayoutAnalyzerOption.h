#pragma once

#include <cstdint>

namespace FileSystems {

// The layout analyzer's options; a non-zero value switches an option on.
enum LayoutAnalyzerOption : std::uint32_t {
    laoMode = 0,             // 0 or 1 window search, 2 exhaustive search
    laoMasterBootRecord = 1, // partition tables
    laoReserved2 = 2,        // fills the reserved set only
    laoFAT12BootSector = 3,
    laoFAT16BootSector = 4,
    laoFAT32BootSector = 5,
    laoFAT12Table = 6,       // exhaustive search only
    laoFAT16Table = 7,
    laoFAT32Table = 8,
    laoFATDirectory = 9,
    laoWindow = 10,          // sectors from sector 0 searched by the window search
    laoFollowWindow = 11,    // sectors searched right behind every volume the window search finds
};

inline constexpr std::uint32_t kLayoutAnalyzerOptionCount = 12;

} // namespace FileSystems
