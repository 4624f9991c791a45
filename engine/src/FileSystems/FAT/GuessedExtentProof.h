#pragma once

#include "recognition/src/Checks/WholeFileMeasure.h"

#include <atomic>
#include <cstdint>

namespace FileSystems {

// Whether a file's own bytes prove where it ends, for a file whose clusters no believed FAT
// chain gives (they are guessed to lie in one run from its first cluster). The run is
// measured as a whole file of the entry's size (FileInf::WholeFileMeasure): the content
// recognizers of the kinds its first bytes begin as must measure it to exactly that size,
// their reading reaching its last cluster, and its kind's check of every byte must pass
// (FileInf::IntegrityCheck). A size read from a header alone, a check of structure alone or
// a kind that carries no check proves nothing: a piece of another file may lie in its middle.
class GuessedExtentProof {
public:
    // Proven, Contradicted or Silent, as the whole file's measure says.
    using Verdict = FileInf::WholeFileMeasure::Verdict;

    // The view holds the guessed run from its first byte on (and may go on past it); size is
    // the entry's file size; tail the bytes at the end (a cluster) that the structure's
    // reading must reach into. Once cancel (may be null) is raised, a check under way ends
    // silent soon.
    static Verdict measure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail,
                           const std::atomic<bool>* cancel = nullptr);
    // The same with the checks of every byte left to run once the run's bytes are copied
    // (FileInf::WholeFileMeasure::measureStructure).
    using Deferred = FileInf::WholeFileMeasure::Deferred;
    static Deferred measureStructure(Utils::DataView& view, std::uint64_t size, std::uint64_t tail);
};

} // namespace FileSystems
