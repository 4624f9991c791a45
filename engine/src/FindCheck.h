#pragma once

#include "recognition/src/Checks/IntegrityOutcome.h"
#include "recognition/src/Checks/WholeFileMeasure.h"
#include "recognition/src/FindVerdict.h"

#include <cstdint>
#include <span>
#include <vector>

namespace FileInf {
struct IntegrityCheckRow;
}

namespace KV {

// The check a find's verdict waits for: run over its first `length` bytes once they are
// copied, from the copy. A content find has one check, whose outcome its verdict takes
// (FindVerdict::afterContentCheck: a picture may be cut where its data stop decoding); a
// run the file-system road guessed has the checks of the kinds that measure it to its size,
// and is proven when one of them proves it, else as the measure says (whenSilent or
// whenContradicted).
struct FindCheck {
    std::vector<const FileInf::IntegrityCheckRow*> rows;
    std::uint64_t length = 0;
    bool guessedRun = false;
    // A guessed run: what its measure says unless a check proves it, and the verdicts
    // that stand for Silent and Contradicted then.
    FileInf::WholeFileMeasure::Verdict unlessProven = FileInf::WholeFileMeasure::Verdict::Silent;
    FileInf::FindVerdict whenSilent;
    FileInf::FindVerdict whenContradicted;

    // The check of a content find of the row over its first length bytes.
    static FindCheck ofContent(const FileInf::IntegrityCheckRow& row, std::uint64_t length);

    // The find's verdict (pending) once the checks ended with the outcomes (one per row,
    // in order; fewer when some were stopped), for a find of size bytes; length becomes the
    // bytes that are the file (fewer where a picture is cut).
    FileInf::FindVerdict verdictAfter(const FileInf::FindVerdict& pending,
                                      std::span<const FileInf::IntegrityOutcome> outcomes, std::uint64_t size,
                                      std::uint64_t& length) const;
};

} // namespace KV
