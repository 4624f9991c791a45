#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/IntegrityOutcome.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace FileInf {

// How much of a file a check reads, and so what its pass says.
enum class CheckReach : std::uint8_t {
    // Every byte of the file (a picture's entropy-coded data decoded, every chunk's or
    // member's CRC): a pass proves the bytes are one whole file of the kind.
    EveryByte,
    // Its structure alone (atoms, offsets, chunk lengths, cross-references): a fault
    // contradicts the file, but a pass says nothing of the bytes between, where a piece of
    // another file of the kind passes as well. Such a pass is silent.
    Structure,
};

// Which bytes of a found file its check reads.
enum class CheckedSpan : std::uint8_t {
    WholeFile, // from its first byte to its measured end
    Picture,   // the picture the recognizer names from its first byte to its end of image
               // (ContentRecognizer::getPictureEnd); what a writer appends behind it is not
               // the picture's
};

// The check one kind of file carries: a row of the checks' table.
struct IntegrityCheckRow {
    const char* kind;
    // The content types whose files it checks.
    std::span<const ContentRecognition::ContentTypeIndex> contentTypes;
    // Of those types' files, the file types it checks; empty: all of them.
    std::span<const FileTypeId> fileTypes;
    // The file is [0, size) of the view; once cancel (may be null) is raised a long check
    // ends silent soon (a film's before its next sample).
    IntegrityOutcome (*run)(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel);
    CheckReach reach;
    CheckedSpan span;
    // The bytes of memory the check takes beside the file's, read from the file's structure
    // and headers before it begins (a film's decoders' pictures); null: none worth counting.
    std::uint64_t (*cost)(Utils::DataView& view, std::uint64_t size) = nullptr;
};

// The checks the content types' formats carry: one table, IntegrityCheck::rows() (kRows in
// IntegrityCheck.cpp, where each row says what its check reads and what its pass means).
// A file is held to the first row whose content types hold its content type and whose file
// types hold its file type (or that lists none): the first row that matches wins. A file no
// row matches carries no check its bytes can be held to, and is silent: its structure (a
// header's length, a chain of frames or blocks) passes as well with a piece of another file
// of the kind in its middle.
//
// Both roads ask here: the file-system road writes a run no believed chain gives whole only
// when proven, and the content road writes in doubt what a check contradicts.
class IntegrityCheck {
public:
    static std::span<const IntegrityCheckRow> rows();
    // The row that checks the content type's files of the file type: the first of the
    // table's rows that matches them; null when none does.
    static const IntegrityCheckRow* rowFor(ContentRecognition::ContentTypeIndex type, FileTypeId fileType);
    // The same among the given rows.
    static const IntegrityCheckRow* firstMatch(std::span<const IntegrityCheckRow> rows,
                                               ContentRecognition::ContentTypeIndex type, FileTypeId fileType);

    // Whether the content type (with the file type its recognizer determined) has a check.
    static bool covers(ContentRecognition::ContentTypeIndex type, FileTypeId fileType);

    // The file is [0, size) of the view; a contradiction names a place within it. Proven
    // only where the kind's check reads every byte; a pass of a check of structure alone is
    // silent. Once cancel (may be null) is raised a long check ends silent.
    static IntegrityOutcome check(ContentRecognition::ContentTypeIndex type, FileTypeId fileType, Utils::DataView& view,
                                  std::uint64_t size, const std::atomic<bool>* cancel = nullptr);
    // The same with the row already looked up.
    static IntegrityOutcome check(const IntegrityCheckRow& row, Utils::DataView& view, std::uint64_t size,
                                  const std::atomic<bool>* cancel = nullptr);
    // The bytes of memory the row's check of the file [0, size) of the view takes beside the
    // file's (IntegrityCheckRow::cost), known before it begins.
    static std::uint64_t cost(const IntegrityCheckRow& row, Utils::DataView& view, std::uint64_t size);
};

} // namespace FileInf
