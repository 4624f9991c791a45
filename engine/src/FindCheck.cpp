/*
 * Turns the outcomes of a find's checks into its final verdict: a guessed run goes through the
 * whole-file measure, any other find takes the first outcome alone.
 */
#include "engine/src/FindCheck.h"

#include "recognition/src/Checks/IntegrityCheck.h"

namespace KV {

FindCheck FindCheck::ofContent(const FileInf::IntegrityCheckRow& row, std::uint64_t length)
{
    FindCheck check;
    // Kept by address: the row must outlive the check.
    check.rows.push_back(&row);
    check.length = length;
    return check;
}

FileInf::FindVerdict FindCheck::verdictAfter(const FileInf::FindVerdict& pending,
                                             std::span<const FileInf::IntegrityOutcome> outcomes,
                                             std::uint64_t size, std::uint64_t& length) const
{
    // Set before the paths part, so a guessed run keeps its full size.
    length = size;
    if (guessedRun) {
        using Verdict = FileInf::WholeFileMeasure::Verdict;
        switch (FileInf::WholeFileMeasure::settle({unlessProven, rows}, outcomes)) {
        case Verdict::Proven:
            return FileInf::FindVerdict::proven();
        case Verdict::Contradicted:
            return whenContradicted;
        case Verdict::Silent:
            return whenSilent;
        }
        // A value that no case names counts as silent.
        return whenSilent;
    }
    // A check that did not run says nothing of the bytes.
    const FileInf::IntegrityOutcome outcome =
        outcomes.empty() ? FileInf::IntegrityOutcome::silent("its check did not run") : outcomes.front();
    // With no rows there is nothing to cut by, so the find is not treated as a picture.
    const bool picture = !rows.empty() && rows.front()->span == FileInf::CheckedSpan::Picture;
    return pending.afterContentCheck(outcome, picture, size, length);
}

} // namespace KV
