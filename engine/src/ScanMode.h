#pragma once

#include "core/src/Result.h"

#include <cstdint>

namespace KV {

class Kelvane;

// The five ways the application scans a device. The names are the texts it logs after
// "Scan Mode ".
//   ContentNonOverlapping, ContentOverlapping: the content scan (finds may or may not
//     overlap); found files have a file type and no name (RecoverableFileInfo).
//   FileSystemUndelete: the FAT file systems the first sector shows (partition table or
//     boot sector), deleted files only.
//   FileSystemNormal: FAT volumes in the first 4096 sectors and behind each volume found,
//     with folders also found in their data areas; live and deleted files.
//   FileSystemExtended: FAT volumes anywhere on the device, also without partition table,
//     boot sector or FATs; live and deleted files.
// A file-system find carries its name, folder path, deleted flag, file-system kind and its
// volume's first sector; files come in the order their data lie on the device, and
// progress runs from 0 to 300000.
enum EScanMode : std::uint32_t {
    smContentNonOverlapping = 0,
    smContentOverlapping = 1,
    smFileSystemUndelete = 2,
    smFileSystemNormal = 3,
    smFileSystemExtended = 4,
};

// "ContentNonOverlapping" ... "FileSystemExtended"; "<Unknown>" for another value.
const char* getScanModeName(EScanMode mode);

// Sets the engine for the mode: the scan kind and the settings the mode decides, the
// others unchanged. Every setter answers resBusy while a scan runs and changes nothing;
// the first failing answer is returned (resInvalidParameter for an unknown mode).
Utils::Result applyScanMode(Kelvane& engine, EScanMode mode);

} // namespace KV
