#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace FileSystems {

// How the FAT chains of a volume's live files fit their sizes under one cluster size. A
// file's chain holds as many clusters as its size needs; so a chain of two clusters or more
// that holds just that many confirms the cluster size (under half or twice the size it would
// be too long or too short), and a chain that ends where the size does not is against it.
// A chain of one cluster that fits says nothing: a larger size would fit it too.
// Everything counted here comes from the medium: sizes and chain lengths are only compared.
class ChainSizeFit {
public:
    // The cluster sizes a FAT volume can have lie between these.
    static constexpr std::uint32_t kSmallestCluster = 512;
    static constexpr std::uint32_t kLargestCluster = 65536;

    // A live file: its size in bytes and the clusters of its chain, up to the end mark.
    struct File {
        std::uint64_t size = 0;
        std::uint64_t clusters = 0;
    };

    // Counts one file; files of size 0 or without clusters tell nothing and are passed over.
    void add(const File& file, std::uint64_t clusterBytes);
    std::uint32_t confirming() const { return m_confirming; }
    std::uint32_t contradicting() const { return m_contradicting; }
    // No chain confirms the size and at least one is against it.
    bool contradicted() const { return m_confirming == 0 && m_contradicting != 0; }

    // Of the cluster sizes in [smallest, largest], the one the files' chains fit best: more
    // of them confirm it than are against it, and no other size does as well. 0 when none.
    static std::uint32_t bestSize(const std::vector<File>& files, std::uint32_t smallest, std::uint32_t largest);
    // How many of the files' chains are against the cluster size, when they contradict it:
    // none confirms it, and two or more are against it or another size fits them best. Else
    // 0: one chain against the size, and nothing more, is one damaged file's.
    static std::uint32_t contradictingChains(const std::vector<File>& files, std::uint32_t clusterBytes);

private:
    std::uint32_t m_confirming = 0;
    std::uint32_t m_contradicting = 0;
};

} // namespace FileSystems
