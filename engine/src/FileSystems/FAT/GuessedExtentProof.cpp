/*
 * Hands a guessed run to the whole-file measure with its arguments unchanged, so both entry points
 * judge it by the rules for a whole file.
 */
#include "engine/src/FileSystems/FAT/GuessedExtentProof.h"

namespace FileSystems {

GuessedExtentProof::Verdict GuessedExtentProof::measure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail,
                                                        const std::atomic<bool>* cancel)
{
    return FileInf::WholeFileMeasure::measure(view, size, tail, cancel);
}

// Takes no cancel flag. A verdict short of Proven is not final while the result carries checks:
// GuessedRuns::proveRun then leaves a run of several clusters pending.
GuessedExtentProof::Deferred GuessedExtentProof::measureStructure(Utils::DataView& view, std::uint64_t size,
                                                                  std::uint64_t tail)
{
    return FileInf::WholeFileMeasure::measureStructure(view, size, tail);
}

} // namespace FileSystems
