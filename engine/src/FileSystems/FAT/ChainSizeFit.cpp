/*
 * Judges cluster sizes by comparing each file's chain length with the clusters its size needs. add
 * casts one file's vote, bestSize holds that vote for each doubling of the size, and
 * contradictingChains uses both to tell a wrong cluster size from a single damaged file.
 */
#include "engine/src/FileSystems/FAT/ChainSizeFit.h"

#include <cstdint>

namespace FileSystems {

void ChainSizeFit::add(const File& file, std::uint64_t clusterBytes)
{
    if (file.size == 0 || file.clusters == 0 || clusterBytes == 0)
        return;
    // Rounds up without adding to the size, which could overflow: 5000 bytes in 2048-byte clusters
    // need 3.
    const std::uint64_t needed = file.size / clusterBytes + (file.size % clusterBytes != 0 ? 1 : 0);
    if (needed != file.clusters)
        ++m_contradicting;
    else if (file.clusters >= 2)
        ++m_confirming;
}

std::uint32_t ChainSizeFit::bestSize(const std::vector<File>& files, std::uint32_t smallest, std::uint32_t largest)
{
    std::uint32_t best = 0;
    std::int64_t bestMargin = 0;
    bool tied = false;
    // The 64-bit counter can double past any 32-bit limit without wrapping, and the zero test
    // keeps a smallest of 0 from looping forever.
    for (std::uint64_t size = smallest; size != 0 && size <= largest; size *= 2) {
        ChainSizeFit fit;
        for (const File& file : files)
            fit.add(file, size);
        const std::int64_t margin = std::int64_t{fit.confirming()} - std::int64_t{fit.contradicting()};
        if (margin <= 0)
            continue;
        if (margin > bestMargin) {
            best = static_cast<std::uint32_t>(size);
            bestMargin = margin;
            // A tie between weaker sizes no longer matters once a better one is found.
            tied = false;
        } else if (margin == bestMargin) {
            tied = true;
        }
    }
    return tied ? 0 : best;
}

std::uint32_t ChainSizeFit::contradictingChains(const std::vector<File>& files, std::uint32_t clusterBytes)
{
    ChainSizeFit fit;
    for (const File& file : files)
        fit.add(file, clusterBytes);
    if (!fit.contradicted())
        return 0;
    // A single chain of 5 clusters for 5000 bytes contradicts 2048, and as it fits 1024 alone, 1
    // is returned.
    if (fit.contradicting() >= 2 || bestSize(files, kSmallestCluster, kLargestCluster) != 0)
        return fit.contradicting();
    return 0;
}

} // namespace FileSystems
