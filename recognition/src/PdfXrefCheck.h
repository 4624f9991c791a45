#pragma once

#include "core/src/DataView.h"
#include "recognition/src/IntegrityOutcome.h"

#include <cstdint>

namespace FileInf {

// Whether a PDF ends with "%%EOF" (line breaks aside), its last "startxref" points at a
// cross-reference table ("xref") or a cross-reference stream object, and every object such
// a table lists in use stands where it says ("N G obj"), through the chain of earlier
// sections its trailers name (/Prev). A PDF in pieces has objects and tables where another
// file's bytes stand. The contents of a cross-reference stream (compressed) are not read.
class PdfXrefCheck {
public:
    // Sections followed through /Prev, and table entries checked, at most.
    static constexpr int kMaxSections = 64;
    static constexpr std::uint64_t kMaxEntries = 1u << 20;

    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
