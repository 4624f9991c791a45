#pragma once

#include <cstdint>

namespace FileSystems {

enum EFileSystemKind : std::uint32_t {
    fsUnknown = 0,
    fsFAT12 = 1,
    fsFAT16 = 2,
    fsFAT32 = 3,
    fsExFAT = 4,
    fsNTFS = 5,
};

// "Unknown", "FAT12", "FAT16", "FAT32", "exFAT", "NTFS"; "Unknown" for any other value.
const char* fileSystemKindName(EFileSystemKind kind);

// The name a found file's record carries for its file system: "Unknown", "FAT12", "FAT16",
// "FAT32", "exFAT", "NTFS"; "<Unknown>" for any other value. A static text.
const char* getFileSystemKindName(std::uint32_t kind);

} // namespace FileSystems
