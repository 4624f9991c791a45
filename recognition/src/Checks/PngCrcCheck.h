#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <cstdint>

namespace FileInf {

// Whether a PNG's chunks, from its signature to its IEND, each carry the CRC of their type
// and data, and end exactly at the file's size: a chunk whose data hold another file's
// piece fails its CRC.
class PngCrcCheck {
public:
    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
