#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <cstdint>

namespace FileInf {

// Whether a TIFF-based file (a TIFF, a DNG or a camera raw built on one) holds every
// structure its IFDs point at: each IFD of the chain and of its SubIFDs and Exif IFD, the
// values they keep apart, and every strip, tile and embedded JPEG they list, inside its
// size. The image data carry no check of their own.
class TiffOffsetCheck {
public:
    // IFDs and entries walked at most.
    static constexpr int kMaxIfds = 256;
    static constexpr std::uint32_t kMaxEntries = 4096;

    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
