#pragma once

#include "core/src/Result.h"

#include <cstdint>

namespace KV {

class Kelvane;

// The five ways the application scans a device. The names are the texts it logs after
// "Scan Mode ".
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
