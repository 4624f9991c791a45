#include "engine/src/FileSystems/GuessedRuns.h"

#include "core/src/CheckedArithmetic.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>

namespace FileSystems {

void GuessedRuns::clear()
{
    m_guesses.clear();
    m_lostFolders.clear();
    m_starts.clear();
    m_directoryClusters.clear();
    m_linkedClusters.clear();
}

void GuessedRuns::addDirectoryCluster(std::uint64_t cluster, bool linked)
{
    m_directoryClusters.add(Extent{cluster, 1});
    if (linked)
        m_linkedClusters.add(Extent{cluster, 1});
}

void GuessedRuns::addLostClusters(std::uint64_t first, std::uint64_t count)
{
    m_directoryClusters.add(Extent::clamped(first, count));
}

void GuessedRuns::addGuess(VolumeObjectImpl& file, std::uint32_t firstCluster, std::uint64_t clusters)
{
    m_guesses.push_back({&file, firstCluster, clusters});
}

void GuessedRuns::addLostFolder(VolumeObjectImpl& directory, std::uint64_t cluster, std::uint64_t clusters,
                                std::size_t startsBegin, std::size_t startsEnd)
{
    m_lostFolders.push_back({&directory, cluster, clusters, startsBegin, startsEnd});
}

std::unordered_set<const VolumeObjectImpl*> GuessedRuns::dropCopiedLostFolders()
{
    std::unordered_set<const VolumeObjectImpl*> dropped;
    for (const LostFolder& lost : m_lostFolders) {
        if (!m_linkedClusters.covers(Extent{lost.cluster, 1}))
            continue;
        dropped.insert(lost.directory);
        // Cluster 0 is no entry's first cluster: the marked ones are taken out below.
        for (std::size_t i = lost.startsBegin; i < lost.startsEnd && i < m_starts.size(); ++i)
            m_starts[i] = 0;
    }
    if (dropped.empty())
        return dropped;
    std::erase_if(m_lostFolders, [&](const LostFolder& lost) { return dropped.count(lost.directory) != 0; });
    std::erase_if(m_guesses, [&](const Guess& guess) { return dropped.count(guess.file->parent) != 0; });
    std::erase(m_starts, 0u);
    return dropped;
}

void GuessedRuns::forgetLostFolders(const std::unordered_set<const VolumeObjectImpl*>& folders)
{
    std::erase_if(m_lostFolders, [&](const LostFolder& lost) { return folders.count(lost.directory) != 0; });
}

bool GuessedRuns::isClaimed(std::uint64_t cluster) const
{
    return std::binary_search(m_starts.begin(), m_starts.end(), cluster) ||
           m_directoryClusters.covers(Extent{cluster, 1});
}

const char* GuessedRuns::proveRun(const Volume& volume, const VolumeObjectImpl& file, std::uint64_t first,
                                  std::uint64_t clusters, const Reasons& reasons) const
{
    const std::uint64_t sector = volume.clusterToSector(first);
    const std::uint64_t runBytes = Utils::saturatingMultiply(clusters, volume.clusterBytes);
    const GuessedExtentProof::Verdict verdict =
        volume.measure ? volume.measure(sector * kSectorBytes, runBytes, file.size) : GuessedExtentProof::Verdict::Silent;
    if (verdict == GuessedExtentProof::Verdict::Proven)
        return nullptr;
    // Otherwise the run holds the file only where nothing of another file can lie between
    // its end and what begins next. A kind measured to another end does not outweigh that:
    // some writers leave bytes after a file's structure, and a file's bytes may pass for the
    // start of a kind they are not.
    const std::uint64_t after = first + clusters;
    if (isClaimed(after) || (volume.endsRun && volume.endsRun(after)))
        return nullptr;
    return verdict == GuessedExtentProof::Verdict::Contradicted ? reasons.contradicted : reasons.unproven;
}

void GuessedRuns::place(const Volume& volume, const Reasons& reasons)
{
    std::sort(m_starts.begin(), m_starts.end());
    // A guessed run holds no cluster that something else claims: another entry's first
    // cluster, a directory's cluster, another guess. Where it would, the file is cut there
    // and comes out partial, so that a run is vouched for only while it is consistent.
    ExtentSet taken = m_directoryClusters;  // of clusters
    ExtentSet lostClusters;
    for (const LostFolder& lost : m_lostFolders)
        lostClusters.add(Extent::clamped(lost.cluster, lost.clusters));
    // Lost folders' clusters that a file's run would have gone through.
    ExtentSet contested;
    const std::uint64_t clusterBytes = volume.clusterBytes;
    // Live files first: where a deleted entry's guess meets a live file, the clusters are
    // the live file's.
    std::stable_partition(m_guesses.begin(), m_guesses.end(), [](const Guess& g) { return !g.file->deleted; });
    for (const Guess& guess : m_guesses) {
        VolumeObjectImpl& file = *guess.file;
        const std::uint64_t first = guess.firstCluster;
        std::uint64_t clusters = guess.clusters;
        const auto same = std::equal_range(m_starts.begin(), m_starts.end(), guess.firstCluster);
        if (same.second - same.first > 1)
            file.doubt = reasons.shared;
        // Where another entry's data begin, this file's have ended (or been overwritten).
        if (same.second != m_starts.end())
            clusters = std::min<std::uint64_t>(clusters, *same.second - first);
        const std::uint64_t wanted =
            clusterBytes == 0 ? 0 : file.size / clusterBytes + (file.size % clusterBytes != 0 ? 1 : 0);
        const std::uint64_t takenAt = taken.nextCovered(first);
        if (takenAt != ExtentSet::kNone) {
            // Only a live file's run: a deleted file's clusters may since have gone to a folder.
            if (!file.deleted && takenAt != first && takenAt - first < std::min(clusters, wanted) &&
                lostClusters.covers(Extent{takenAt, 1}))
                contested.add(Extent{takenAt, 1});
            clusters = std::min(clusters, takenAt - first);
        }
        const std::uint64_t sector = volume.clusterToSector(first);
        if (clusterBytes == 0 || clusters == 0 || sector == kNone)
            continue;
        clusters = std::min(clusters, wanted);
        // A directory's cluster that the tree does not reach (a deleted folder's, a stale
        // copy of one) is no file's data either.
        clusters = std::min(clusters, volume.clustersBeforeDirectory(first, clusters));
        if (clusters == 0)
            continue;
        volume.addRun(file, sector * kSectorBytes, std::min(file.size, Utils::saturatingMultiply(clusters, clusterBytes)));
        taken.add(Extent::clamped(first, clusters));
        // A run cut short of the size comes out partial by itself.
        if (!file.doubt && clusters == wanted && file.size != 0)
            file.doubt = proveRun(volume, file, first, clusters, reasons);
    }
    // A lost folder has nothing but its place to tie it to the volume: where a file's run
    // would go through it, it may be that file's bytes, so its files are not vouched for.
    // The file is cut there all the same.
    for (const LostFolder& lost : m_lostFolders) {
        const std::uint64_t at = contested.nextCovered(lost.cluster);
        if (at == ExtentSet::kNone || at - lost.cluster >= lost.clusters)
            continue;
        for (const auto& child : lost.directory->children)
            if (!child->isDirectory)
                child->doubt = reasons.lostInData;
    }
    m_guesses.clear();
    m_starts.clear();
    m_lostFolders.clear();
}

} // namespace FileSystems
