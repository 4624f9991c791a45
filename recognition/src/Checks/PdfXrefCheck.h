#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"

#include <cstdint>

namespace FileInf {

// Whether a PDF is one whole document: it ends with "%%EOF" (line breaks aside), its last
// "startxref" points at a cross-reference section (a table, "xref", or a cross-reference
// stream), and through every revision (the chain of earlier sections each trailer names with
// /Prev, and a hybrid file's /XRefStm) every object a section lists in use parses at its
// offset ("N G obj", its value, "endobj"), every stream ends where its /Length says with
// "endstream", and every stream's data pass: a FlateDecode stream inflates with its zlib
// Adler-32 holding, a DCTDecode image decodes (JpegDecodeCheck), an unfiltered stream is
// text; every object a cross-reference stream keeps in an object stream parses there, at
// the index it gives. Between the objects and sections stand only white space, comments and "startxref".
// Then every byte was seen: Proven. A PDF in pieces has objects, tables or compressed data
// where another file's bytes stand: Contradicted. What is not judged here (an encrypted
// file, another filter, binary data in an unfiltered stream, bytes no section names, a
// file beyond the bounds) leaves it Silent.
class PdfXrefCheck {
public:
    // Sections followed through /Prev, and table entries checked, at most.
    static constexpr int kMaxSections = 64;
    static constexpr std::uint64_t kMaxEntries = 1u << 20;
    // Bytes the streams may inflate to, at most: this much plus kMaxInflatedPerByte for
    // each byte of the file.
    static constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kMaxInflatedPerByte = 32;

    // The file is [0, size) of the view.
    static IntegrityOutcome check(Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
