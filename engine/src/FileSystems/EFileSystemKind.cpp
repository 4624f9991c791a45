/*
 * Maps file system kinds to static names, taking either the enum or a raw number.
 */
#include "engine/src/FileSystems/EFileSystemKind.h"

namespace FileSystems {

const char* fileSystemKindName(EFileSystemKind kind)
{
    switch (kind) {
    case fsFAT12:
        return "FAT12";
    case fsFAT16:
        return "FAT16";
    case fsFAT32:
        return "FAT32";
    case fsExFAT:
        return "exFAT";
    case fsNTFS:
        return "NTFS";
    case fsUnknown:
        break;
    }
    return "Unknown";
}

const char* getFileSystemKindName(std::uint32_t kind)
{
    // Filters raw numbers before the cast: 6 gives "<Unknown>", whereas 0 gives plain "Unknown".
    if (kind > fsNTFS)
        return "<Unknown>";
    return kind == fsUnknown ? "Unknown" : fileSystemKindName(static_cast<EFileSystemKind>(kind));
}

} // namespace FileSystems
