#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace KV {

// The blocks of a scan that could not be read and were handed on as zeros, as merged runs
// of block numbers. The read-ahead thread adds runs as it meets them; the writer thread
// asks whether a found file's bytes touch one. A chunk's defects are added before the
// chunk's bytes become readable, so a writer that has read the bytes sees their defects.
// A chunk read again (the cache let it go, and a writer came back to it) meets its defects
// again: add tells which blocks are new, so that each is told of once.
class DefectRecord {
public:
    // Runs of blocks (first block, count).
    using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    // Records the blocks; answers those of them that were not recorded yet, in ascending
    // runs.
    Runs add(std::uint64_t firstBlock, std::uint64_t blockCount);
    // True when a block of [firstBlock, firstBlock + blockCount) is recorded.
    bool touches(std::uint64_t firstBlock, std::uint64_t blockCount) const;
    bool empty() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::uint64_t> m_runs; // first block to end block
};

} // namespace KV
