#include "engine/src/FileSystems/FAT/GuessedRuns.h"

#include "core/src/CheckedArithmetic.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>

namespace FileSystems {

namespace {

constexpr auto byCluster = [](const auto& a, const auto& b) { return a.cluster < b.cluster; };

} // namespace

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
            m_starts[i].cluster = 0;
    }
    if (dropped.empty())
        return dropped;
    std::erase_if(m_lostFolders, [&](const LostFolder& lost) { return dropped.count(lost.directory) != 0; });
    std::erase_if(m_guesses, [&](const Guess& guess) { return dropped.count(guess.file->parent) != 0; });
    std::erase_if(m_starts, [](const Start& start) { return start.cluster == 0; });
    return dropped;
}

void GuessedRuns::forgetLostFolders(const std::unordered_set<const VolumeObjectImpl*>& folders)
{
    std::erase_if(m_lostFolders, [&](const LostFolder& lost) { return folders.count(lost.directory) != 0; });
}

void GuessedRuns::proveRun(const Placed& placed, const Reasons& reasons)
{
    VolumeObjectImpl& file = *placed.file;
    // A live file that fits in one cluster lies where its entry says: no cluster of it is
    // guessed. A deleted one's cluster may have been written since.
    if (placed.measure.verdict == GuessedExtentProof::Verdict::Proven) {
        file.verdict = FileInf::FindVerdict::proven();
        return;
    }
    if (!file.deleted && placed.clusters == 1) {
        file.verdict = {};
        return;
    }
    // Nothing else proves the run: the clusters it passes over may hold its own bytes or a
    // piece of another file whose start lies elsewhere (a deleted one's, which the FAT shows
    // free as it shows this file's), and what begins after it, another entry's first cluster
    // or a cluster in use, says nothing of the clusters between. Only its own bytes can, and
    // their check of every byte runs once they are copied: till then the file waits.
    if (!placed.measure.checks.empty()) {
        file.verdict = FileInf::FindVerdict().pending();
        auto check = std::make_unique<KV::FindCheck>();
        check->rows = placed.measure.checks;
        check->length = file.size;
        check->guessedRun = true;
        check->unlessProven = placed.measure.verdict;
        check->whenSilent = reasons.unproven;
        check->whenContradicted = reasons.contradicted;
        file.check = std::move(check);
        return;
    }
    file.verdict =
        placed.measure.verdict == GuessedExtentProof::Verdict::Contradicted ? reasons.contradicted : reasons.unproven;
}

void GuessedRuns::place(const FATVolume& volume, const Reasons& reasons)
{
    place(volume, reasons, [&volume](std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
        return volume.measureGuessedRun(offset, length, size);
    });
}

void GuessedRuns::place(const FATVolume& volume, const Reasons& reasons, const Measure& measure)
{
    std::sort(m_starts.begin(), m_starts.end(), byCluster);
    // A guessed run holds no cluster that something else claims: another entry's first
    // cluster, a directory's cluster, another guess. Where it would, the file is cut there
    // and comes out partial, so that a run is vouched for only while it is consistent.
    ExtentSet taken = m_directoryClusters;  // of clusters
    ExtentSet lostClusters;
    for (const LostFolder& lost : m_lostFolders)
        lostClusters.add(Extent::clamped(lost.cluster, lost.clusters));
    // Lost folders' clusters that a file's run would have gone through.
    ExtentSet contested;
    const std::uint64_t clusterBytes = volume.clusterBytes();
    std::vector<Placed> placed;
    // Live files first: where a deleted entry's guess meets a live file, the clusters are
    // the live file's.
    std::stable_partition(m_guesses.begin(), m_guesses.end(), [](const Guess& g) { return !g.file->deleted; });
    for (const Guess& guess : m_guesses) {
        VolumeObjectImpl& file = *guess.file;
        const std::uint64_t first = guess.firstCluster;
        std::uint64_t clusters = guess.clusters;
        const std::uint64_t wanted =
            clusterBytes == 0 ? 0 : file.size / clusterBytes + (file.size % clusterBytes != 0 ? 1 : 0);
        const bool live = !file.deleted;
        const auto same =
            std::equal_range(m_starts.begin(), m_starts.end(), Start{guess.firstCluster, false}, byCluster);
        // A live file owns its first cluster against deleted entries: what a deleted entry
        // names there was let go before the live file was written. Another live entry's data
        // beginning there, or any other entry's beside a deleted file, leave the file in doubt.
        const auto sharing =
            std::count_if(same.first, same.second, [&](const Start& start) { return start.live || !live; });
        if (sharing > 1)
            file.verdict = reasons.shared;
        const auto next =
            std::upper_bound(m_starts.begin(), m_starts.end(), Start{guess.firstCluster, false}, byCluster);
        // Where another entry's data begin, this file's have ended (or been overwritten).
        if (next != m_starts.end())
            clusters = std::min<std::uint64_t>(clusters, next->cluster - first);
        const std::uint64_t takenAt = taken.nextCovered(first);
        if (takenAt != ExtentSet::kNone) {
            // Only a live file's run: a deleted file's clusters may since have gone to a folder.
            if (live && takenAt != first && takenAt - first < std::min(clusters, wanted) &&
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
        volume.addRun(file, sector * kSectorBytes,
                      std::min(file.size, Utils::saturatingMultiply(clusters, clusterBytes)));
        taken.add(Extent::clamped(first, clusters));
        // A run cut short of the size comes out partial by itself.
        if (file.isInDoubt() || clusters != wanted || file.size == 0)
            continue;
        placed.push_back({&file, clusters,
                          measure(sector * kSectorBytes, Utils::saturatingMultiply(clusters, clusterBytes), file.size)});
    }
    for (const Placed& run : placed)
        proveRun(run, reasons);
    // A lost folder has nothing but its place to tie it to the volume: where a file's run
    // would go through it, it may be that file's bytes, so its files are not vouched for.
    // The file is cut there all the same.
    for (const LostFolder& lost : m_lostFolders) {
        const std::uint64_t at = contested.nextCovered(lost.cluster);
        if (at == ExtentSet::kNone || at - lost.cluster >= lost.clusters)
            continue;
        for (const auto& child : lost.directory->children)
            if (!child->isDirectory)
                child->verdict = reasons.lostInData;
    }
    m_guesses.clear();
    m_starts.clear();
    m_lostFolders.clear();
}

} // namespace FileSystems
