#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <cstdint>

namespace FileInf {

// Whether a ZIP archive (Office Open XML and OpenDocument files are ZIP archives) holds
// every member its central directory lists, each unpacking to the CRC-32 and the size the
// directory records, with its end record closing the file exactly at its size: a member
// whose bytes hold another file's piece fails its CRC. Members stored or deflated are
// checked; an archive with members packed otherwise or encrypted, a ZIP64 archive, or
// one whose members would unpack to more than kMaxUnpackedBytes in all leaves the check
// silent.
class ZipCrcCheck {
public:
    static constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;

    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
