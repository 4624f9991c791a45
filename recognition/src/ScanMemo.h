#pragma once

#include "core/src/DataView.h"
#include "recognition/src/FileTypes.h"

#include <cstdint>

namespace ContentRecognition {

// What measuring one candidate learned about the scanned data, kept for the candidates
// that follow in the same run. Candidates come at increasing positions and many of them
// look at the same bytes (a search for an end marker that runs over the following
// candidates, a chain of atoms that passes through them); without this every candidate
// would read those bytes again and a run would take time quadratic in the data.
//
// Offsets given to and returned by the searches are relative to the current position
// (where the recognizer's view begins); what is kept is in run offsets.
class ScanMemo {
public:
    static constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

    // source: the run's data in run offsets (not owned, must outlive the run); runEnd:
    // where the run view ends.
    void startRun(Utils::DataView& source, std::uint64_t runEnd);
    void endRun();
    void setPosition(std::uint64_t position) { m_position = position; }
    std::uint64_t getPosition() const { return m_position; }

    // The first FF D9 that starts at or after from and ends at or before to (both
    // relative to the position, to cut at the run's end), or kNotFound: what
    // Utils::findInDataView answers over the recognizer's view.
    std::uint64_t findEndOfImage(std::uint64_t from, std::uint64_t to);

    // Walks over chains of blocks each of which gives its own length (QuickTime atoms,
    // tar headers with their contents). After a walk from the position ended at a
    // relative end, its last link (the block where it stopped, at most the end) lying at
    // a relative lastLink, rememberChain keeps it; chainEndAt answers, for a later
    // position, whether that position is one of the links the walk passed (then the walk
    // from it ends at the same place, returned relative to it with the file type) or not
    // (0). linkLength gives the length of the link at a run offset of the view it is
    // handed, 0 when it cannot be read.
    // A walk that failed (its data ended inside a link) is kept with rememberChainFailure;
    // chainEndAt then answers kChainFails for the links it passed.
    enum class Chain { atoms, tarHeaders, count };
    static constexpr std::uint64_t kChainFails = ~std::uint64_t{0};
    using LinkLength = std::uint64_t (*)(Utils::DataView& view, std::uint64_t at);
    void rememberChain(Chain chain, std::uint64_t end, std::uint64_t lastLink, FileInf::FileTypeId fileType);
    void rememberChainFailure(Chain chain, std::uint64_t lastLink);
    std::uint64_t chainEndAt(Chain chain, LinkLength linkLength, FileInf::FileTypeId& fileType);

private:
    std::uint64_t search(std::uint64_t from, std::uint64_t to);

    Utils::DataView* m_source = nullptr;
    std::uint64_t m_runEnd = 0;
    std::uint64_t m_position = 0;

    // No FF D9 starts in [m_cleanFrom, m_cleanTo); when m_hitAtCleanTo, one starts at
    // m_cleanTo.
    bool m_endKnown = false;
    std::uint64_t m_cleanFrom = 0;
    std::uint64_t m_cleanTo = 0;
    bool m_hitAtCleanTo = false;

    // The last chain walked of each kind: its links from cursor on lead to end.
    struct ChainWalk {
        bool known = false;
        bool fails = false;
        std::uint64_t cursor = 0;
        std::uint64_t lastLink = 0;
        std::uint64_t end = 0;
        FileInf::FileTypeId fileType = 0;
    };
    ChainWalk m_chains[static_cast<std::size_t>(Chain::count)];
};

} // namespace ContentRecognition
