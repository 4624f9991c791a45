#pragma once

#include <cstdint>

namespace FileSystems {

// The kind of a found file-system structure; 5 to 7 denote none.
enum EComponentType : std::uint32_t {
    ctFAT12BootSector = 1,
    ctFAT16BootSector = 2,
    ctFAT32BootSector = 3,
    ctFAT32BackupBootSector = 4,
    ctFAT12Table = 8,
    ctFAT16Table = 9,
    ctFAT32Table = 10,
    ctFATDirectory = 11,
    ctMasterBootRecord = 12,
    ctExtendedBootRecord = 13,
};

} // namespace FileSystems
